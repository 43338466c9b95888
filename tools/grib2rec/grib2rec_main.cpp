// grib2rec_main.cpp: GRIB analyses and forecasts into Record files of the suite's grids.
#include <cstdlib>

#include "grib2rec.hpp"
#include "toolkit.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
  tool_start("grib2rec");
#if defined(__GLIBC__)
  // A day's message, its values in double, the window's sums and the remap table are megabytes
  // each, taken and given back in turn: from the heap, where the allocator reuses them (and the
  // workflow's steps put it on huge pages), instead of a fresh mapping each, faulted in page by
  // page. A Stage IV day then takes about half the processor time in the workflow. The heap is
  // trimmed as usual, so what building a remap table took goes back before the day is read.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
#endif
  const grib2rec_args a = parse_grib2rec_args(argc, argv);  // usage on --help, status 2 on a bad one
  run_grib2rec(a);                                          // OUT written whole, renamed at the end
  return tool_finish();
}
