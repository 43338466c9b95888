// polfixs_test.cpp: one value per pole.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "remap.hpp"
#include "testkit.hpp"

namespace {

// The two poles and a latitude off them; 45 is never a pole point in these cases.
constexpr float north = 90.0f, south = -90.0f, mid = 45.0f;

TEST(polfixs, pole_values) {
  // Each case is one field. The points at a pole share one value. With at least half of them
  // usable, it is the mean of the usable ones and all become valid, e.g. 2, 4, 6 usable of four
  // gives (2+4+6)/3 = 4. Otherwise it is 0.0 and all become invalid.
  struct Case {
    const char* why;
    int bitmap;                  // out_bitmap_flags(1)
    std::vector<float> rlat;     // per point
    std::vector<float> go;       // before
    std::vector<bool> lo;        // before
    std::vector<float> want_go;  // after
    std::vector<bool> want_lo;   // after
  };
  const Case cases[] = {
      {"one point at a pole: nothing changes", 1, {north, mid}, {3, 5}, {true, false},
       {3, 5}, {true, false}},
      {"three of four usable: all four get their mean and become valid", 1,
       {north, north, north, north, mid}, {2, 4, 6, 0}, {true, true, true, false},
       {4, 4, 4, 4, 0}, {true, true, true, true, false}},
      {"two of four usable is still half: the pole is good", 1, {north, north, north, north},
       {2, 0, 6, 0}, {true, false, true, false}, {4, 4, 4, 4}, {true, true, true, true}},
      {"one of four usable: 0.0 and invalid everywhere at that pole", 1,
       {south, south, south, south}, {2, 9, 6, 7}, {true, false, false, false}, {0, 0, 0, 0},
       {false, false, false, false}},
      {"no bitmap: every pole point counts and lo is left alone", 0, {north, north, north},
       {1, 2, 6}, {false, true, false}, {3, 3, 3}, {false, true, false}},
      {"the poles are kept apart", 1, {north, south, north, south}, {1, 10, 3, 30},
       {true, true, true, true}, {2, 20, 2, 20}, {true, true, true, true}},
      {"89.9994 is not a pole point, 89.9995 is", 1, {89.9994f, 89.9995f, 89.9995f, -89.9995f},
       {7, 1, 3, 5}, {true, true, true, true}, {7, 2, 2, 5}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = int(c.rlat.size());
    std::vector<float> go(c.go.begin(), c.go.end());
    go.resize(std::size_t(n), 0.0f);
    // std::vector<bool> has no data(), so lo goes through a plain array; eight entries cover the
    // largest case of five points.
    bool lo[8] = {};
    for (std::size_t k = 0; k < c.lo.size(); ++k) lo[k] = c.lo[k];
    // Longitudes are all 0: only latitude decides which points count as pole points here.
    const std::vector<float> rlon(std::size_t(n), 0.0f);
    // nout and capacity are both n, with a single field.
    polfixs(n, n, 1, c.rlat.data(), rlon.data(), &c.bitmap, lo, go.data());
    for (int k = 0; k < n; ++k) {
      // The expected means are exact in float (e.g. (1+3)/2 = 2), so the comparison needs no
      // tolerance.
      EXPECT_EQ(testkit::bits(go[k]), testkit::bits(c.want_go[k])) << "point " << k + 1;
      EXPECT_EQ(lo[k], c.want_lo[std::size_t(k)]) << "point " << k + 1;
    }
  }
}

TEST(polfixs, every_field_on_its_own_and_nothing_past_nout) {
  // Two fields of capacity 4, three points in use; the fourth point lies at the pole too but is
  // past nout, so it neither counts nor changes.
  const float rlat[4] = {north, north, mid, north};
  const float rlon[4] = {};
  // Field f holds its points at go[4f .. 4f+3]. In the first field, pole points 1 and 3 average to
  // 2. In the second, only 10 is usable, one of two, which is half, so both become 10 and valid.
  // The 100s past nout stay.
  float go[8] = {1, 3, 9, 100, 10, 30, 9, 100};
  bool lo[8] = {true, true, true, true, true, false, true, true};
  // One bitmap flag per field, both set.
  const int flags[2] = {1, 1};
  polfixs(3, 4, 2, rlat, rlon, flags, lo, go);
  const float want_go[8] = {2, 2, 9, 100, 10, 10, 9, 100};
  const bool want_lo[8] = {true, true, true, true, true, true, true, true};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(testkit::bits(go[k]), testkit::bits(want_go[k])) << k;
    EXPECT_EQ(lo[k], want_lo[k]) << k;
  }
}

}  // namespace
