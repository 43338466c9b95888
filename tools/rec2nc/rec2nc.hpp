// rec2nc.hpp: Record files of the suite's grids out as CF-1.8 NetCDF-4.
//
// The grid comes from the record length (verification, observation or listing grid). The file
// holds one variable of the records' values, chunked one field at a time with shuffle and
// deflate level 1, whose values above 1e10 (the suite's missing) become its _FillValue and every
// other value is kept bit for bit; projection coordinates x and y in metres, the first point at
// (0, 0); 2-D latitude and longitude in double from the project's own transforms; and a grid
// mapping variable "crs" whose parameters place every point where the project's transforms do.
//
//   240 records of the Verification grid (a Probability file), or --kind prob:
//       probability(day, threshold, y, x), "%", threshold in mm
//   30 records (a Member or Observation file), or --kind precip:
//       precipitation(day, y, x), kg m-2
//   any other count: value(record, y, x)
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "suitegrid.hpp"

// The CF grid mapping of a suite grid, computed in double from the grid's own parameters on the
// suite's sphere of 6371200 m: false easting and northing put the grid's first point at (0, 0),
// so that point (i, j) lies at x = (i - 1) dx, y = (j - 1) dy.
struct cf_mapping {
  const char* grid_mapping_name;  // "lambert_conformal_conic" or "polar_stereographic"
  std::vector<std::pair<const char*, std::vector<double>>> attributes;  // in writing order
};
cf_mapping cf_mapping_of(const suite_grid& g);

enum class rec_kind { automatic, prob, precip };

struct rec2nc_args {
  rec_kind kind = rec_kind::automatic;
  std::string in, out;
  std::string command;  // the command line, for the history attribute
};

// Reads the command line; --help prints the usage and exits 0, a wrong argument stops the tool
// with the usage line (status 2).
rec2nc_args parse_rec2nc_args(int argc, char** argv);

// Writes OUT from IN (under a temporary name, renamed when the file is closed and whole). Stops
// through tool_fail on a file that is not a Record file of a suite grid, a kind that does not
// fit the file, or any failure to write, leaving no OUT behind.
void run_rec2nc(const rec2nc_args& a);
