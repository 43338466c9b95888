// gdswiz00_test.cpp: equidistant cylindrical grids (type 0): corners and wrap-around of a global
// grid, spans of the circle, a regional grid's range, westward columns, rotation values, and
// blocks without a usable spacing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "gdswiz.hpp"
#include "transform_call.hpp"

namespace {

using namespace tcall;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// One-degree global grid: 360 x 181 from 90 S, 0 E to 90 N, 359 E.
griddesc global() { return block({{2, 360}, {3, 181}, {4, -90000}, {7, 90000}, {8, 359000}, {11, 64}}); }

// 71 x 41 one-degree grid from 20 N 230 E to 60 N 300 E.
griddesc regional() {
  return block({{2, 71}, {3, 41}, {4, 20000}, {5, 230000}, {7, 60000}, {8, 300000}, {11, 64}});
}

TEST(gdswiz00, global_grid_to_earth) {
  const expect cases[] = {
      {"first point", 1, 1, true, 0, -90},
      {"last point", 360, 181, true, 359, 90},
      {"the column after the last is the first again", 361, 1, true, 0, -90},
      {"a closed circle admits one more column", 362, 1, true, 1, -90},
      {"column 0 wraps to 359; the row below the pole stays at the pole", 0, 0, true, 359, -90},
      // The longitude reduction's remainder lies 1e-6 below 360 and rounds up to 360 as a float.
      {"a hair before column 1 gives 360, the meridian of 0", 0.999999f, 1, true, 360, -90},
      {"a thousandth beyond the closed circle", 362.001f, 1, false, 0, 0},
      {"a thousandth below column 0", -0.001f, 1, false, 0, 0},
      {"a thousandth beyond the row after the last", 1, 182.001f, false, 0, 0},
      {"undefined coordinates", nan, 1, false, 0, 0},
  };
  for (const expect& c : cases) check(gdswiz00, global(), 1, c, 1e-4);
  // Mode 0 converts the coordinates it finds, like +1.
  check(gdswiz00, global(), 0, {"mode 0 is mode +1 here", 361, 1, true, 0, -90}, 1e-4);
}

TEST(gdswiz00, global_grid_to_grid) {
  const expect cases[] = {
      {"half a column before the far end, one row past the equator", 359.5f, 0, true, 360.5, 91},
      {"a negative longitude lands near the far end", -10, 45, true, 351, 136},
      {"the origin", 0, 0, true, 1, 91},
      {"the south pole itself", 0, -90, true, 1, 1},
      {"latitude beyond the pole", 0, 90.001f, false, 0, 0},
      {"longitude beyond a full turn", 360.5f, 0, false, 0, 0},
      {"infinite longitude", inf, 0, false, 0, 0},
      {"undefined latitude", 0, nan, false, 0, 0},
  };
  for (const expect& c : cases) check(gdswiz00, global(), -1, c, 1e-4);
}

TEST(gdswiz00, span_of_the_circle) {
  // Equal first and last longitudes: a full circle, so 361 columns are one degree apart.
  const griddesc full = block({{2, 361}, {3, 2}, {5, 10000}, {7, 1000}, {8, 10000}});
  check(gdswiz00, full, 1, {"equal longitudes span 360 degrees", 2, 1, true, 11, 0}, 1e-4);
  check(gdswiz00, full, 1, {"the last column is the first again", 361, 1, true, 10, 0}, 1e-4);
  // Less than one degree apart in the scanning direction: the span is 360.5 degrees.
  const griddesc over = block({{2, 3}, {3, 2}, {5, 10000}, {7, 1000}, {8, 10500}});
  check(gdswiz00, over, 1, {"span under 1 degree counts one more turn", 2, 1, true, 190.25, 0},
        1e-4);
}

TEST(gdswiz00, steps_between_neighbours) {
  // The increments, read off neighbouring grid points: one column (or row) on from (1, 1).
  struct Case { const char* why; griddesc g; double dlon, dlat; };
  const Case cases[] = {
      {"global one-degree grid", global(), 1, 1},
      {"equal first and last longitudes: 361 columns round the circle",
       block({{2, 361}, {3, 2}, {5, 10000}, {7, 1000}, {8, 10000}}), 1, 1},
      {"first and last longitudes half a degree apart: 360.5 degrees over 2 steps",
       block({{2, 3}, {3, 2}, {5, 10000}, {7, 1000}, {8, 10500}}), 180.25, 1},
      {"columns westward, rows southward",
       block({{2, 71}, {3, 41}, {4, 60000}, {5, 300000}, {7, 20000}, {8, 230000}, {11, 128}}),
       -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const point first = one(gdswiz00, c.g, 1, 1, 1);
    const point east = one(gdswiz00, c.g, 1, 2, 1);
    const point north = one(gdswiz00, c.g, 1, 1, 2);
    EXPECT_NEAR(east.a - first.a, c.dlon, 1e-4);
    EXPECT_NEAR(north.b - first.b, c.dlat, 1e-4);
  }
}

TEST(gdswiz00, regional_range) {
  const expect to_grid[] = {
      {"half a degree west of the first column lands at the far end", 229.5f, 40, false, 0, 0},
      {"half a degree beyond the last corner", 300.5f, 60.5f, true, 71.5, 41.5},
      // The first longitude is the float product 230000 * 0.001, one step above 230.
      {"230 exactly lies just behind the first column", 230.0f, 40, false, 0, 0},
      {"the first corner", 230.00002f, 20.000002f, true, 1, 1},
  };
  for (const expect& c : to_grid) check(gdswiz00, regional(), -1, c, 1e-4);
  const expect to_earth[] = {
      {"an open grid admits one column beyond the last", 72, 1, true, 301, 20},
      {"a thousandth beyond it", 72.001f, 1, false, 0, 0},
      {"column and row 0 are inside", 0, 0, true, 229, 19},
      {"row after the last", 1, 42, true, 230, 61},
  };
  for (const expect& c : to_earth) check(gdswiz00, regional(), 1, c, 1e-4);
}

TEST(gdswiz00, westward_columns) {
  // Word 11 = 128: columns run west from 300 E to 230 E, rows south from 60 N to 20 N.
  const griddesc g =
      block({{2, 71}, {3, 41}, {4, 60000}, {5, 300000}, {7, 20000}, {8, 230000}, {11, 128}});
  check(gdswiz00, g, 1, {"one column west, one row south", 2, 2, true, 299, 59}, 1e-4);
  check(gdswiz00, g, -1, {"and back", 299, 59, true, 2, 2}, 1e-4);
  check(gdswiz00, g, -1, {"east of the first column lands at the far end", 300.5f, 59, false, 0, 0},
        1e-4);
  // A negative word gives the flag -1, which runs the columns westward too.
  const griddesc neg =
      block({{2, 71}, {3, 41}, {4, 60000}, {5, 300000}, {7, 20000}, {8, 230000}, {11, -128}});
  check(gdswiz00, neg, 1, {"flag -1 selects the westward sign", 2, 2, true, 299, 59}, 1e-4);
}

TEST(gdswiz00, round_trip) {
  // Columns from 1 on: a longitude west of the first column comes back near the far end.
  check_round_trips(gdswiz00, regional(),
                    {{1, 1}, {71, 41}, {35.25f, 17.75f}, {1.5f, 40.5f}, {71.9f, 0.1f}}, 1e-4);
}

TEST(gdswiz00, rotation_and_modes) { check_identity_rotation(gdswiz00, regional(), 30, 20, 80, 1); }

TEST(gdswiz00, blocks_without_a_usable_spacing) {
  struct Case { const char* why; griddesc g; };
  const Case cases[] = {
      {"one column: the column step divides by zero",
       block({{2, 1}, {3, 41}, {4, 20000}, {5, 230000}, {7, 60000}, {8, 300000}})},
      {"one row: the row step divides by zero",
       block({{2, 71}, {3, 1}, {4, 20000}, {5, 230000}, {7, 60000}, {8, 300000}})},
      {"one row on one latitude: zero by zero",
       block({{2, 71}, {3, 1}, {4, 20000}, {5, 230000}, {7, 20000}, {8, 300000}})},
      {"equal first and last latitudes: every row on one latitude",
       block({{2, 71}, {3, 41}, {4, 20000}, {5, 230000}, {7, 20000}, {8, 300000}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    check(gdswiz00, c.g, 1, {"grid to earth", 1, 1, false, 0, 0}, 0);
    check(gdswiz00, c.g, -1, {"earth to grid", 230.5f, 20, false, 0, 0}, 0);
  }
}

TEST(gdswiz00, extreme_point_counts) {
  // Counts at the ends of the integer range: the bounds are worked out without overflow.
  const griddesc wide = block({{2, 2147483647}, {3, 41}, {4, 20000}, {5, 230000}, {7, 60000},
                               {8, 300000}});
  check(gdswiz00, wide, 1, {"the first point of a vast grid", 1, 1, true, 230, 20}, 1e-4);
  const griddesc negative = block({{2, std::numeric_limits<std::int32_t>::min()}, {3, 41},
                                   {4, 20000}, {5, 230000}, {7, 60000}, {8, 300000}});
  check(gdswiz00, negative, 1, {"a negative count leaves no column inside", 1, 1, false, 0, 0}, 0);
}

TEST(gdswiz00, refuses_other_types) {
  // A type-0 block in every other respect, and the block of another converted type.
  griddesc other = global();
  other.set(1, 4);
  check_refuses(gdswiz00, other);
  other.set(1, 1);
  check_refuses(gdswiz00, other);
}

}  // namespace
