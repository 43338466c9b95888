// grib_messages.hpp: GRIB messages on the suite's grids written with ecCodes, for the tests.
//
// A message is built from one of ecCodes' own samples with the grid keys of a suite grid (first
// point from the project's transforms at the corner its scanning mode starts from), then any key
// a test wants to change, then its values. Edition 2 packs the values as IEEE 32-bit reals
// (bit for bit); edition 1 packs them simply at 24 bits, exact for whole numbers below 2^24.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "suitegrid.hpp"

namespace gribtest {

struct message_plan {
  int edition = 2;
  grid_kind grid = grid_kind::observation;
  long scanning = 64;        // scanningMode: 128 -i, 64 +j, 32 j consecutive
  bool bitmap = false;       // points with missing(i, j) absent through a bitmap
  long forecast_time = 24;   // forecastTime (edition 2) or P1 (edition 1)
  float add = 0.0f;          // added to every value: tells messages apart
  float scale = 1.0f;        // every value multiplied by it (in float) before `add`
  std::vector<std::pair<int, int>> planted;  // points (i, j) that get the value 9999
  // Keys set after the grid keys and before the values, in order; a value with a fractional
  // part or a name ending in "InDegrees" or "InMetres" is set as a real, else as an integer.
  std::vector<std::pair<std::string, double>> keys;
  std::vector<std::pair<std::string, std::string>> strings;  // text keys, set last
};

// The value the tests put at point (i, j) of a grid (before `add`): a float exact in either
// packing, never 9999 and never negative.
float value_at(int edition, int i, int j);

// The value a message made from plan s holds at point (i, j): times s.scale, s.add added, each in
// float; 9999 where planted; grib2rec's missing value where the bitmap marks the point absent.
float expected_at(const message_plan& s, int i, int j);

// Whether point (i, j) is absent in a message with a bitmap.
bool missing_at(int i, int j);

// The whole message, "GRIB" to "7777". Throws std::runtime_error when ecCodes refuses a key.
std::string make_message(const message_plan& s);

// The project's own position of grid point (i, j) (1-based, may be fractional).
void position(const suite_grid& g, float i, float j, float& lon, float& lat);

// A message on a grid of its own, edition 2: template 0 (regular lat-lon), 10 (Mercator), 20
// (polar stereographic) or 30 (Lambert conformal), the keys set in order after the point counts
// (names ending in "InDegrees" or "InMetres" as reals, others as integers), values in the
// message's order (IEEE 32-bit packing; a value of -1 absent through a bitmap when `bitmap`).
struct grid_plan {
  long template_number = 0;
  long nx = 0, ny = 0;  // Ni, Nj or Nx, Ny
  long scanning = 64;
  long shape = 6;       // shapeOfTheEarth
  std::vector<std::pair<std::string, double>> keys;
  bool bitmap = false;
};
std::string make_grid_message(const grid_plan& p, const std::vector<double>& values);

}  // namespace gribtest
