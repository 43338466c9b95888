// grib2rec.hpp: GRIB messages (edition 1 or 2) into records of the suite's grids.
//
// Every message taken becomes one record of a suite grid: its grid is checked against the suite
// grid from the message's own keys (type, point counts, first point, grid lengths, projection
// parameters, earth), its values are decoded by ecCodes and delivered in the suite's order (i
// fastest, j from the southern row) whatever the message's scanning mode, each rounded once to a
// 32-bit real; points the message marks missing become grib_missing. Positions are never taken
// from the message beyond this check: the suite's grids are placed by the project's transforms.
//
// Tolerances of the grid check (real data round their grid keys):
//   Nx, Ny, grid type         exactly the suite grid's
//   Dx, Dy                    within 1 m of the suite's (4000 m or 4763 m)
//   first point               within 0.25 grid lengths, in i and in j, of the suite grid's
//                             corner the scanning mode starts from, placed by the project's
//                             inverse transform
//   orientation, standard     within 0.001 degrees (LoV 263, Latin 32 and 45 for the Lambert
//   parallels, LaD            grids; orientation 255, LaD 60, north pole for the polar grid)
//   earth                     a sphere of radius 6367470 m to 6371229 m (GRIB1 states no other)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "suitegrid.hpp"

// The value of a missing point: every program of the suite takes a value above 1e10 as missing.
inline constexpr float grib_missing = 9.999e20f;

// One --select: a message is taken when key KEY has value VALUE, compared as the key's own
// type (integer, real or text).
struct grib_selection {
  std::string key, value;
};

// What decides whether a message is taken, and onto which grid.
struct grib_filter {
  const suite_grid* grid = nullptr;  // the named suite grid, or null: whichever one fits
  std::vector<grib_selection> select;
};

// Where a message comes from, for messages: "FILE: message 3 (byte 1234)".
struct grib_place {
  std::string file;
  std::int64_t index = 1;   // 1-based within its file
  std::int64_t offset = 0;  // byte where "GRIB" starts
};

// Decodes one whole GRIB message held in memory (bytes[0..size), from "GRIB" to "7777"). Returns
// null when the message does not match the selection. Otherwise checks its grid, fills `field`
// with the grid's points in the suite's order and returns that grid. Any fault (a message ecCodes
// cannot read, a grid outside the tolerances, a refused scanning mode, a failed decode) stops the
// tool through tool_fail, operation "read", file place.file; with a stop hook set, that is an
// exception from this call, and nothing it allocated is left behind.
const suite_grid* decode_grib_message(const unsigned char* bytes, std::size_t size,
                                      const grib_filter& filter, const grib_place& place,
                                      std::vector<float>& field);

struct grib2rec_args {
  grib_filter filter;
  std::int64_t message = 0;  // --message N: only the N-th message of each file; 0: all
  std::vector<std::string> in;
  std::string out;
};

// Reads the command line; --help prints the usage and exits 0, a wrong argument stops the tool
// with the usage line (status 2).
grib2rec_args parse_grib2rec_args(int argc, char** argv);

// Runs the tool: every selected message of every input in order becomes one record of OUT, which
// is written whole under a temporary name and renamed over OUT at the end. Each input must
// contribute at least one record. Stops through tool_fail on any fault, leaving OUT as it was.
// Returns the number of records written.
std::int64_t run_grib2rec(const grib2rec_args& a);
