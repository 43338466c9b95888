// gdswiz05_test.cpp: polar stereographic grids, both directions, on the Observation grid and on
// blocks made to reach the pole, the scanning signs, the southern hemisphere and the blocks
// with no finite set-up. Bit patterns were worked out independently, from the formulas evaluated
// in double with every named quantity and every library result rounded to float once.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "gdswiz.hpp"
#include "geotest.hpp"

namespace {

using namespace geotest;

TEST(gdswiz05, observation_grid_reference_points) {
  const reference cases[] = {
      {"first point is the block's own corner", 1, 1, 240.977f, 23.117f, 0x4370fa1du,
       0x41b8ef9du, 0x3f7ffdc4u, 0x3f7ffd1fu},
      {"last point", 1121, 881, 300.049f, 45.619f, 0x43960645u, 0x42367988u, 0x448c2000u,
       0x445c3ffbu},
      {"centre", 561, 441, 262.885f, 39.757f, 0x43837147u, 0x421f0705u, 0x440c4000u,
       0x43dc7ffdu},
  };
  for (const reference& c : cases) check_reference(gdswiz05, observation_grid(), c);
}

TEST(gdswiz05, valid_range_bounds) {
  const bound cases[] = {
      {"column 0 is inside", 0, 1, true},
      {"column Nx + 1 is inside", 1122, 1, true},
      {"row 0 is inside", 1, 0, true},
      {"row Ny + 1 is inside", 1, 882, true},
      {"a thousandth before column 0", -0.001f, 1, false},
      {"a thousandth past column Nx + 1", 1122.001f, 1, false},
      {"a thousandth before row 0", 1, -0.001f, false},
      {"a thousandth past row Ny + 1", 1, 882.001f, false},
      {"NaN row", 1, NAN, false},
      {"infinite column", -INFINITY, 1, false},
  };
  for (const bound& c : cases) check_bound(gdswiz05, observation_grid(), c, 15, 60);
}

TEST(gdswiz05, earth_points_without_a_grid_point) {
  struct Case { const char* why; griddesc g; float elon, elat; };
  const griddesc north = observation_grid();
  const griddesc south = with(north, {{4, -23117}, {10, 128}});
  const Case cases[] = {
      {"the pole lies at (400.44, 1600.33), beyond the last row", north, 255.0f, 90.0f},
      {"south pole on a north-pole grid has no image", north, 255.0f, -90.0f},
      {"north pole on a south-pole grid has no image", south, 255.0f, 90.0f},
      {"latitude beyond the pole", north, 255.0f, 90.0001f},
      {"longitude beyond one turn", north, 360.5f, 40.0f},
      {"NaN longitude", north, NAN, 40.0f},
      {"a point far outside the grid", north, 75.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const one r = to_grid(gdswiz05, c.g, c.elon, c.elat, 1);
    EXPECT_TRUE(same_bits(r.a, fill));
    EXPECT_TRUE(same_bits(r.b, fill));
    EXPECT_EQ(r.nvalid, 0);
    EXPECT_EQ(r.rc, points::untouched);
  }
  // Longitudes are not reduced: one meridian named two ways lands on one point, up to the
  // rounding of the names (a float ulp of 374 degrees is 8e-4 grid lengths here).
  const one west = to_grid(gdswiz05, north, -119.023f, 23.117f);
  const one east = to_grid(gdswiz05, north, 240.977f, 23.117f);
  EXPECT_EQ(west.nvalid, 1);
  EXPECT_NEAR(west.a, east.a, 1e-3);
  EXPECT_NEAR(west.b, east.b, 1e-3);
}

TEST(gdswiz05, pole_inside_a_taller_grid) {
  // The Observation grid with 1700 rows reaches the pole at about (400.44, 1600.33).
  struct Case { const char* why; float elon; };
  const Case cases[] = {
      {"named by the orientation meridian", 255.0f},
      {"named by any other meridian: the pole is one point", 10.0f},
      {"named west of Greenwich", -105.0f},
  };
  const griddesc g = with(observation_grid(), {{3, 1700}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const one r = to_grid(gdswiz05, g, c.elon, 90.0f);
    ASSERT_EQ(r.nvalid, 1);
    EXPECT_NEAR(r.a, 400.44, 0.005);
    EXPECT_NEAR(r.b, 1600.33, 0.005);
  }
  const one pole = to_grid(gdswiz05, g, 255.0f, 90.0f);
  const one back = to_earth(gdswiz05, g, pole.a, pole.b);
  EXPECT_TRUE(same_bits(back.a, 0.0f));
  EXPECT_TRUE(same_bits(back.b, 90.0f));
}

TEST(gdswiz05, the_pole_and_its_neighbourhood) {
  // A 1 km grid whose first point is the north pole: the pole sits at column 1, and points along
  // the row of the pole lie (gx - 1) km from it. D / 1000 is 11888.82 m.
  const griddesc g = with(observation_grid(),
                          {{2, 30}, {3, 30}, {4, 90000}, {5, 255000}, {8, 1000}, {9, 1000}});
  const one pole = to_grid(gdswiz05, g, 255.0f, 90.0f);
  ASSERT_EQ(pole.nvalid, 1);
  EXPECT_TRUE(same_bits(pole.a, 1.0f));
  struct Case { const char* why; float gx; std::uint32_t elon, elat; };
  const Case cases[] = {
      {"11888.0 m out, just under D / 1000: exactly the pole", 12.888f, 0x00000000u, 0x42b40000u},
      {"11889.5 m out, just over: the regular formula, 90 degrees east of 255",
       12.8895f, 0x43ac8000u, 0x42b3c552u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const one r = to_earth(gdswiz05, g, c.gx, pole.b, 1);
    EXPECT_EQ(r.nvalid, 1);
    EXPECT_TRUE(same_bits(r.a, c.elon));
    EXPECT_TRUE(same_bits(r.b, c.elat));
  }
  // The same about the south pole: pole points get -90.
  const griddesc s = with(g, {{4, -90000}, {10, 128}});
  const one sp = to_earth(gdswiz05, s, 1, 1);
  EXPECT_TRUE(same_bits(sp.a, 0.0f));
  EXPECT_TRUE(same_bits(sp.b, -90.0f));
}

TEST(gdswiz05, southern_hemisphere_and_scanning_signs) {
  const griddesc north = observation_grid();
  const griddesc south = with(north, {{4, -23117}, {10, 128}});
  const one sc = to_earth(gdswiz05, south, 1, 1);
  EXPECT_NEAR(sc.a, 240.977, 5e-4);
  EXPECT_NEAR(sc.b, -23.117, 5e-4);
  const one sback = to_grid(gdswiz05, south, sc.a, sc.b);
  EXPECT_NEAR(sback.a, 1, 1e-3);
  EXPECT_NEAR(sback.b, 1, 1e-3);
  struct Case { const char* why; std::int32_t word11; float gx, gy; bool west, poleward; };
  const Case cases[] = {
      {"both flags usual: the next column lies east", 64, 2, 1, false, true},
      {"x flag set: columns run westward", 64 + 128, 2, 1, true, true},
      {"y flag clear: rows run away from the pole", 0, 1, 2, false, false},
      {"negative word: flags of -1 select the same signs as 1", -64 - 128, 2, 1, true, true},
  };
  const one first = to_earth(gdswiz05, north, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const griddesc g = with(north, {{11, c.word11}});
    const one f = to_earth(gdswiz05, g, 1, 1);
    EXPECT_TRUE(same_bits(f.a, first.a));  // the first point stays where the block puts it
    const one r = to_earth(gdswiz05, g, c.gx, c.gy);
    if (c.gx != 1) {
      EXPECT_EQ(r.a < first.a, c.west);
    } else {
      EXPECT_EQ(r.b > first.b, c.poleward);
    }
  }
}

TEST(gdswiz05, rotation_values) {
  struct Case { const char* why; std::int32_t word6, word10; float rc, rs; };
  const Case cases[] = {
      {"rotation flag set, north: the orientation meridian keeps the axes", 8, 0, 1.0f, 0.0f},
      {"rotation flag set, south: the meridian runs the other way", 8, 128, -1.0f, 0.0f},
      {"rotation flag clear: neutral pair", 0, 0, 1.0f, 0.0f},
      {"negative flag word: flag -1 is not 1", -8, 0, 1.0f, 0.0f},
  };
  // A 1 km grid with its first point at the pole, rows running away from it; the points lie
  // on the orientation meridian (the float 255000 * 0.001, a hair east of 255), 10 km out.
  const float lon0 = 255000 * 0.001f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const float lat = c.word10 ? -89.91f : 89.91f;
    const griddesc g = with(observation_grid(), {{2, 30}, {3, 30}, {4, c.word10 ? -90000 : 90000},
                                                 {5, 255000}, {6, c.word6}, {8, 1000}, {9, 1000},
                                                 {10, c.word10}, {11, 0}});
    const one r = to_grid(gdswiz05, g, lon0, lat, 1);
    EXPECT_EQ(r.nvalid, 1);
    EXPECT_TRUE(same_bits(r.rc, c.rc));
    EXPECT_TRUE(same_bits(r.rs, c.rs));
  }
  // Off the meridian the rotation is the longitude difference itself.
  const one r = to_earth(gdswiz05, observation_grid(), 1, 1, 1);
  EXPECT_NEAR(r.rc, std::cos((240.977 - 255) * M_PI / 180), 1e-5);
  EXPECT_NEAR(r.rs, std::sin((240.977 - 255) * M_PI / 180), 1e-5);
}

TEST(gdswiz05, other_modes_and_types) {
  points p(2);
  p.gx = {1, 2};
  p.gy = {1, 1};
  p.call(gdswiz05, observation_grid(), 2, 1);
  EXPECT_EQ(p.nvalid, 0);
  EXPECT_EQ(p.elon[0], points::untouched);  // mode 2 writes nothing
  EXPECT_EQ(p.rc[1], points::untouched);
  points q(2);
  q.call(gdswiz05, verification_grid(), -1, 1);  // a type-3 block
  EXPECT_EQ(q.nvalid, -7);
  EXPECT_TRUE(same_bits(q.gx[1], fill));
  EXPECT_EQ(q.elon[1], points::untouched);
}

TEST(gdswiz05, blocks_without_a_finite_setup_convert_nothing) {
  const griddesc o = observation_grid();
  struct Case { const char* why; griddesc g; };
  const Case cases[] = {
      {"zero x grid length", with(o, {{8, 0}})},
      {"zero y grid length", with(o, {{9, 0}})},
      {"first point at the south pole of a north-pole grid", with(o, {{4, -90000}})},
      {"first point at the north pole of a south-pole grid", with(o, {{4, 90000}, {10, 128}})},
      {"extreme words", with(o, {{2, INT_MAX}, {3, INT_MIN}, {4, INT_MIN}, {5, INT_MAX},
                                 {8, INT_MIN}, {9, INT_MAX}})},
  };
  points in(3);
  in.gx = {1, 561, 0};
  in.gy = {1, 441, 0};
  in.elon = {240.977f, 262.9f, 0};
  in.elat = {23.117f, 39.8f, 89.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    check_converts_nothing(gdswiz05, c.g, in);
  }
}

}  // namespace
