// gdswiz03_test.cpp: Lambert conformal grids, both directions, on the Verification grid and on
// blocks made to reach the pole, the seam, the range bounds and the blocks with no finite
// set-up. Bit patterns were worked out independently, from the formulas evaluated in double
// with every named quantity and every library result rounded to float once.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "gdswiz.hpp"
#include "geotest.hpp"

namespace {

using namespace geotest;

TEST(gdswiz03, verification_grid_reference_points) {
  const reference cases[] = {
      {"first point is the block's own corner", 1, 1, 255.010f, 28.760f, 0x437f0290u,
       0x41e61475u, 0x3f7ffd63u, 0x3f7fe318u},
      {"last column of the first row", 502, 1, 275.391f, 28.329f, 0x4389b205u, 0x41e2a231u,
       0x43fb0003u, 0x3f7fdc89u},
      {"first column of the last row", 1, 543, 252.490f, 48.191f, 0x437c7d59u, 0x4240c3f7u,
       0x3f7ffd71u, 0x4407bffcu},
      {"last point", 502, 543, 279.257f, 47.626f, 0x438ba0f2u, 0x423e80cfu, 0x43fb0002u,
       0x4407bffau},
      {"centre", 251, 272, 265.510f, 38.806f, 0x4384c143u, 0x421b39c9u, 0x437afffeu,
       0x4387fff1u},
  };
  for (const reference& c : cases) check_reference(gdswiz03, verification_grid(), c);
}

TEST(gdswiz03, longitudes_centre_on_the_orientation_meridian) {
  const griddesc g = verification_grid();
  // West and east names of one meridian land on one point, up to float rounding of the names.
  const one west = to_grid(gdswiz03, g, -104.99f, 28.76f);
  const one east = to_grid(gdswiz03, g, 255.01f, 28.76f);
  EXPECT_NEAR(west.a, east.a, 1e-3);  // grid lengths
  EXPECT_NEAR(west.b, east.b, 1e-3);
  EXPECT_NEAR(east.a, 1.0f, 1e-3);
  // On the orientation meridian the sine term vanishes: gx is the apex's own column, exactly.
  const one on = to_grid(gdswiz03, g, 263.0f, 40.0f);
  EXPECT_TRUE(same_bits(on.a, 0x4344fbfau));  // 196.98428
  EXPECT_EQ(on.nvalid, 1);
}

TEST(gdswiz03, poles_without_a_grid_point) {
  const griddesc g = verification_grid();
  struct Case { const char* why; float elon, elat; };
  const Case cases[] = {
      {"the apex lies at (196.98, 2248.05), beyond the last row", 263.0f, 90.0f},
      {"the opposite pole has no image", 263.0f, -90.0f},
      {"latitude beyond the pole", 263.0f, 90.0001f},
      {"longitude beyond one turn", 360.5f, 40.0f},
      {"longitude beyond one turn westward", -360.5f, 40.0f},
      {"NaN latitude", 263.0f, NAN},
      {"NaN longitude", NAN, 40.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const one r = to_grid(gdswiz03, g, c.elon, c.elat, 1);
    EXPECT_TRUE(same_bits(r.a, fill));
    EXPECT_TRUE(same_bits(r.b, fill));
    EXPECT_EQ(r.nvalid, 0);
    EXPECT_EQ(r.rc, points::untouched);  // an unconverted point keeps its rotation entries
    EXPECT_EQ(r.rs, points::untouched);
  }
}

TEST(gdswiz03, apex_inside_a_taller_grid) {
  // The Verification grid with 2300 rows reaches its apex at about (196.98, 2248.05): the north
  // pole then has an image, the apex itself, on the orientation meridian's column.
  const griddesc g = with(verification_grid(), {{3, 2300}});
  const one apex = to_grid(gdswiz03, g, 263.0f, 90.0f, 1);
  ASSERT_EQ(apex.nvalid, 1);
  EXPECT_NEAR(apex.a, 196.98, 0.005);
  EXPECT_NEAR(apex.b, 2248.05, 0.005);
  // Every point of the orientation meridian lies on the apex's column, to the bit.
  EXPECT_TRUE(same_bits(apex.a, to_grid(gdswiz03, g, 263.0f, 40.0f).a));
  // Back to the earth: within D / 1000 (3.1 grid lengths) of the apex a point is the pole itself.
  struct Case { const char* why; float dy; bool pole; };
  const Case cases[] = {
      {"the apex", 0, true},
      {"3 grid lengths (12 km) south of it", -3, true},
      {"3.2 grid lengths (12.8 km) south of it", -3.2f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const one r = to_earth(gdswiz03, g, apex.a, apex.b + c.dy);
    ASSERT_EQ(r.nvalid, 1);
    if (c.pole) {
      EXPECT_TRUE(same_bits(r.a, 0.0f));
      EXPECT_TRUE(same_bits(r.b, 90.0f));
    } else {
      EXPECT_NEAR(r.a, 263.0, 1e-3);  // on the meridian, just short of the pole
      EXPECT_LT(r.b, 90.0f);
      EXPECT_GT(r.b, 89.8f);
    }
  }
}

TEST(gdswiz03, rotation_values) {
  const griddesc g = verification_grid();  // word 6 = 8: rotation flag set
  const one corner = to_earth(gdswiz03, g, 1, 1, 1);
  EXPECT_NEAR(corner.rc, 0.99622, 5e-6);
  EXPECT_NEAR(corner.rs, -0.08689, 5e-6);
  const one meridian = to_grid(gdswiz03, g, 263.0f, 40.0f, 1);
  EXPECT_TRUE(same_bits(meridian.rc, 1.0f));
  EXPECT_TRUE(same_bits(meridian.rs, 0.0f));
  struct Case { const char* why; std::int32_t word6; };
  const Case neutral[] = {
      {"flag word without the bit of value 8", 0},
      {"other bits only", 7 + 16},
      {"negative word gives flag -1, which is not 1", -8},
  };
  for (const Case& c : neutral) {
    SCOPED_TRACE(c.why);
    const one r = to_earth(gdswiz03, with(g, {{6, c.word6}}), 1, 1, 1);
    EXPECT_TRUE(same_bits(r.rc, 1.0f));
    EXPECT_TRUE(same_bits(r.rs, 0.0f));
  }
  // rot_flag other than 1 writes no rotation at all.
  const one off = to_earth(gdswiz03, g, 1, 1, 2);
  EXPECT_EQ(off.rc, points::untouched);
}

TEST(gdswiz03, tangent_cone) {
  // Equal standard latitudes: n = sin 25. At 10 degrees east of the orientation meridian the
  // rotation sine is sin(10 n).
  const griddesc g = with(verification_grid(), {{12, 25000}, {13, 25000}});
  const one first = to_earth(gdswiz03, g, 1, 1);
  EXPECT_NEAR(first.a, 255.010, 5e-4);
  EXPECT_NEAR(first.b, 28.760, 5e-4);
  const one r = to_grid(gdswiz03, g, 273.0f, 30.0f, 1);
  EXPECT_EQ(r.nvalid, 1);
  EXPECT_NEAR(r.rs, std::sin(10 * std::sin(25 * M_PI / 180) * M_PI / 180), 1e-6);
}

TEST(gdswiz03, first_point_at_the_apex) {
  struct Case { const char* why; std::int32_t word4, word10, lat_a, lat_b; float elat; };
  const Case cases[] = {
      {"north apex on grid point (1, 1)", 90000, 0, 32000, 45000, 90.0f},
      {"south apex on grid point (1, 1)", -90000, 128, -32000, -45000, -90.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const griddesc g = with(verification_grid(),
                            {{4, c.word4}, {10, c.word10}, {12, c.lat_a}, {13, c.lat_b}});
    const one r = to_earth(gdswiz03, g, 1, 1, 1);
    EXPECT_TRUE(same_bits(r.a, 0.0f));
    EXPECT_TRUE(same_bits(r.b, c.elat));
    EXPECT_EQ(r.nvalid, 1);
    // Its rotation is taken at longitude 0, 97 degrees east of the orientation meridian.
    EXPECT_NEAR(r.rs, std::sin(97 * 0.6238595 * M_PI / 180), 1e-5);
  }
}

TEST(gdswiz03, valid_range_bounds) {
  const bound cases[] = {
      {"column 0 is inside", 0, 1, true},
      {"column Nx + 1 is inside", 503, 1, true},
      {"row 0 is inside", 1, 0, true},
      {"row Ny + 1 is inside", 1, 544, true},
      {"a thousandth before column 0", -0.001f, 1, false},
      {"a thousandth past column Nx + 1", 503.001f, 1, false},
      {"a thousandth before row 0", 1, -0.001f, false},
      {"a thousandth past row Ny + 1", 1, 544.001f, false},
      {"NaN column", NAN, 1, false},
      {"infinite row", 1, INFINITY, false},
  };
  for (const bound& c : cases) check_bound(gdswiz03, verification_grid(), c, 20, 50);
}

TEST(gdswiz03, scanning_and_hemisphere_signs) {
  // Scanning flags only flip the signed grid lengths: a mirrored grid's point lies where the
  // mirror image says. With the x flag set columns run westward from the first point.
  const griddesc east = verification_grid();
  const griddesc west = with(east, {{11, 64 + 128}});
  const one e2 = to_earth(gdswiz03, east, 2, 1), w2 = to_earth(gdswiz03, west, 2, 1);
  EXPECT_GT(e2.a, 255.010f);
  EXPECT_LT(w2.a, 255.010f);
  const one w1 = to_earth(gdswiz03, west, 1, 1);
  EXPECT_NEAR(w1.a, 255.010, 5e-4);  // the first point stays where the block puts it
  // With the y flag clear rows run southward.
  const one s2 = to_earth(gdswiz03, with(east, {{11, 0}}), 1, 2);
  EXPECT_LT(s2.b, 28.760f);
  // A south-apex mirror of the grid: negate the latitudes, the corner converts to its mirror.
  const griddesc south =
      with(east, {{4, -28760}, {10, 128}, {11, 0}, {12, -32000}, {13, -45000}});
  const one sc = to_earth(gdswiz03, south, 1, 1);
  EXPECT_NEAR(sc.a, 255.010, 5e-4);
  EXPECT_NEAR(sc.b, -28.760, 5e-4);
  const one sback = to_grid(gdswiz03, south, sc.a, sc.b);
  EXPECT_NEAR(sback.a, 1, 1e-3);
  EXPECT_NEAR(sback.b, 1, 1e-3);
}

TEST(gdswiz03, other_modes_and_types) {
  const griddesc g = verification_grid();
  points p(3);
  p.gx = {1, 2, 3};
  p.gy = {1, 1, 1};
  p.call(gdswiz03, g, 2, 1);
  EXPECT_EQ(p.nvalid, 0);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(p.elon[n], points::untouched);  // mode 2 writes nothing
    EXPECT_EQ(p.elat[n], points::untouched);
    EXPECT_EQ(p.rc[n], points::untouched);
  }
  // A block of another type: fill in the arrays of the direction, nvalid untouched.
  struct Case { const char* why; int mode; bool earth_filled, grid_filled; };
  const Case cases[] = {
      {"grid to earth fills elon, elat", 1, true, false},
      {"earth to grid fills gx, gy", -1, false, true},
      {"mode 0 fills both pairs", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    points q(2);
    q.call(gdswiz03, with(g, {{1, 5}}), c.mode, 1);
    EXPECT_EQ(q.nvalid, -7);
    for (int n = 0; n < 2; ++n) {
      EXPECT_EQ(testkit::bits(q.elon[n]) == testkit::bits(fill), c.earth_filled);
      EXPECT_EQ(testkit::bits(q.gy[n]) == testkit::bits(fill), c.grid_filled);
      EXPECT_EQ(q.rc[n], points::untouched);
    }
  }
}

TEST(gdswiz03, blocks_without_a_finite_setup_convert_nothing) {
  const griddesc v = verification_grid();
  struct Case { const char* why; griddesc g; };
  const Case cases[] = {
      {"zero x grid length", with(v, {{8, 0}})},
      {"zero y grid length", with(v, {{9, 0}})},
      {"secant cone with a standard latitude at the pole", with(v, {{13, 90000}})},
      {"tangent cone on the equator: n = 0", with(v, {{12, 0}, {13, 0}})},
      {"first point at the pole opposite the apex", with(v, {{4, -90000}})},
      {"first point past that pole", with(v, {{4, -91000}})},
      {"extreme words", with(v, {{2, INT_MAX}, {4, INT_MIN}, {7, INT_MAX}, {8, INT_MIN},
                                 {12, INT_MIN}, {13, INT_MAX}})},
  };
  points in(3);
  in.gx = {1, 251, 0};
  in.gy = {1, 272, 0};
  in.elon = {255.01f, 265.5f, 0};
  in.elat = {28.76f, 38.8f, -89.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    check_converts_nothing(gdswiz03, c.g, in);
  }
}

TEST(gdswiz03, single_column_and_row) {
  // One column and one row is still a grid: its point and the ring around it convert.
  const griddesc g = with(verification_grid(), {{2, 1}, {3, 1}});
  points p(3);
  p.gx = {1, 2, 2.001f};
  p.gy = {1, 0, 0};
  p.call(gdswiz03, g, 1);
  EXPECT_EQ(p.nvalid, 2);
  EXPECT_NEAR(p.elon[0], 255.010, 5e-4);
  EXPECT_TRUE(same_bits(p.elon[2], fill));
}

}  // namespace
