// grib2rec_main.cpp: GRIB analyses and forecasts into Record files of the suite's grids.
#include "grib2rec.hpp"
#include "toolkit.hpp"

int main(int argc, char** argv) {
  tool_start("grib2rec");
  const grib2rec_args a = parse_grib2rec_args(argc, argv);  // usage on --help, status 2 on a bad one
  run_grib2rec(a);                                          // OUT written whole, renamed at the end
  return tool_finish();
}
