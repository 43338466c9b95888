// rec2nc_main.cpp: any Record file of a suite grid out as CF-NetCDF for the field's tools.
#include "rec2nc.hpp"
#include "toolkit.hpp"

int main(int argc, char** argv) {
  tool_start("rec2nc");
  const rec2nc_args a = parse_rec2nc_args(argc, argv);  // usage on --help, status 2 on a bad one
  run_rec2nc(a);                                        // OUT.nc written whole, renamed at the end
  return tool_finish();
}
