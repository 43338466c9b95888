// members.cpp: the Member files and the Observation file (not yet written).
#include <cstdio>
#include <cstdlib>

#include "sampledata.hpp"

namespace sample {
void write_members(const options&) {
  std::fprintf(stderr, "sampledata: members are not generated yet\n");
  std::exit(2);
}
}  // namespace sample
