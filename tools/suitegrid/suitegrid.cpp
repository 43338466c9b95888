// suitegrid.cpp: the three grids and their conversions through the project's transforms.
#include "suitegrid.hpp"

#include <algorithm>
#include <vector>

#include "gdswiz.hpp"

namespace {

// 903 * 675 = 609525 points, the count that tells this grid apart.
constexpr int listing_nx = 903, listing_ny = 675;
// The forward conversion subtracts these, so listing point (169, 88) is taken as point (1, 1) of
// the Verification block.
constexpr int listing_shift_i = 168, listing_shift_j = 87;  // Verification (1, 1) at (169, 88)

// suite_grid_of indexes this table by grid_kind, so its rows must stay in the enum's order; the
// point counts differ, which grid_of_points relies on.
const suite_grid grids[] = {
    {grid_kind::verification, "verification",
     "Verification grid, 502 x 543, Lambert conformal 4 km", verification_nx, verification_ny,
     std::int64_t(verification_points), verification_grid(), 0, 0, 4000.0, 4000.0},
    {grid_kind::observation, "observation",
     "Observation grid, 1121 x 881, polar stereographic 4.763 km", observation_nx,
     observation_ny, std::int64_t(observation_points), observation_grid(), 0, 0, 4763.0, 4763.0},
    {grid_kind::listing, "listing", "listing grid, 903 x 675, Lambert conformal 4 km",
     listing_nx, listing_ny, std::int64_t(listing_nx) * listing_ny, verification_grid(),
     listing_shift_i, listing_shift_j, 4000.0, 4000.0},
};

// Bounds the two stack buffers x and y of convert at 4096 floats each.
constexpr int chunk = 4096;  // points per transform call

// Runs one direction of the transform over n points in chunks; shifts grid coordinates by
// (shift_i, shift_j) on the way in or out. Grid coordinates are shifted as floats: the shifts
// are small whole numbers and the coordinates of whole points stay exact.
int convert(const suite_grid& g, int mode, int n, float* gi, float* gj, float* lon, float* lat) {
  int total = 0;
  float x[chunk], y[chunk];
  for (int at = 0; at < n; at += chunk) {
    // The last chunk is shorter: 5000 points run as 4096, then 904.
    const int m = std::min(chunk, n - at);
    int valid = 0;
    // Mode 1 runs grid to earth: the shifted grid coordinates are put into x and y for the
    // transform to read.
    if (mode == 1)
      for (int k = 0; k < m; ++k) {
        x[k] = gi[at + k] - float(g.shift_i);
        y[k] = gj[at + k] - float(g.shift_j);
      }
    // The listing grid goes through gdswiz03_plane, the others through gdswiz, each reading the
    // grid's block.
    if (g.kind == grid_kind::listing)
      gdswiz03_plane(g.block, mode, m, no_position, x, y, lon + at, lat + at, valid);
    else
      gdswiz(g.block, mode, m, no_position, x, y, lon + at, lat + at, valid, 0, nullptr,
             nullptr);
    // Mode -1 runs earth to grid; a point counts as unconverted only when both x and y hold
    // no_position, and otherwise the shift is added back.
    if (mode == -1)
      for (int k = 0; k < m; ++k) {
        const bool ok = x[k] != no_position || y[k] != no_position;
        gi[at + k] = ok ? x[k] + float(g.shift_i) : no_position;
        gj[at + k] = ok ? y[k] + float(g.shift_j) : no_position;
      }
    total += valid;
  }
  return total;
}

}  // namespace

// Indexes the table by enum value, which holds only while the table's rows keep the enum's order.
const suite_grid& suite_grid_of(grid_kind k) { return grids[int(k)]; }

// Linear search; the counts in the table are distinct, so at most one grid matches.
const suite_grid* grid_of_points(std::int64_t n) {
  for (const suite_grid& g : grids)
    if (g.points == n) return &g;
  return nullptr;
}

const suite_grid* grid_of_name(std::string_view name) {
  for (const suite_grid& g : grids)
    if (name == g.name) return &g;
  return nullptr;
}

// A fixed text; it must be kept in step with the point counts in the table by hand.
const char* suite_point_counts() {
  return "272586 (verification), 987601 (observation) or 609525 (listing)";
}

int grid_to_earth(const suite_grid& g, int n, const float* gi, const float* gj, float* lon,
                  float* lat) {
  // In mode 1 convert only reads gi and gj, so removing their const does not lead to writes
  // through them.
  return convert(g, 1, n, const_cast<float*>(gi), const_cast<float*>(gj), lon, lat);
}

int earth_to_grid(const suite_grid& g, int n, const float* lon, const float* lat, float* gi,
                  float* gj) {
  return convert(g, -1, n, gi, gj, const_cast<float*>(lon), const_cast<float*>(lat));
}

// Converts one row per call: gi holds 1..nx once, gj is refilled with j, and row j lands at offset
// (j - 1) * nx. For the listing grid, row 2 starts at 903.
void grid_positions(const suite_grid& g, float* lon, float* lat) {
  std::vector<float> gi(std::size_t(g.nx)), gj(std::size_t(g.nx));
  for (int i = 1; i <= g.nx; ++i) gi[std::size_t(i - 1)] = float(i);
  for (int j = 1; j <= g.ny; ++j) {
    std::fill(gj.begin(), gj.end(), float(j));
    const std::size_t at = std::size_t(j - 1) * std::size_t(g.nx);
    grid_to_earth(g, g.nx, gi.data(), gj.data(), lon + at, lat + at);
  }
}
