/*
 * Tests of the bootstrap helpers: each replicate's weights add up to the number of days, equal
 * seeds give equal draws while another seed differs, percentiles follow numpy's linear
 * interpolation, and interval_of leaves out and counts NaN scores.
 */
#include "bootstrap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

using namespace scorekit;

TEST(Resample, EachReplicateDrawsEveryDaySlotOnceAndSeedDecides) {
  const resample a(30, 200, 7), b(30, 200, 7), c(30, 200, 8);
  bool differs = false;
  std::vector<int> seen(30, 0);
  for (int r = 0; r < a.replicates(); ++r) {
    auto t = a.times(r);
    EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0), 30);
    for (int d = 0; d < 30; ++d) {
      EXPECT_EQ(t[d], b.times(r)[d]);
      differs |= t[d] != c.times(r)[d];
      seen[d] += t[d];
    }
  }
  EXPECT_TRUE(differs);
  // Over 200 replicates every day is drawn, about 200 times each.
  for (int d = 0; d < 30; ++d) EXPECT_GT(seen[d], 120) << d;
}

TEST(Resample, OneDayAndNoReplicates) {
  const resample one(1, 3, 1);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(one.times(r)[0], 1);
  EXPECT_EQ(resample(30, 0, 1).replicates(), 0);
}

TEST(Percentile, LinearBetweenOrderStatisticsAsNumpy) {
  // numpy.percentile([1, 2, 4, 8], q) for q = 0, 2.5, 50, 97.5, 100.
  const std::vector<double> v{1, 2, 4, 8};
  EXPECT_DOUBLE_EQ(percentile(v, 0), 1);
  // Position (4 - 1) * 2.5 / 100 = 0.075 lies between 1 and 2, so the value is 1 + 0.075 * (2 - 1)
  // = 1.075.
  EXPECT_DOUBLE_EQ(percentile(v, 2.5), 1.075);
  EXPECT_DOUBLE_EQ(percentile(v, 50), 3);
  // Position 2.925 lies between 4 and 8, so the value is 4 + 0.925 * 4 = 7.7.
  EXPECT_DOUBLE_EQ(percentile(v, 97.5), 7.7);
  EXPECT_DOUBLE_EQ(percentile(v, 100), 8);
  EXPECT_TRUE(std::isnan(percentile({}, 50)));
}

TEST(Interval, LeavesOutAndCountsUndefinedReplicates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v{nan, 3, 1, nan, 2};
  const interval i = interval_of(v);
  EXPECT_EQ(i.na, 2);
  // The numbers sorted are 1, 2 and 3: the 2.5 percentile sits at position 0.05, giving 1.05, and
  // the 97.5 percentile at 1.95, giving 2.95.
  EXPECT_DOUBLE_EQ(i.low, 1.05);
  EXPECT_DOUBLE_EQ(i.high, 2.95);
  std::vector<double> none{nan};
  const interval j = interval_of(none);
  EXPECT_EQ(j.na, 1);
  EXPECT_TRUE(std::isnan(j.low) && std::isnan(j.high));
}
