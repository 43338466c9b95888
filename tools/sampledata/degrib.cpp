// degrib.cpp: the observed analysis on the Observation grid (not yet written).
#include <cstdio>
#include <cstdlib>

#include "sampledata.hpp"

namespace sample {
void write_degrib(const options&) {
  std::fprintf(stderr, "sampledata: degrib1d.dat is not generated yet\n");
  std::exit(2);
}
}  // namespace sample
