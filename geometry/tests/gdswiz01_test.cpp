// gdswiz01_test.cpp: Mercator grids (type 1): corners and the equator row, both directions and
// the round trip, the poles, southward rows, the first longitude's rounding, the closed circle,
// rotation values, and blocks without a usable step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "gdswiz.hpp"
#include "transform_call.hpp"

namespace {

using namespace tcall;

// 101 x 81 from 20 S 100 E, half a degree apart, 55 km rows at 20 degrees, rows northward.
griddesc tropics(std::int32_t lat1 = -20000, std::int32_t scan = 64) {
  return block({{1, 1}, {2, 101}, {3, 81}, {4, lat1}, {5, 100000}, {8, 150000}, {9, 20000},
                {11, scan}, {13, 55000}});
}

TEST(gdswiz01, corners_and_equator) {
  // References to three decimals.
  const expect to_earth[] = {
      {"first point", 1, 1, true, 100, -20},
      {"centre column, row 41", 51, 41, true, 125, 0.635},
      {"last point", 101, 81, true, 150, 21.189},
  };
  for (const expect& c : to_earth) check(gdswiz01, tropics(), 1, c, 5e-4);
  const expect to_grid[] = {
      {"the equator lies at the row yeq", 125, 0, true, 51, 39.793},
      {"north pole: no image", 125, 90, false, 0, 0},
      {"south pole: no image", 125, -90, false, 0, 0},
      {"close to the pole the row lies far outside", 125, 89.9999f, false, 0, 0},
      {"latitude beyond the pole", 125, 90.5f, false, 0, 0},
      {"longitude beyond a full turn", -360.5f, 0, false, 0, 0},
  };
  for (const expect& c : to_grid) check(gdswiz01, tropics(), -1, c, 5e-4);
}

TEST(gdswiz01, steps_between_neighbours) {
  // The column step read off neighbouring columns, the ordinate step dpsi off the Mercator
  // ordinates ln(tan((lat + 90) / 2)) of the first and last rows, 80 rows apart.
  const double dpr = 57.2957763671875;  // degrees per radian, the float value
  auto psi = [&](double lat) { return std::log(std::tan((lat + 90) / 2 / dpr)); };
  struct Case { const char* why; griddesc g; double dlon, dpsi; };
  const Case cases[] = {
      {"rows northward", tropics(), 0.5, 0.0091866},
      {"rows southward from 20 N", tropics(20000, 0), 0.5, -0.0091866},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const point first = one(gdswiz01, c.g, 1, 1, 1);
    const point east = one(gdswiz01, c.g, 1, 2, 1);
    const point last = one(gdswiz01, c.g, 1, 1, 81);
    EXPECT_NEAR(east.a - first.a, c.dlon, 1e-5);
    EXPECT_NEAR((psi(last.b) - psi(first.b)) / 80, c.dpsi, 5e-8);
  }
}

TEST(gdswiz01, round_trip) {
  check_round_trips(gdswiz01, tropics(),
                    {{1, 1}, {51, 41}, {101, 81}, {17.25f, 63.5f}, {101.9f, 0.1f}}, 1e-3);
}

TEST(gdswiz01, scanning_and_first_longitude) {
  // y scanning flag clear: the ordinate step is negative and rows run south from 20 N.
  check(gdswiz01, tropics(20000, 0), 1, {"rows southward", 101, 81, true, 150, -21.189}, 5e-4);
  // A negative word 11 gives flag -1 for both signs: columns westward, rows northward. Westward
  // from 100 E to 150 E is a span of 310 degrees, 3.1 per column.
  check(gdswiz01, tropics(-20000, -192), 1, {"flag -1 selects both signs", 2, 81, true, 96.9,
        21.189}, 5e-4);
  // The first longitude is the float product 100000 * 0.001, one step above 100.
  const expect cases[] = {
      {"100 exactly lies just behind the first column", 100.0f, 0, false, 0, 0},
      {"a thousandth east of 100 is just past column 1", 100.001f, 0, true, 1.002, 39.793},
  };
  for (const expect& c : cases) check(gdswiz01, tropics(), -1, c, 5e-4);
}

TEST(gdswiz01, closed_circle_range) {
  // 360 columns one degree apart close the circle: gx up to nx + 2; the open grid up to nx + 1.
  const griddesc global = block({{1, 1}, {2, 360}, {3, 81}, {4, -20000}, {8, 359000},
                                 {9, 20000}, {11, 64}, {13, 55000}});
  const expect closed[] = {
      {"a closed circle admits nx + 2", 362, 1, true, 1, -20},
      {"but not beyond", 362.001f, 1, false, 0, 0},
      {"row ny + 1 is inside", 1, 82, true, 0, 21.679},
      {"row ny + 1 and a thousandth is not", 1, 82.001f, false, 0, 0},
  };
  for (const expect& c : closed) check(gdswiz01, global, 1, c, 5e-4);
  const expect open[] = {
      {"an open grid admits nx + 1", 102, 1, true, 150.5, -20},
      {"but not nx + 1.001", 102.001f, 1, false, 0, 0},
      {"nor below column 0", -0.001f, 1, false, 0, 0},
  };
  for (const expect& c : open) check(gdswiz01, tropics(), 1, c, 5e-4);
}

TEST(gdswiz01, rotation_and_modes) { check_identity_rotation(gdswiz01, tropics(), 51, 41, 200, 1); }

TEST(gdswiz01, blocks_without_a_usable_step) {
  struct Case { const char* why; std::int32_t word, value; };
  const Case cases[] = {
      {"one column: the column step divides by zero", 2, 1},
      {"zero row length: the ordinate step is zero", 13, 0},
      {"first point at the south pole: the logarithm of zero", 4, -90000},
      {"first point at the north pole: beyond the tangent's pole", 4, 90000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    griddesc g = tropics();
    g.set(c.word, c.value);
    check(gdswiz01, g, 1, {"grid to earth", 1, 1, false, 0, 0}, 0);
    check(gdswiz01, g, -1, {"earth to grid", 100.5f, -19.5f, false, 0, 0}, 0);
  }
}

TEST(gdswiz01, true_scale_at_a_pole) {
  // cos 90 is not zero in float degrees, only tiny: the rows come out vastly long. Whatever the
  // block gives, a point gets a finite position on the sphere or fill, never a non-number.
  griddesc g = tropics();
  g.set(9, 90000);
  for (float y : {1.0f, 2.0f, 41.0f, 82.0f}) {
    SCOPED_TRACE(y);
    const point p = one(gdswiz01, g, 1, 1, y);
    if (p.nvalid == 1) {
      EXPECT_TRUE(p.a >= 0 && p.a < 360);
      EXPECT_TRUE(p.b >= -90 && p.b <= 90);
    } else {
      EXPECT_TRUE(same_bits(p.b, fill));
    }
  }
}

TEST(gdswiz01, refuses_other_types) {
  griddesc other = tropics();
  other.set(1, 0);  // a Mercator block in every other respect, with type 0
  check_refuses(gdswiz01, other);
  other.set(1, -1);
  check_refuses(gdswiz01, other);
}

}  // namespace
