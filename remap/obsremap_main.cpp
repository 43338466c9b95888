// obsremap_main.cpp: remaps one observed precipitation analysis to the Verification grid.
//
// Reads "degrib1d.dat" (one record of the 1121 x 881 Observation grid, values above 1e10
// missing), prints the largest raw value, remaps the field by neighbor-budget interpolation
// with the default 5 x 5 pattern, and writes "obsprec.dat" (one record of the 502 x 543
// Verification grid; points without enough usable input hold 0.0). The output file is opened
// only after the input has been read in full, so a bad input leaves it untouched.
#include <cstdint>

#include "griddesc.hpp"
#include "io.hpp"
#include "remap.hpp"

namespace {

// Whole-run arrays, zero and false at the start: go keeps its zeros where nothing writes it.
float gi[observation_points];
bool li[observation_points];
float go[verification_points];
bool lo[verification_points];
float rlat[verification_points];
float rlon[verification_points];

}  // namespace

int main() {
  const int interp_method = 6;
  std::int32_t opts[20];
  for (std::int32_t& o : opts) o = -1;  // every option at its default
  const griddesc in_griddesc = observation_grid();
  const griddesc out_griddesc = verification_grid();
  const int in_bitmap_flags[1] = {1};

  open_unit(9, "degrib1d.dat", form::records);
  read_record(9, gi, observation_points);
  close_unit(9);

  const float pmax = screen_input(gi, li, observation_points);
  write_diag({"pmax is ", pmax});

  int nout = 0, interp_status = 0, out_bitmap_flags[1] = {0};
  ipolates(interp_method, opts, in_griddesc, out_griddesc, observation_points,
           verification_points, 1, in_bitmap_flags, li, gi, nout, rlat, rlon, out_bitmap_flags,
           lo, go, interp_status);

  // The status is not looked at: the file is written whatever the interpolation found.
  open_unit(10, "obsprec.dat", form::records);
  write_record(10, go, verification_points);
  close_unit(10);
  stop_run();
}
