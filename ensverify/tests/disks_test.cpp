// disks_test.cpp: the five neighborhood disks and the averages over them.
#include "disks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "testkit.hpp"

namespace {

using offset = std::pair<int, int>;

std::vector<offset> offsets(const disks& d, int r) {
  std::vector<offset> v;
  for (int k = 0; k < int(d.disk_size[r - 1]); ++k)
    v.emplace_back(int(d.disk_xoff[r - 1][k]), int(d.disk_yoff[r - 1][k]));
  return v;
}

TEST(disks, sizes_points_and_members_of_every_radius) {
  // First-quadrant offsets of each disk, row by row: a = 0, 1, ... and the largest b for it.
  struct Case {
    const char* why;
    int r;
    float points, size;
    std::vector<int> top_b;  // top_b[a]: offsets (a, 0..top_b[a]) belong, no other
  };
  const Case cases[] = {
      {"1 km: the point alone", 1, 0, 1, {0}},
      {"4 km: the cross; (1, 1) at 5.66 km is outside", 2, 1, 5, {1, 0}},
      {"8 km: (1, 2) at 8.94 km cut to 8 belongs, (2, 2) does not", 3, 2, 21, {2, 2, 1}},
      {"12 km", 4, 3, 37, {3, 3, 2, 1}},
      {"16 km: (3, 3) at 16.97 km belongs, (2, 4) at 17.89 km does not", 5, 4, 61,
       {4, 4, 3, 3, 1}},
  };
  disks d;
  build_disks(d);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(testkit::bits(d.disk_points[c.r - 1]), testkit::bits(c.points));
    EXPECT_EQ(testkit::bits(d.disk_size[c.r - 1]), testkit::bits(c.size));
    std::set<offset> want;
    for (int a = 0; a < int(c.top_b.size()); ++a)
      for (int b = 0; b <= c.top_b[a]; ++b)
        for (int sa : {1, -1})
          for (int sb : {1, -1}) want.insert({sa * a, sb * b});
    const std::vector<offset> got = offsets(d, c.r);
    const std::set<offset> got_set(got.begin(), got.end());
    EXPECT_EQ(got_set.size(), got.size()) << "an offset is listed twice";
    EXPECT_EQ(got_set, want);
    for (int k = 0; k < int(d.disk_size[c.r - 1]); ++k) {
      // no -0.0: the listing prints the sign
      EXPECT_FALSE(std::signbit(d.disk_xoff[c.r - 1][k]) && d.disk_xoff[c.r - 1][k] == 0);
      EXPECT_FALSE(std::signbit(d.disk_yoff[c.r - 1][k]) && d.disk_yoff[c.r - 1][k] == 0);
    }
  }
}

TEST(disks, order_of_the_largest_disk) {
  // The order is the order of every average's sum: the quadrant walk with mirrors after each.
  disks d;
  build_disks(d);
  const std::vector<offset> got = offsets(d, 5);
  ASSERT_EQ(got.size(), 61u);
  const std::vector<offset> head = {{0, 0}, {0, 1},  {0, -1}, {0, 2},  {0, -2}, {0, 3},
                                    {0, -3}, {0, 4}, {0, -4}, {1, 0},  {-1, 0}, {1, 1},
                                    {-1, 1}, {1, -1}, {-1, -1}, {1, 2}};
  const std::vector<offset> tail = {{4, 0}, {-4, 0}, {4, 1}, {-4, 1}, {4, -1}, {-4, -1}};
  EXPECT_EQ(std::vector<offset>(got.begin(), got.begin() + 16), head);
  EXPECT_EQ(std::vector<offset>(got.end() - 6, got.end()), tail);
}

TEST(disks, one_radius_at_a_time_and_outside_the_range) {
  disks all, one;
  build_disks(all);
  build_disk(one, 4);
  EXPECT_EQ(offsets(one, 4), offsets(all, 4));
  EXPECT_EQ(one.disk_size[0], 0.0f) << "building disk 4 touched disk 1";
  disks none;
  build_disk(none, 0);
  build_disk(none, 6);
  for (float s : none.disk_size) EXPECT_EQ(s, 0.0f);
}

// The average as a walk over the window point by point, the disk's offsets in order.
void reference_average(const disks& d, int r, const float* raw, float* prec) {
  for (int j = win_j0; j <= win_j1; ++j)
    for (int i = win_i0; i <= win_i1; ++i) {
      float s = 0.0f;
      for (int k = 0; k < int(d.disk_size[r - 1]); ++k) {
        const float x = float(i) + d.disk_xoff[r - 1][k];
        const float y = float(j) + d.disk_yoff[r - 1][k];
        s = s + raw[(int(y) - 1) * nx + (int(x) - 1)];
      }
      prec[(j - 1) * nx + (i - 1)] = s / d.disk_size[r - 1];
    }
}

TEST(averages, every_radius_matches_the_point_by_point_sum_to_the_bit) {
  // Values of mixed magnitude make the sum depend on its order; NaN, -0.0, negatives and the
  // screening limit pass through as they are.
  std::vector<float> raw(static_cast<std::size_t>(npoints));
  std::uint64_t s = 12345;
  for (float& v : raw) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::uint32_t u = std::uint32_t(s >> 33);
    switch (u % 7) {
      case 0: v = 0.0f; break;
      case 1: v = -0.0f; break;
      case 2: v = float(u % 100000) * 1e-3f; break;
      case 3: v = float(u % 1000) * 97.3f; break;
      case 4: v = -9999.0f; break;
      case 5: v = 100000.0f; break;
      default: v = float(u) * 1e-9f; break;
    }
  }
  raw[std::size_t(200) * nx + 300] = std::numeric_limits<float>::quiet_NaN();
  disks d;
  build_disks(d);
  const float sentinel = 7.5f;
  for (int r = 1; r <= nradii; ++r) {
    SCOPED_TRACE(r);
    std::vector<float> got(std::size_t(npoints), sentinel), want(std::size_t(npoints), sentinel);
    average_field(d, r, raw.data(), got.data());
    reference_average(d, r, raw.data(), want.data());
    int differ = 0;
    for (std::int64_t p = 0; p < npoints; ++p)
      differ += testkit::bits(got[std::size_t(p)]) != testkit::bits(want[std::size_t(p)]);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(got[0], sentinel) << "a point outside the window was written";
    EXPECT_EQ(got[std::size_t(npoints) - 1], sentinel);
    EXPECT_EQ(got[std::size_t(win_j0 - 1) * nx + win_i1], sentinel) << "column 499";
  }
}

TEST(averages, edge_cases) {
  disks d;
  build_disks(d);
  std::vector<float> raw(std::size_t(npoints), 0.0f), prec(std::size_t(npoints), 0.0f);
  auto at = [](int i, int j) { return std::size_t(j - 1) * nx + std::size_t(i - 1); };
  // Disk 5 centred on the window corner (5, 5) reaches column 1 and row 1 but no further.
  raw[at(1, 5)] = 61.0f;
  raw[at(5, 1)] = 122.0f;
  average_field(d, 5, raw.data(), prec.data());
  EXPECT_EQ(testkit::bits(prec[at(5, 5)]), testkit::bits(3.0f));
  EXPECT_EQ(testkit::bits(prec[at(6, 5)]), testkit::bits(2.0f)) << "(5, 1) is (-1, -4) away";
  EXPECT_EQ(testkit::bits(prec[at(6, 6)]), testkit::bits(0.0f)) << "(5, 1) is 5 rows away";
  // With the one-point disk the average is the value itself, but a sum starts at +0.0.
  raw[at(10, 10)] = -0.0f;
  raw[at(11, 10)] = -3.25f;
  average_field(d, 1, raw.data(), prec.data());
  EXPECT_EQ(testkit::bits(prec[at(10, 10)]), testkit::bits(0.0f)) << "0.0 + -0.0 is +0.0";
  EXPECT_EQ(testkit::bits(prec[at(11, 10)]), testkit::bits(-3.25f));
}

}  // namespace
