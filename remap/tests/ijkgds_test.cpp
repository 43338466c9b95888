// ijkgds_test.cpp: field positions of grid points, for plain, wrapping, folding and staggered
// grids.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "blocks.hpp"
#include "griddesc.hpp"
#include "remap.hpp"

namespace {

// A global 1-degree grid from latitude 90 down to -90 and longitude 0 to 359 (or `last`).
griddesc global(std::int32_t nx, std::int32_t last_lon, std::int32_t lat1 = 90000,
                std::int32_t lat2 = -90000, std::int32_t ny = 181) {
  // Angles are in thousandths of a degree (359000 is 359), and word 11 left at 0 means x-fastest
  // storage, which every global case expects as storage_order 0.
  return block({{1, 0}, {2, nx}, {3, ny}, {4, lat1}, {5, 0}, {7, lat2}, {8, last_lon}, {11, 0}});
}

// Each wanted set lists the fields in declaration order: pos_nx, pos_ny, wrap_period, fold_low,
// fold_high, storage_order, stagger_phase. A mirrored row is the fold value minus j: for ny 181,
// fold_low 2 sends row 0 to row 2 and fold_high 362 sends row 182 to row 180; for the half-spacing
// grid of ny 180 the folds are 1 and 2 ny + 1 = 361.
TEST(ijkgds0, parameters_of_each_kind_of_grid) {
  struct Case {
    const char* why;
    griddesc g;
    field_pos_params want;
  };
  const Case cases[] = {
      {"Observation grid: plain bounds, x fastest", observation_grid(),
       {1121, 881, 0, 0, 0, 0, 0}},
      {"global 1-degree grid: closes the circle, both rows at a pole", global(360, 359000),
       {360, 181, 360, 2, 362, 0, 0}},
      {"359 columns do not close the circle: no wrap and so no folds", global(359, 358000),
       {359, 181, 0, 0, 0, 0, 0}},
      {"45 columns at 8 degrees wrap, but an odd period never folds",
       block({{1, 0}, {2, 45}, {3, 23}, {4, 88000}, {5, 0}, {7, -88000}, {8, 352000}}),
       {45, 23, 45, 0, 0, 0, 0}},
      {"rows half a spacing from the poles fold to 1 and 2 ny + 1",
       global(360, 359000, 89500, -89500, 180), {360, 180, 360, 1, 361, 0, 0}},
      {"rows a whole spacing from the poles do not fold", global(360, 359000, 89000, -89000, 179),
       {360, 179, 360, 0, 0, 0, 0}},
      {"i toward negative x: the spacing is negative, the period the same",
       block({{1, 0}, {2, 360}, {3, 181}, {4, 90000}, {5, 359000}, {7, -90000}, {8, 0}, {11, 128}}),
       {360, 181, 360, 2, 362, 0, 0}},
      {"y fastest storage", block({{1, 5}, {2, 7}, {3, 4}, {11, 96}}), {7, 4, 0, 0, 0, 1, 0}},
      {"Mercator wraps but never folds",
       block({{1, 1}, {2, 360}, {3, 100}, {4, -60000}, {5, 0}, {7, 60000}, {8, 359000}}),
       {360, 100, 360, 0, 0, 0, 0}},
      {"type 4 folds when its rows are twice word 10",
       block({{1, 4}, {2, 360}, {3, 180}, {5, 0}, {8, 359000}, {10, 90}}),
       {360, 180, 360, 1, 361, 0, 0}},
      {"type 4 without that row count only wraps",
       block({{1, 4}, {2, 360}, {3, 180}, {5, 0}, {8, 359000}, {10, 89}}),
       {360, 180, 360, 0, 0, 0, 0}},
      {"type 201 takes its extent from words 7 and 8", block({{1, 201}, {7, 5}, {8, 4}, {11, 320}}),
       {5, 4, 0, 0, 0, 2, 1}},
      {"type 202 takes its extent from words 7 and 8", block({{1, 202}, {2, 9}, {3, 9}, {7, 6}, {8, 3}}),
       {6, 3, 0, 0, 0, 0, 0}},
      {"type 203 keeps words 2 and 3", block({{1, 203}, {2, 6}, {3, 5}, {11, 64}}),
       {6, 5, 0, 0, 0, 3, 0}},
      {"one column: no spacing, no wrap, no crash", global(1, 0), {1, 181, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The case's reason is attached to every failure below, so a failing field names its grid.
    SCOPED_TRACE(c.why);
    const field_pos_params p = ijkgds0(c.g);
    EXPECT_EQ(p.pos_nx, c.want.pos_nx);
    EXPECT_EQ(p.pos_ny, c.want.pos_ny);
    EXPECT_EQ(p.wrap_period, c.want.wrap_period);
    EXPECT_EQ(p.fold_low, c.want.fold_low);
    EXPECT_EQ(p.fold_high, c.want.fold_high);
    EXPECT_EQ(p.storage_order, c.want.storage_order);
    EXPECT_EQ(p.stagger_phase, c.want.stagger_phase);
  }
}

// On an x-fastest grid point (i, j) is element (j - 1) nx + i: the Observation grid's last point
// gives 880 * 1121 + 1121 = 987601. A fold also turns half a circle, so row 0 at column 1 lands on
// row 2, column 181, element 360 + 181 = 541.
TEST(ijkgds1, positions_on_plain_wrapping_and_folding_grids) {
  const field_pos_params obs = ijkgds0(observation_grid());
  const field_pos_params glob = ijkgds0(global(360, 359000));
  const field_pos_params open = ijkgds0(global(359, 358000));
  const field_pos_params odd =
      ijkgds0(block({{1, 0}, {2, 45}, {3, 23}, {4, 90000}, {5, 0}, {7, -90000}, {8, 352000}}));
  const field_pos_params half = ijkgds0(global(360, 359000, 89500, -89500, 180));
  // 4 points per row, 5 rows; row b's points sit on staggered columns a of the parity of b.
  const field_pos_params st3 = ijkgds0(block({{1, 203}, {2, 4}, {3, 5}, {11, 64}}));
  struct Case {
    const char* why;
    const field_pos_params* p;
    std::int32_t i, j, want;
  };
  const Case cases[] = {
      {"first point", &obs, 1, 1, 1},
      {"last point", &obs, 1121, 881, 987601},
      {"column 0 is off a grid that does not wrap", &obs, 0, 5, 0},
      {"column past the last", &obs, 1122, 1, 0},
      {"row past the last", &obs, 5, 882, 0},
      {"column 0 of a global grid is its last column", &glob, 0, 1, 360},
      {"row 0 folds to row 2, half a turn round", &glob, 1, 0, 541},
      {"column 361 is column 1", &glob, 361, 5, 1441},
      {"row -1 folds to row 3", &glob, 10, -1, 2 * 360 + 190},
      {"row 182 folds to row 180, half a turn round", &glob, 200, 182, 179 * 360 + 20},
      {"more than a turn west stays off the grid", &glob, -400, 5, 0},
      {"any number of turns east comes round", &glob, 361 + 360, 5, 1441},
      {"359 columns: column 0 is off the grid", &open, 0, 1, 0},
      {"odd period wraps columns", &odd, 46, 2, 46},
      {"odd period never folds rows", &odd, 3, 0, 0},
      {"half-row fold: row 0 mirrors to row 1", &half, 1, 0, 181},
      {"half-row fold: row 181 mirrors to row 180", &half, 1, 181, 179 * 360 + 181},
      {"type 203: row 2 ends at a = 2 nx = 8, a point that is stored (element 8)", &st3, 6, 5, 8},
      {"type 203: row 1 ends at a = 2 nx - 1 = 7 (element 4)", &st3, 6, 4, 4},
      {"type 203: row 2 one point further, a = 10, is off", &st3, 7, 6, 0},
      {"extreme indices neither overflow nor land on the grid", &obs, INT32_MIN, INT32_MAX, 0},
      {"extreme indices on a wrapping grid", &glob, INT32_MAX, INT32_MIN, 0},
  };
  // Only the element number is compared; each case's reason appears with any mismatch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ijkgds1(c.i, c.j, *c.p), c.want);
  }
}

// The order in which the grid points are enumerated is the order in which a field stores them,
// so the position of the n-th enumerated point must be n. The enumeration here is written from
// the rules for each layout, independently of the look-up.
struct point {
  // Integer grid coordinates as given to ijkgds1; for the staggered types they are the rotated
  // coordinates that enumerate computes.
  int gx, gy;
};

// Lists the points of a block in storage order, from word 11 (32 bit: y fastest; 256 bit: phase)
// and the layout of its type, and returns their count, or 0 when they would not fit in cap. Type
// 201 keeps every other point of a (2 word7 - 1) by word8 lattice: words 7 and 8 of 3 and 3 at
// phase 0 give nx 5, ny 3 and (2 + 1) * 3 - 1 = 8 points.
int enumerate(const griddesc& g, point* out, int cap) {
  const int type = g.word(1), yfast = g.word(11) / 32 % 2, phase = g.word(11) / 256 % 2;
  const int nx = type == 201 ? 2 * g.word(7) - 1 : type == 202 ? g.word(7) : g.word(2);
  const int ny = type == 201 || type == 202 ? g.word(8) : g.word(3);
  // The shift added to the rotated column, which depends on ny and the phase.
  const int s = phase == 0 ? (ny + 1) / 2 : ny / 2;
  int count = nx * ny;
  if (type == 201) count = phase == 0 ? (nx / 2 + 1) * ny - ny / 2 : (nx / 2) * ny + ny / 2;
  if (count > cap) return 0;
  for (int n = 1; n <= count; ++n) {
    int i, j;
    if (type == 201) {
      // m steps through the full lattice two at a time, starting at 1 or 2 by the phase.
      const int m = 2 * n + phase - 1;
      if (yfast == 0) j = (m - 1) / nx + 1, i = m - (j - 1) * nx;
      else i = (m - 1) / ny + 1, j = m - (i - 1) * ny;
    } else if (type == 203) {
      // Type 203 stores nx points per row on every other column, the start column set by the
      // parity of the row plus the phase.
      if (yfast == 0) j = (n - 1) / nx + 1, i = 2 * (n - (j - 1) * nx) - ((j + phase) % 2);
      else i = (n - 1) / ny + 1, j = 2 * (n - (i - 1) * ny) - ((i + phase) % 2);
    } else {
      if (yfast == 0) j = (n - 1) / nx + 1, i = n - (j - 1) * nx;
      else i = (n - 1) / ny + 1, j = n - (i - 1) * ny;
    }
    // Rotates staggered (i, j) into grid coordinates. For type 203 with nx 4, ny 5, phase 0, point
    // 4 is i = 7, j = 1, giving ((7 - 1) / 2 + 3, 8 / 2) = (6, 4), the element 4 case of the
    // position test.
    if (type == 201 || type == 203) out[n - 1] = {(i - j + phase) / 2 + s, (i + j - phase) / 2};
    else out[n - 1] = {i, j};
  }
  return count;
}

// Every layout, staggered ones included, must map its n-th enumerated point to element n; each
// block here has at most 30 points, within the 64 slots.
TEST(ijkgds1, enumeration_order_is_storage_order) {
  struct Case {
    const char* why;
    griddesc g;
  };
  const Case cases[] = {
      {"x fastest", block({{1, 5}, {2, 7}, {3, 4}, {11, 64}})},
      {"y fastest", block({{1, 3}, {2, 7}, {3, 4}, {11, 96}})},
      {"type 201, phase 0", block({{1, 201}, {7, 3}, {8, 3}, {11, 64}})},
      {"type 201, phase 1", block({{1, 201}, {7, 4}, {8, 5}, {11, 320}})},
      {"type 201, even row count", block({{1, 201}, {7, 5}, {8, 6}, {11, 64}})},
      {"type 203, phase 0", block({{1, 203}, {2, 4}, {3, 5}, {11, 64}})},
      {"type 203, phase 1", block({{1, 203}, {2, 5}, {3, 6}, {11, 320}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    point pts[64];
    const int count = enumerate(c.g, pts, 64);
    // A zero count would leave nothing to check, so the whole test stops here instead of passing
    // silently.
    ASSERT_GT(count, 0);
    const field_pos_params p = ijkgds0(c.g);
    for (int n = 1; n <= count; ++n)
      EXPECT_EQ(ijkgds1(pts[n - 1].gx, pts[n - 1].gy, p), n)
          << "point " << n << " at (" << pts[n - 1].gx << ", " << pts[n - 1].gy << ")";
  }
}

}  // namespace
