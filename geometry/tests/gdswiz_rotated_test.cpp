// gdswiz_rotated_test.cpp: the rotated latitude-longitude grids, plain (type 202) and staggered
// (201, 203): corners, centre rounding, scanning directions, stagger phase, range limits on the
// frame, the rotation values, the poles, round trips, the enumeration through gdswiz, and blocks
// whose set-up has no finite result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gdswiz.hpp"
#include "rotated.hpp"
#include "transform_call.hpp"

namespace {

using namespace tcall;

constexpr double deg = 6e-6;  // references to 5 decimals: the float result, rounded


TEST(gdswizca, corners_centre_and_range) {
  const expect to_earth[] = {
      {"the centre of the rotation", 51, 41, true, 260, 50},
      {"first point keeps its earth position", 1, 1, true, 233.86601, 25.63000},
      {"last column of the first row, mirrored about the centre meridian", 101, 1, true,
       286.13400, 25.63000},
      {"last point", 101, 81, true, 314.29416, 60.72088},
      {"beyond column nx + 1", 102.0001f, 1, false, 0, 0},
      {"below row 0", 1, -0.0001f, false, 0, 0},
  };
  for (const expect& c : to_earth) check(gdswizca, rot202(), 1, c, deg);
  // The corners of the range, against the same rotation worked in double precision: a few float
  // steps apart.
  const expect corners[] = {
      {"column and row 0 are inside", 0, 0, true, 233.58211, 24.99425},
      {"column nx + 1, row ny + 1 are inside", 102, 82, true, 315.69226, 60.77888},
  };
  for (const expect& c : corners) check(gdswizca, rot202(), 1, c, 1e-4);
  const expect to_grid[] = {
      {"the centre back to its frame point", 260, 50, true, 51, 41},
      {"a point on the far side of the earth", 80, -50, false, 0, 0},
      {"the north pole lies in frame row 121", 260, 90, false, 0, 0},
      {"latitude beyond the pole", 260, 90.001f, false, 0, 0},
      {"longitude beyond a full turn", 360.001f, 50, false, 0, 0},
  };
  for (const expect& c : to_grid) check(gdswizca, rot202(), -1, c, 1e-4);
}

TEST(gdswizca, centre_and_scanning) {
  // A first point whose nominal centre lies near 49.6 N 259.7 E: the centre is rounded to
  // 50 N 260 E and the spacings derived anew, so the first point keeps its position.
  const griddesc rounded = rot202(25271, 233650);
  check(gdswizca, rounded, 1, {"first point, rounded centre", 1, 1, true, 233.65001, 25.27100},
        deg);
  check(gdswizca, rounded, 1, {"the rounded centre", 51, 41, true, 260, 50}, deg);
  // y scanning flag clear: rows run toward negative rotated latitude, row 1 north of the centre.
  const griddesc south = rot202(60721, 205706, 0);
  check(gdswizca, south, 1, {"row 1 north of the centre", 1, 1, true, 205.70601, 60.72101}, deg);
  check(gdswizca, south, 1, {"row 81 south of it", 1, 81, true, 233.86617, 25.63001}, deg);
  // x scanning flag set: columns run toward negative rotated longitude, column 1 east.
  const griddesc west = rot202(25630, 286134, 192);
  check(gdswizca, west, 1, {"column 1 east of the centre", 1, 1, true, 286.13400, 25.63000}, deg);
  check(gdswizca, west, 1, {"column 101 west of it", 101, 1, true, 233.86598, 25.63000}, deg);
  check(gdswizca, west, -1, {"the centre back", 260, 50, true, 51, 41}, 1e-4);
  check(gdswizca, west, -1, {"column 101 back", 233.86598f, 25.63f, true, 101, 1}, 1e-3);
}

// Grid -> earth of one point with its rotation values.
struct turn {
  const char* why;
  float gx, gy;
  double rc, rs;
};

void check_rotation(transform t, const griddesc& g, const turn& c) {
  SCOPED_TRACE(c.why);
  const point p = one(t, g, 1, c.gx, c.gy);
  ASSERT_EQ(p.nvalid, 1);
  EXPECT_NEAR(p.rc, c.rc, 6e-6);  // references to 5 decimals
  EXPECT_NEAR(p.rs, c.rs, 6e-6);
  // Earth -> grid at the same place gives the same rotation, up to the round trip.
  const point back = one(t, g, -1, p.a, p.b);
  ASSERT_EQ(back.nvalid, 1);
  EXPECT_NEAR(back.rc, c.rc, 1e-5);
  EXPECT_NEAR(back.rs, c.rs, 1e-5);
}

TEST(gdswizca, rotation_values) {
  const turn cases[] = {
      {"on the centre meridian the axes agree", 51, 41, 1, 0},
      {"west of the centre the earth's axes are turned one way", 1, 1, 0.93331, -0.35908},
      {"east of it the other way", 101, 1, 0.93331, 0.35908},
  };
  for (const turn& c : cases) check_rotation(gdswizca, rot202(), c);
  EXPECT_EQ(one(gdswizca, rot202(), 1, 51, 41).rs, 0.0f);  // exactly, not nearly

  // Word 6 without the value-8 flag, or with flag -1: the neutral pair at every valid point.
  for (std::int32_t w6 : {0, 7, -8}) {
    SCOPED_TRACE(w6);
    const point p = one(gdswizca, rot202(25630, 233866, 64, w6), 1, 1, 1);
    EXPECT_TRUE(same_bits(p.rc, 1.0f));
    EXPECT_TRUE(same_bits(p.rs, 0.0f));
    const point q = one(gdswizca, rot202(25630, 233866, 64, w6), -1, 233.86601f, 25.63f);
    EXPECT_TRUE(same_bits(q.rc, 1.0f));
    EXPECT_TRUE(same_bits(q.rs, 0.0f));
  }
  // Points outside keep their rotation entries; mode 2 writes nothing.
  check(gdswizca, rot202(), 1, {"outside: entries untouched", 200, 1, false, 0, 0}, 0);
  const point p = one(gdswizca, rot202(), 2, 1, 1);
  EXPECT_EQ(p.nvalid, 0);
  for (float v : {p.a, p.b, p.rc, p.rs}) EXPECT_TRUE(same_bits(v, untouched));
}

TEST(rotated, frame_set_up) {
  // What the set-up derives from a block, at the precision the references carry: the centre,
  // the spacings (the nominal 0.5 degrees become what the first point asks for; NaN where no
  // reference is given), the centre's frame point and the range. nx is 2 m - 1 for type 203.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* why;
    griddesc g;
    bool given_centre;        // type 203: centre from the block; else found and rounded
    float latc, lonc;         // centre, degrees
    double dlon, dlat, prec;  // spacings and their precision
    float cx, cy, xmax, ymax;
  };
  const Case cases[] = {
      {"centre 50 N 260 E", rot202(), false, 50, 260, 0.5000007, 0.4999965, 5e-8, 51, 41, 102,
       82},
      {"nominal centre near 49.6 N 259.7 E, rounded", rot202(25271, 233650), false, 50, 260,
       0.50663, 0.50661, 5e-6, 51, 41, 102, 82},
      {"y scanning flag clear: row 1 north of the centre", rot202(60721, 205706, 0), false, 50,
       260, nan, -0.4999976, 5e-8, 51, 41, 102, 82},
      {"x scanning flag set: column 1 east of the centre", rot202(25630, 286134, 192), false, 50,
       260, -0.5000010, nan, 5e-8, 51, 41, 102, 82},
      // The block's words times the float 0.001: 50000 gives 50.000004.
      {"type 203, centre given on whole degrees", rot203(), true, 50000 * 0.001f,
       260000 * 0.001f, 0.5000007, 0.4999965, 5e-8, 51, 41, 102, 82},
      {"type 203, centre off whole degrees, used as it stands", rot203(64, 49600, 259700), true,
       49600 * 0.001f, 259700 * 0.001f, 0.493411, 0.493327, 5e-7, 51, 41, 102, 82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const geo::frame f = c.given_centre ? geo::centre_frame(c.g, 2 * c.g.word(2) - 1, c.g.word(3))
                                        : geo::nominal_frame(c.g, c.g.word(7), c.g.word(8));
    ASSERT_TRUE(f.ok);
    // The centre's sine is that of its degrees, to the bit; its longitude is as said.
    EXPECT_TRUE(same_bits(f.sinc, float(std::sin(double(c.latc) / 57.2957763671875))));
    EXPECT_TRUE(same_bits(f.lonc, c.lonc));
    if (!std::isnan(c.dlon)) {
      EXPECT_NEAR(f.dlon, c.dlon, c.prec);
    }
    if (!std::isnan(c.dlat)) {
      EXPECT_NEAR(f.dlat, c.dlat, c.prec);
    }
    EXPECT_EQ(f.cx, c.cx);
    EXPECT_EQ(f.cy, c.cy);
    EXPECT_EQ(f.xmax, c.xmax);
    EXPECT_EQ(f.ymax, c.ymax);
  }
}

TEST(gdswizc9, the_frame_of_type_202) {
  // Type 201 on m = 51 uses the 101 x 81 frame of type 202 with the same words: grid point
  // (gx, gy) converts to the bits of frame point x = (gx - s) + gy, y = p + (gy - (gx - s)),
  // with s = 41 for phase 0 and s = 40, p = 1 for phase 1; and fill where the frame point lies
  // outside the frame's range 0..102, 0..82.
  struct Case { const char* why; std::int32_t scan; float gx, gy, x, y; };
  const Case cases[] = {
      {"first point", 64, 41, 1, 1, 1},
      {"centre", 64, 46, 46, 51, 41},
      {"last point", 64, 51, 91, 101, 81},
      {"a point the grid does not store", 64, 45.5f, 45.5f, 50, 41},
      {"grid (0, 0) is frame (-41, 41), outside", 64, 0, 0, -41, 41},
      {"frame corner (0, 0): the range is closed", 64, 41, 0, 0, 0},
      {"frame corner (102, 82): the range is closed", 64, 51, 92, 102, 82},
      {"just beyond frame column 102", 64, 51.00005f, 92.00005f, 102.0001f, 82},
      {"phase 1: the first grid point is frame (2, 1)", 320, 41, 1, 2, 1},
      {"phase 1: a point of the middle", 320, 50, 40, 50, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const point a = one(gdswizc9, rot201(c.scan), 1, c.gx, c.gy);
    const point b = one(gdswizca, rot202(25630, 233866, c.scan), 1, c.x, c.y);
    EXPECT_EQ(a.nvalid, b.nvalid);
    EXPECT_TRUE(same_bits(a.a, b.a));
    EXPECT_TRUE(same_bits(a.b, b.b));
    EXPECT_TRUE(same_bits(a.rc, b.rc));
    EXPECT_TRUE(same_bits(a.rs, b.rs));
  }
  EXPECT_EQ(one(gdswizca, rot202(), 1, 102, 82).nvalid, 1);
  EXPECT_EQ(one(gdswizca, rot202(), 1, 102.0001f, 82).nvalid, 0);
}

TEST(rotated, other_modes_write_nothing) {
  struct Case { const char* why; transform t; griddesc g; };
  const Case cases[] = {
      {"type 201", gdswizc9, rot201()},
      {"type 202", gdswizca, rot202()},
      {"type 203", gdswizcb, rot203()},
  };
  for (const Case& c : cases) {
    for (int mode : {2, -2, 7}) {
      SCOPED_TRACE(::testing::Message() << c.why << ", mode " << mode);
      float gx[] = {41, 46}, gy[] = {1, 46}, elon[] = {240, 260}, elat[] = {30, 50};
      float rc[] = {untouched, untouched}, rs[] = {untouched, untouched};
      int nvalid = -1;
      c.t(c.g, mode, 2, fill, gx, gy, elon, elat, nvalid, 1, rc, rs);
      EXPECT_EQ(nvalid, 0);
      const float want[][2] = {{41, 46}, {1, 46}, {240, 260}, {30, 50}, {untouched, untouched},
                               {untouched, untouched}};
      const float* got[] = {gx, gy, elon, elat, rc, rs};
      for (int k = 0; k < 6; ++k)
        for (int n = 0; n < 2; ++n) EXPECT_TRUE(same_bits(got[k][n], want[k][n])) << k << n;
    }
  }
}

TEST(gdswizc9, stagger_to_frame) {
  const expect phase0[] = {
      {"grid (41, 1) is frame (1, 1), the first point", 41, 1, true, 233.86601, 25.63000},
      {"grid (46, 46) is frame (51, 41), the centre", 46, 46, true, 260, 50},
      {"grid (91, 51) is frame (101, 1)", 91, 51, true, 286.13400, 25.63000},
      {"grid (1, 41) is frame (1, 81)", 1, 41, true, 205.70586, 60.72088},
      {"a point of the other parity, frame (50, 41)", 45.5f, 45.5f, true, 259.22192, 49.99740},
      {"grid (91, 41) is frame (91, -9): the range is the frame's", 91, 41, false, 0, 0},
      {"grid (0, 0) is frame (-41, 41)", 0, 0, false, 0, 0},
  };
  for (const expect& c : phase0) check(gdswizc9, rot201(), 1, c, deg);
  const expect back[] = {
      {"the centre", 260, 50, true, 46, 46},
      {"a frame point the grid does not store lands on halves", 259.22192f, 49.9974f, true,
       45.5, 45.5},
  };
  for (const expect& c : back) check(gdswizc9, rot201(), -1, c, 1e-3);
  // Stagger phase 1 (word 11 = 320): s = 40, grid (41, 1) is frame (2, 1).
  check(gdswizc9, rot201(320), 1, {"phase 1 shifts the first point a column", 41, 1, true,
        234.35333, 25.79725}, deg);
  check(gdswizc9, rot201(320), -1, {"phase 1: the centre is off the grid's points", 260, 50,
        true, 45.5, 45.5}, 1e-3);
  check_rotation(gdswizc9, rot201(), {"rotation at the first point", 41, 1, 0.93331, -0.35908});
  check_rotation(gdswizc9, rot201(), {"rotation at the centre", 46, 46, 1, 0});
}

TEST(gdswizcb, centre_from_the_block) {
  const expect to_earth[] = {
      {"grid (41, 1), the first point", 41, 1, true, 233.86601, 25.63000},
      {"grid (46, 46), the centre", 46, 46, true, 260, 50},
      {"grid (91, 51), the end of row 1", 91, 51, true, 286.13400, 25.63000},
      {"grid (1, 41), the start of row 81", 1, 41, true, 205.70586, 60.72088},
      {"row 2 holds columns 2 to 102: its last point is frame (102, 2)", 91, 52, true,
       286.82245, 25.92514},
      {"a frame point the grid does not store", 45.5f, 45.5f, true, 259.22192, 49.99740},
      {"frame column 103 is beyond the range", 92, 52, false, 0, 0},
  };
  for (const expect& c : to_earth) check(gdswizcb, rot203(), 1, c, deg);
  const expect to_grid[] = {
      {"the centre", 260, 50, true, 46, 46},
      {"the first point", 233.86601f, 25.63f, true, 41, 1},
  };
  for (const expect& c : to_grid) check(gdswizcb, rot203(), -1, c, 1e-3);
  // A centre off whole degrees is used as it stands.
  const griddesc off = rot203(64, 49600, 259700);
  check(gdswizcb, off, 1, {"unrounded centre", 46, 46, true, 259.70001, 49.60001}, deg);
  check(gdswizcb, off, 1, {"first point unmoved", 41, 1, true, 233.86601, 25.63000}, deg);
  check_rotation(gdswizcb, rot203(), {"rotation at the first point", 41, 1, 0.93331, -0.35908});
}

TEST(gdswizcb, scanning_flags) {
  // The y scanning flag plays no part: word 11 = 0 gives the same bits as 64.
  const float pts[][2] = {{41, 1}, {46, 46}, {91, 52}, {1, 41}, {45.5f, 45.5f}};
  for (const auto& q : pts) {
    const point a = one(gdswizcb, rot203(64), 1, q[0], q[1]);
    const point b = one(gdswizcb, rot203(0), 1, q[0], q[1]);
    EXPECT_TRUE(same_bits(a.a, b.a));
    EXPECT_TRUE(same_bits(a.b, b.b));
    EXPECT_TRUE(same_bits(a.rc, b.rc));
    EXPECT_TRUE(same_bits(a.rs, b.rs));
  }
  // The x scanning flag against a first point west of the centre: grid -> earth mirrors every
  // longitude about the centre meridian, earth -> grid does not.
  check(gdswizcb, rot203(192), 1, {"first point mirrored east", 41, 1, true, 286.13400, 25.63},
        deg);
  check(gdswizcb, rot203(192), 1, {"end of row 1 mirrored west", 91, 51, true, 233.86601, 25.63},
        deg);
  check(gdswizcb, rot203(192), -1, {"earth -> grid unmirrored", 233.86601f, 25.63f, true, 41, 1},
        1e-3);
}

TEST(rotated, round_trips) {
  check_round_trips(gdswizca, rot202(),
                    {{1, 1}, {101, 81}, {37.3f, 12.9f}, {0.5f, 81.5f}, {77, 41}}, 2e-3);
  check_round_trips(gdswizca, rot202(25630, 286134, 192), {{1, 1}, {60.5f, 70.25f}, {101, 81}},
                    2e-3);  // columns westward
  check_round_trips(gdswizc9, rot201(), {{41, 1}, {1, 41}, {91, 51}, {60, 30}, {45.5f, 45.5f}},
                    2e-3);
  check_round_trips(gdswizc9, rot201(320), {{41, 1}, {50, 40}}, 2e-3);  // phase 1
  check_round_trips(gdswizcb, rot203(), {{41, 1}, {91, 52}, {20.25f, 30.75f}}, 2e-3);
}

TEST(rotated, earth_poles_on_the_frame) {
  // Centre 0 N 0 E, first point 45 S 350 E, 5 x 3 frame: 5 degrees by 45 degrees, so frame row 4
  // (grid point (1.5, 3.5)) is the north pole and row 0 (grid point (3.5, 1.5)) the south pole.
  const griddesc g = block({{1, 203}, {2, 3}, {3, 3}, {4, -45000}, {5, 350000}, {6, 8}});
  struct Case { const char* why; float gx, gy; double lat; };
  const Case cases[] = {
      {"north pole: longitude 0", 1.5f, 3.5f, 90},
      {"south pole: longitude 0", 3.5f, 1.5f, -90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const point p = one(gdswizcb, g, 1, c.gx, c.gy);
    ASSERT_EQ(p.nvalid, 1);  // a pole is a valid point
    EXPECT_TRUE(same_bits(p.a, 0.0f));
    EXPECT_EQ(p.b, c.lat);
    // The rotated pole as well: the axes flip on the centre's side of the rotated equator.
    EXPECT_EQ(p.rc, -1.0f);
    EXPECT_EQ(p.rs, 0.0f);
    const point back = one(gdswizcb, g, -1, 0, float(c.lat));
    ASSERT_EQ(back.nvalid, 1);
    EXPECT_NEAR(back.a, c.gx, 1e-5);
    EXPECT_NEAR(back.b, c.gy, 1e-5);
    EXPECT_EQ(back.rc, -1.0f);
    EXPECT_EQ(back.rs, 0.0f);
  }
}

TEST(rotated, enumeration) {
  // Element k of the enumeration (0-based) is the point stored there; k = 0 is the first point.
  struct Case { const char* why; griddesc g; int count, k; double lon, lat; };
  const Case cases[] = {
      {"type 201: 51 points in odd rows, 50 in even ones; the 51st ends row 1", rot201(),
       51 * 81 - 40, 50, 286.13400, 25.63000},
      {"type 202: every frame point; the 101st ends row 1", rot202(), 101 * 81, 100, 286.13400,
       25.63000},
      {"type 203: 51 points in every row; row 2 ends at frame column 102", rot203(), 51 * 81, 101,
       286.82245, 25.92514},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int npoints = c.count + 2;
    std::vector<float> gx(npoints), gy(npoints), elon(npoints), elat(npoints), rc(npoints),
        rs(npoints);
    int nvalid = -1;
    gdswiz(c.g, 0, npoints, fill, gx.data(), gy.data(), elon.data(), elat.data(), nvalid, 1,
           rc.data(), rs.data());
    EXPECT_EQ(nvalid, c.count);  // every point of the grid converts
    for (int n = c.count; n < npoints; ++n) {
      EXPECT_TRUE(same_bits(elon[n], fill));
      EXPECT_TRUE(same_bits(elat[n], fill));
    }
    EXPECT_NEAR(elon[0], 233.86601, deg);
    EXPECT_NEAR(elat[0], 25.63, deg);
    EXPECT_NEAR(elon[c.k], c.lon, deg);
    EXPECT_NEAR(elat[c.k], c.lat, deg);
  }
}

TEST(rotated, blocks_without_a_finite_setup) {
  struct Case { const char* why; transform t; griddesc g; };
  const Case cases[] = {
      {"202 with two columns: zero divisor in the column spacing", gdswizca,
       block({{1, 202}, {4, 25630}, {5, 233866}, {7, 2}, {8, 81}, {9, 500}, {10, 500}})},
      {"202 with one row", gdswizca,
       block({{1, 202}, {4, 25630}, {5, 233866}, {7, 101}, {8, 1}, {9, 500}, {10, 500}})},
      {"202 with no rows or columns at all", gdswizca, block({{1, 202}, {4, 25630}})},
      {"202 with its first point at the north pole", gdswizca,
       block({{1, 202}, {4, 90000}, {5, 233866}, {7, 101}, {8, 81}, {9, 500}, {10, 500}})},
      {"202 with nominal spacings that wrap past the far side", gdswizca,
       block({{1, 202}, {4, 25630}, {5, 233866}, {7, 101}, {8, 81}, {9, 9000}, {10, 9000}})},
      {"201 with m = 1: one column", gdswizc9,
       block({{1, 201}, {4, 25630}, {5, 233866}, {7, 1}, {8, 81}, {9, 500}, {10, 500}})},
      {"201 with two rows", gdswizc9,
       block({{1, 201}, {4, 25630}, {5, 233866}, {7, 51}, {8, 2}, {9, 500}, {10, 500}})},
      {"203 with m = 1", gdswizcb,
       block({{1, 203}, {2, 1}, {3, 81}, {4, 25630}, {5, 233866}, {7, 50000}, {8, 260000}})},
      {"203 with two rows", gdswizcb,
       block({{1, 203}, {2, 51}, {3, 2}, {4, 25630}, {5, 233866}, {7, 50000}, {8, 260000}})},
      {"203 with its first point at the rotated pole", gdswizcb,
       block({{1, 203}, {2, 51}, {3, 81}, {4, 90000}, {5, 0}, {7, 0}, {8, 0}})},
      {"203 with its first point on the centre: no rotated longitude to divide", gdswizcb,
       block({{1, 203}, {2, 51}, {3, 81}, {4, 50000}, {5, 260000}, {7, 50000}, {8, 260000}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    check(c.t, c.g, 1, {"grid to earth", 1, 1, false, 0, 0}, 0);
    check(c.t, c.g, 1, {"grid to earth", 2, 2, false, 0, 0}, 0);
    check(c.t, c.g, -1, {"earth to grid", 240, 30, false, 0, 0}, 0);
  }
}

TEST(rotated, extreme_blocks) {
  // Frame sizes at the ends of the integer range (2 m - 1 and the bounds are worked out without
  // overflow) and a first point beside the rotated pole: whatever the set-up gives, a point gets
  // a position on the sphere or fill, never a non-number.
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  const std::int32_t small = std::numeric_limits<std::int32_t>::min();
  struct Case { const char* why; transform t; griddesc g; };
  const Case cases[] = {
      {"201 with the largest m", gdswizc9,
       block({{1, 201}, {4, 25630}, {5, 233866}, {7, big}, {8, big}, {9, 500}, {10, 500},
              {11, 64}})},
      {"201 with the smallest m and rows", gdswizc9,
       block({{1, 201}, {4, 25630}, {5, 233866}, {7, small}, {8, small}, {9, 500}, {10, 500}})},
      {"203 with the largest m and a negative word 11", gdswizcb,
       block({{1, 203}, {2, big}, {3, big}, {4, 25630}, {5, 233866}, {7, 50000}, {8, 260000},
              {11, -320}})},
      {"202 with the largest sizes", gdswizca,
       block({{1, 202}, {4, 25630}, {5, 233866}, {7, big}, {8, big}, {9, 500}, {10, 500}})},
      // Nominally the first point sits on the rotated pole; in float it lands just beside it
      // and the set-up gives a finite, strongly squeezed frame.
      {"202 whose nominal first row is the rotated pole", gdswizca,
       block({{1, 202}, {4, 25630}, {5, 233866}, {7, 101}, {8, 3}, {9, 500}, {10, 90000},
              {11, 64}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (float v : {1.0f, 1e6f, 1e9f}) {
      const point p = one(c.t, c.g, 1, v, v);
      if (p.nvalid == 1) {
        EXPECT_TRUE(p.a >= 0 && p.a <= 360) << p.a;
        EXPECT_TRUE(p.b >= -90 && p.b <= 90) << p.b;
      } else {
        EXPECT_EQ(p.nvalid, 0);
        EXPECT_TRUE(same_bits(p.a, fill));
      }
      const point q = one(c.t, c.g, -1, 240, 30);
      EXPECT_TRUE(q.nvalid == 1 ? std::isfinite(q.a) && std::isfinite(q.b)
                                : same_bits(q.a, fill) && q.nvalid == 0);
    }
  }
}

TEST(rotated, refuse_each_others_blocks) {
  // The three rotated types read much the same words: each refuses the others' blocks.
  struct Case { const char* why; transform t; griddesc g; };
  const Case cases[] = {
      {"202 given a 201 block", gdswizca, rot201()},
      {"201 given a 202 block", gdswizc9, rot202()},
      {"201 given a 203 block", gdswizc9, rot203()},
      {"203 given a 201 block", gdswizcb, rot201()},
      {"203 given type 4", gdswizcb, block({{1, 4}, {2, 51}, {3, 81}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    check_refuses(c.t, c.g);
  }
}

}  // namespace
