// gdswiz_test.cpp: the dispatcher: the listing of grid points in mode 0 (storage order,
// staggered types, capacity), the unsupported-type rule, and dispatch to each type's transform.
#include "gdswiz.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "geotest.hpp"

namespace {

using namespace geotest;

// A 3 x 2 polar stereographic grid: every point converts.
griddesc small(std::int32_t word11) {
  // Overrides word 2 (3 columns) and word 3 (2 rows) of the observation grid and sets word 11. In
  // the cases below, 64 lists x fastest and 96 (64 plus 32) lists y fastest.
  return with(observation_grid(), {{2, 3}, {3, 2}, {11, word11}});
}

// Mode 0 writes every grid point into gx, gy in storage order. Each array is sized to exactly the
// expected count, so a listing that is too long or too short would not fit these arrays.
TEST(gdswiz, enumeration_order) {
  struct Case {
    const char* why;
    griddesc g;
    std::vector<float> gx, gy;
  };
  // The staggered types carry their phase as 256 added to word 11. Their expected coordinates are
  // the exact sequences the dispatcher must produce, bit for bit; the counts 8, 7 and 6 follow
  // from frame size and phase.
  const Case cases[] = {
      {"x fastest: rows one after another", small(64), {1, 2, 3, 1, 2, 3}, {1, 1, 1, 2, 2, 2}},
      {"flag 32: y fastest, columns one after another", small(96), {1, 1, 2, 2, 3, 3},
       {1, 2, 1, 2, 1, 2}},
      {"negative scanning word: flag 32 of -1 also counts as set", small(-32),
       {1, 1, 2, 2, 3, 3}, {1, 2, 1, 2, 1, 2}},
      {"type 201, 3 x 3 frame, phase 0: 8 points from (2, 1), s = 2",
       with(griddesc{}, {{1, 201}, {7, 3}, {8, 3}, {11, 64}}),
       {2, 3, 4, 2, 3, 1, 2, 3}, {1, 2, 3, 2, 3, 2, 3, 4}},
      {"type 201 with phase 1: 7 points, s = 1",
       with(griddesc{}, {{1, 201}, {7, 3}, {8, 3}, {11, 64 + 256}}),
       {2, 3, 1, 2, 3, 1, 2}, {1, 2, 1, 2, 3, 2, 3}},
      {"type 203, 3 x 2, phase 0: every other frame point, s = 1",
       with(griddesc{}, {{1, 203}, {2, 3}, {3, 2}, {11, 64}}),
       {1, 2, 3, 1, 2, 3}, {1, 2, 3, 2, 3, 4}},
      {"type 202 takes its extent from words 7 and 8",
       with(griddesc{}, {{1, 202}, {2, 9}, {3, 9}, {7, 2}, {8, 2}, {11, 64}}),
       {1, 2, 1, 2}, {1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A capacity equal to the expected count is the exact-fit case, which enumeration_capacity
    // shows is listed in full.
    points p(int(c.gx.size()));
    // The rotation flag defaults to 0, so only the listing and the conversion are exercised here.
    p.call(gdswiz, c.g, 0);
    for (std::size_t n = 0; n < c.gx.size(); ++n) {
      SCOPED_TRACE(n);
      // Bits are compared rather than values, so a -0 or a NaN would not pass as equal.
      EXPECT_TRUE(same_bits(p.gx[n], c.gx[n]));
      EXPECT_TRUE(same_bits(p.gy[n], c.gy[n]));
    }
  }
}

// The 3 x 2 grid has 6 points. A capacity of 8 lists all six and fills the rest, while a capacity
// of 5 lists none and sets nvalid to 0.
TEST(gdswiz, enumeration_capacity) {
  struct Case { const char* why; int npoints; int nvalid; int listed; };
  const Case cases[] = {
      {"exact capacity: all six listed and converted", 6, 6, 6},
      {"two spare entries come back as fill in all four arrays", 8, 6, 6},
      {"one short: nothing listed, every entry fill, nvalid 0", 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    points p(c.npoints);
    p.call(gdswiz, small(64), 0);
    EXPECT_EQ(p.nvalid, c.nvalid);
    for (int n = 0; n < c.npoints; ++n) {
      SCOPED_TRACE(n);
      // Entries at or past the listed count, which means every entry when the capacity is short,
      // must hold fill.
      const bool listed = n < c.listed;
      // Fill differs from the untouched sentinel, so an entry the call never wrote fails this
      // check just as a wrong value would.
      EXPECT_EQ(testkit::bits(p.gx[n]) == testkit::bits(fill), !listed);
      EXPECT_EQ(testkit::bits(p.gy[n]) == testkit::bits(fill), !listed);
      EXPECT_EQ(testkit::bits(p.elon[n]) == testkit::bits(fill), !listed);
      EXPECT_EQ(testkit::bits(p.elat[n]) == testkit::bits(fill), !listed);
    }
  }
}

// Each case must leave the first four gx, gy at fill. The dispatcher rejects the point count
// instead of listing from a wrapped or nonpositive product.
TEST(gdswiz, enumeration_of_absurd_extents) {
  struct Case { const char* why; griddesc g; };
  const Case cases[] = {
      {"point count past 2^63: too many, not an overflow",
       with(small(64), {{1, 201}, {7, INT_MIN}, {8, INT_MIN}})},
      {"huge extents", with(small(64), {{2, INT_MAX}, {3, INT_MAX}})},
      {"negative extents multiply to a positive count",
       with(small(64), {{2, INT_MIN}, {3, -1}})},
      {"zero columns", with(small(64), {{2, 0}})},
      {"negative count", with(small(64), {{2, -3}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A capacity of 4 is smaller than any accepted huge count, and zero or negative counts list
    // nothing, so every case expects fill throughout.
    points p(4);
    p.call(gdswiz, c.g, 0);
    for (int n = 0; n < 4; ++n) {
      EXPECT_TRUE(same_bits(p.gx[n], fill));
      EXPECT_TRUE(same_bits(p.gy[n], fill));
    }
  }
  // Negative extents whose product fits list points by the same formulas, without a fault.
  points p(6);
  // Here -3 times -2 gives 6, which fits the capacity of 6, so points are listed. Only the first,
  // (1, 1), is checked.
  p.call(gdswiz, with(small(64), {{2, -3}, {3, -2}}), 0);
  EXPECT_TRUE(same_bits(p.gx[0], 1.0f));
  EXPECT_TRUE(same_bits(p.gy[0], 1.0f));
}

// For a type with no transform, only the output pair of the requested direction is set to fill.
// Mode 2 acts like 1 and -2 like -1. The input pair stays as written, nvalid stays at its -7
// start, and no rotation entry is written.
TEST(gdswiz, unsupported_types) {
  struct Case { const char* why; std::int32_t type; int mode; bool earth_filled, grid_filled; };
  const Case cases[] = {
      {"type 4 has no transform: grid to earth fills elon, elat only", 4, 1, true, false},
      {"earth to grid fills gx, gy only", 4, -1, false, true},
      {"mode 0 leaves all four at fill", 4, 0, true, true},
      {"a negative type", -1, 1, true, false},
      {"type 2", 2, -1, false, true},
      {"mode 2 on an unsupported type fills the earth pair", 204, 2, true, false},
      {"mode -2 fills the grid pair", 204, -2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    points p(3);
    // Passing rotation flag 1 makes the untouched rc, rs below show that rotation was skipped, not
    // merely not requested.
    p.call(gdswiz, with(small(64), {{1, c.type}}), c.mode, 1);
    EXPECT_EQ(p.nvalid, -7);  // not written
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(testkit::bits(p.elon[n]) == testkit::bits(fill), c.earth_filled);
      EXPECT_EQ(testkit::bits(p.elat[n]) == testkit::bits(fill), c.earth_filled);
      EXPECT_EQ(testkit::bits(p.gx[n]) == testkit::bits(fill), c.grid_filled);
      EXPECT_EQ(testkit::bits(p.gy[n]) == testkit::bits(fill), c.grid_filled);
      // An input pair not filled must still hold the sentinel, meaning the call neither converted
      // it nor cleared it.
      if (!c.earth_filled) {
        EXPECT_EQ(p.elon[n], points::untouched);
      }
      if (!c.grid_filled) {
        EXPECT_EQ(p.gx[n], points::untouched);
      }
      EXPECT_EQ(p.rc[n], points::untouched);
      EXPECT_EQ(p.rs[n], points::untouched);
    }
  }
}

TEST(gdswiz, dispatch_reaches_the_type_transform) {
  // Each type through the dispatcher and through its own transform, three points that convert
  // both ways: the same bits in every array, and the same count.
  struct Case {
    const char* why;
    griddesc g;
    points::transform t;
    std::vector<float> gx, gy, elon, elat;
  };
  // This is the shared base of the 201 to 203 cases. Types 201 and 202 add their extent in words 7
  // and 8, while 203 takes it from words 2 and 3.
  const griddesc rotated = with(griddesc{}, {{4, 25630}, {5, 233866}, {6, 8}, {9, 500},
                                             {10, 500}, {11, 64}});
  const Case cases[] = {
      {"type 0", with(griddesc{}, {{2, 71}, {3, 41}, {4, 20000}, {5, 230000}, {7, 60000},
                                   {8, 300000}, {11, 64}}),
       gdswiz00, {1, 7.5f, 70}, {1, 2.25f, 40}, {231, 265.3f, 299}, {21, 40.7f, 59}},
      {"type 1", with(griddesc{}, {{1, 1}, {2, 101}, {3, 81}, {4, -20000}, {5, 100000},
                                   {8, 150000}, {9, 20000}, {11, 64}, {13, 55000}}),
       gdswiz01, {1, 7.5f, 100}, {1, 2.25f, 80}, {101, 125.3f, 149}, {-19, 0.5f, 20}},
      {"type 3", verification_grid(), gdswiz03, {1, 7.5f, 300}, {1, 2.25f, 200},
       {260, 265, 270}, {35, 40, 38}},
      {"type 5", observation_grid(), gdswiz05, {1, 7.5f, 300}, {1, 2.25f, 200},
       {260, 265, 270}, {35, 40, 38}},
      {"type 201", with(rotated, {{1, 201}, {7, 51}, {8, 81}}), gdswizc9, {41, 45.5f, 60},
       {1, 45.5f, 30}, {240, 260, 280}, {30, 50, 45}},
      {"type 202", with(rotated, {{1, 202}, {7, 101}, {8, 81}}), gdswizca, {1, 7.5f, 100},
       {1, 2.25f, 80}, {240, 260, 280}, {30, 50, 45}},
      {"type 203", with(rotated, {{1, 203}, {2, 51}, {3, 81}, {7, 50000}, {8, 260000}}),
       gdswizcb, {41, 45.5f, 60}, {1, 45.5f, 30}, {240, 260, 280}, {30, 50, 45}},
  };
  for (const Case& c : cases) {
    // Each case runs in both directions. Both input pairs are preset, so whichever pair is the
    // output gets overwritten.
    for (int mode : {1, -1}) {
      SCOPED_TRACE(::testing::Message() << c.why << ", mode " << mode);
      points a(3), b(3);
      // Both point sets start from identical arrays, so any difference can only come from the
      // route taken.
      a.gx = b.gx = c.gx;
      a.gy = b.gy = c.gy;
      a.elon = b.elon = c.elon;
      a.elat = b.elat = c.elat;
      a.call(gdswiz, c.g, mode, 1);
      b.call(c.t, c.g, mode, 1);
      EXPECT_EQ(a.nvalid, 3);
      EXPECT_EQ(b.nvalid, 3);
      for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(same_bits(a.gx[n], b.gx[n]));
        EXPECT_TRUE(same_bits(a.gy[n], b.gy[n]));
        EXPECT_TRUE(same_bits(a.elon[n], b.elon[n]));
        EXPECT_TRUE(same_bits(a.elat[n], b.elat[n]));
        // The rotation flag is 1 in both calls, so rc and rs must match too, as well as the
        // positions.
        EXPECT_TRUE(same_bits(a.rc[n], b.rc[n]));
        EXPECT_TRUE(same_bits(a.rs[n], b.rs[n]));
      }
    }
  }
}

TEST(gdswiz, whole_grids_in_mode_0) {
  // Every point of both grids converts: nvalid = N, and the listing is the storage order.
  struct Case { const char* why; griddesc g; int nx, ny; };
  const Case cases[] = {
      {"Verification grid", verification_grid(), verification_nx, verification_ny},
      {"Observation grid", observation_grid(), observation_nx, observation_ny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    points p(c.nx * c.ny);
    p.call(gdswiz, c.g, 0);
    EXPECT_EQ(p.nvalid, c.nx * c.ny);
    // Index N - 1 must be the point (nx, ny), and index nx the start of row 2. In the 3 x 2
    // listing above, index 3 is (1, 2).
    const int last = c.nx * c.ny - 1;
    EXPECT_TRUE(same_bits(p.gx[last], float(c.nx)));
    EXPECT_TRUE(same_bits(p.gy[last], float(c.ny)));
    EXPECT_TRUE(same_bits(p.gx[c.nx], 1.0f));  // second row starts at column 1
    EXPECT_TRUE(same_bits(p.gy[c.nx], 2.0f));
  }
}

}  // namespace
