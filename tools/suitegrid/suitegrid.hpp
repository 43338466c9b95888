// suitegrid.hpp: the suite's three grids as the tools see them, and their recognition.
//
// Every field the suite writes lies on one of three grids, told apart by their point count:
//   verification  502 x 543 (272586): Lambert conformal, 4000 m, standard latitudes 32 and 45,
//                 orientation 263 E, first point 28.760 N 255.010 E
//   observation   1121 x 881 (987601): polar stereographic about the north pole, true at 60,
//                 4763 m, orientation 255 E, first point 23.117 N 240.977 E
//   listing       903 x 675 (609525): the Verification grid's map plane extended; its column 169,
//                 row 88 is the Verification grid's first point
// Positions come from the project's own transforms, never from another library: a point (i, j)
// of a grid (1-based, i the column, i fastest in storage, j = 1 the southern row) has exactly the
// longitude and latitude that gdswiz gives it, as 32-bit reals.
#pragma once

#include <cstdint>
#include <string_view>

#include "griddesc.hpp"

enum class grid_kind { verification, observation, listing };

struct suite_grid {
  grid_kind kind;
  const char* name;         // "verification", "observation", "listing"
  const char* description;  // one line for titles and messages
  int nx, ny;
  std::int64_t points;      // nx * ny
  griddesc block;           // the block the transform reads
  int shift_i, shift_j;     // point (i, j) is point (i - shift_i, j - shift_j) of block
  double dx, dy;            // grid lengths, metres
};

const suite_grid& suite_grid_of(grid_kind k);

// The grid with n points per field, or null.
const suite_grid* grid_of_points(std::int64_t n);

// The grid of that name ("verification", "observation", "listing"), or null.
const suite_grid* grid_of_name(std::string_view name);

// "272586 (verification), 987601 (observation) or 609525 (listing)": for messages.
const char* suite_point_counts();

inline constexpr float no_position = -9999.0f;  // stored for a point that has no conversion

// Earth positions of n grid points (gi, gj: 1-based grid coordinates, any real values on the
// grid's map plane; for the Verification and Observation grids only within the valid range of
// the transform, about half a point beyond the edges). Longitudes east in [0, 360], degrees.
// A point without a position gets no_position in both. Returns the number converted.
int grid_to_earth(const suite_grid& g, int n, const float* gi, const float* gj, float* lon,
                  float* lat);

// Grid coordinates of n earth positions (the inverse of grid_to_earth); a position off the
// plane's valid range gets no_position in both. Returns the number converted.
int earth_to_grid(const suite_grid& g, int n, const float* lon, const float* lat, float* gi,
                  float* gj);

// Longitude and latitude of every point in storage order: lon[(j - 1) * nx + (i - 1)].
// Both arrays hold g.points values.
void grid_positions(const suite_grid& g, float* lon, float* lat);
