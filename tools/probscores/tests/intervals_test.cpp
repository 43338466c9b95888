// intervals_test.cpp: the bootstrap intervals of the all-days scores, on days whose counts are
// made by hand: each replicate must add up the days it draws, a day drawn twice counting twice,
// and score the sum; replicates without a score are left out and counted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "bootstrap.hpp"
#include "probscores.hpp"
#include "scores.hpp"

namespace {

using namespace probscores;

// Results of 30 days whose threshold-t counts come from day_pairs(t, d, prob, obs) (d 1..30),
// the all-days counts merged as the pass merges them.
template <class F>
results days_of(int bins, F day_pairs) {
  results r;
  r.bins = bins;
  r.day.assign(nthr, std::vector<tally>(ndays + 1, tally(bins)));
  for (int t = 0; t < nthr; ++t)
    for (int d = 1; d <= ndays; ++d) {
      std::vector<float> prob, obs;
      day_pairs(t, d, prob, obs);
      accumulate(r.day[std::size_t(t)][std::size_t(d)], prob.data(), obs.data(),
                 std::int64_t(prob.size()), 1.0f);
      merge(r.day[std::size_t(t)][0], r.day[std::size_t(t)][std::size_t(d)]);
    }
  return r;
}

std::string hex(double v) {
  std::ostringstream s;
  s << std::hexfloat << v;
  return s.str();
}

// Every day the same pairs: each replicate is the whole season again, so both ends of every
// interval are the all-days score itself, to the bit (the sums here are exact in binary).
TEST(intervals, identical_days_give_intervals_of_one_point) {
  const results base = days_of(10, [](int t, int, std::vector<float>& p, std::vector<float>& x) {
    // Forecasts 0, 25, 50, 75, 100 % against events (2.0) and non-events (0.0); threshold t
    // shifts which, so that each threshold has its own scores.
    for (int m = 0; m < 20; ++m) {
      p.push_back(float(25 * ((m + t) % 5)));
      x.push_back((m * 7 + t) % 3 == 0 ? 2.0f : 0.0f);
    }
  });
  results r = base;
  add_intervals(r, 200, 3);
  ASSERT_EQ(r.ci.size(), std::size_t(nthr));
  for (int t = 0; t < nthr; ++t) {
    SCOPED_TRACE("threshold " + std::to_string(t + 1));
    const scores s = score(r.day[std::size_t(t)][0]);
    ASSERT_FALSE(std::isnan(s.bss));
    ASSERT_FALSE(std::isnan(s.roc_area));
    const intervals& c = r.ci[std::size_t(t)];
    for (const auto& [what, ci, point] : {std::tuple{"bs", c.bs, s.bs},
                                          std::tuple{"bss", c.bss, s.bss},
                                          std::tuple{"roc_area", c.roc_area, s.roc_area}}) {
      SCOPED_TRACE(what);
      EXPECT_EQ(hex(ci.low), hex(point));
      EXPECT_EQ(hex(ci.high), hex(point));
      EXPECT_EQ(ci.na, 0);
    }
  }
}

// Days of different weight: day d has d pairs, of which the first is a wrong forecast of 100 %
// (squared error 1) and the rest right forecasts of 0 %. A replicate's BS is then
// sum(times[d]) / sum(times[d] * d) over the days drawn, worked out here from the draws.
// Threshold 8 has its only event on day 30, forecast 0 % (a second error of 1 on that day):
// where day 30 is not drawn there is no event, so BSS (UNC = 0) and the ROC area are undefined
// and left out, and counted.
TEST(intervals, replicates_add_up_the_drawn_days_and_leave_out_the_undefined) {
  const results base = days_of(10, [](int t, int d, std::vector<float>& p, std::vector<float>& x) {
    for (int m = 0; m < d; ++m) {
      p.push_back(m == 0 ? 100.0f : 0.0f);
      x.push_back(0.0f);
    }
    if (t == nthr - 1 && d == ndays) x.back() = 5.0f;  // one event
  });
  constexpr int boot = 500;
  constexpr std::uint64_t seed = 42;
  results r = base;
  add_intervals(r, boot, seed);
  EXPECT_EQ(r.boot, boot);
  EXPECT_EQ(r.seed, seed);
  const scorekit::resample draws(ndays, boot, seed);
  std::vector<double> bs, bs_last;  // thresholds 1 to 7, threshold 8
  std::int64_t without_day30 = 0;
  for (int b = 0; b < boot; ++b) {
    double wrong = 0, pairs = 0;
    for (int d = 1; d <= ndays; ++d) {
      wrong += draws.times(b)[std::size_t(d - 1)];
      pairs += draws.times(b)[std::size_t(d - 1)] * double(d);
    }
    bs.push_back(wrong / pairs);
    bs_last.push_back((wrong + draws.times(b)[ndays - 1]) / pairs);
    without_day30 += draws.times(b)[ndays - 1] == 0 ? 1 : 0;
  }
  const scorekit::interval want = scorekit::interval_of(bs);
  const scorekit::interval want_last = scorekit::interval_of(bs_last);
  ASSERT_GT(without_day30, 0) << "choose another seed: every replicate drew day 30";
  for (int t = 0; t < nthr; ++t) {
    SCOPED_TRACE("threshold " + std::to_string(t + 1));
    const intervals& c = r.ci[std::size_t(t)];
    const scorekit::interval& w = t == nthr - 1 ? want_last : want;
    EXPECT_NEAR(c.bs.low, w.low, 1e-15);
    EXPECT_NEAR(c.bs.high, w.high, 1e-15);
    EXPECT_LT(c.bs.low, c.bs.high);
    EXPECT_EQ(c.bs.na, 0);
    const std::int64_t na = t == nthr - 1 ? without_day30 : boot;  // no event at all elsewhere
    EXPECT_EQ(c.bss.na, na);
    EXPECT_EQ(c.roc_area.na, na);
  }
  // Where only some replicates are left out, the others still give an interval.
  EXPECT_FALSE(std::isnan(r.ci[nthr - 1].bss.low));
  EXPECT_TRUE(std::isnan(r.ci[0].bss.low));  // nothing left: both ends undefined
  EXPECT_TRUE(std::isnan(r.ci[0].roc_area.high));
}

TEST(intervals, same_seed_same_intervals_another_seed_other_draws) {
  const results base = days_of(5, [](int t, int d, std::vector<float>& p, std::vector<float>& x) {
    for (int m = 0; m < 40; ++m) {
      p.push_back(float((m * 13 + d * 7 + t) % 101));
      x.push_back((m * d + t) % 4 == 0 ? 3.0f : 0.5f);
    }
  });
  results a = base, b = base, c = base;
  add_intervals(a, 300, 9);
  add_intervals(b, 300, 9);
  add_intervals(c, 300, 10);
  int moved = 0;
  for (int t = 0; t < nthr; ++t) {
    const intervals &x = a.ci[std::size_t(t)], &y = b.ci[std::size_t(t)],
                    &z = c.ci[std::size_t(t)];
    for (const auto& [u, v, w] : {std::tuple{x.bs, y.bs, z.bs}, std::tuple{x.bss, y.bss, z.bss},
                                  std::tuple{x.roc_area, y.roc_area, z.roc_area}}) {
      EXPECT_EQ(hex(u.low), hex(v.low));
      EXPECT_EQ(hex(u.high), hex(v.high));
      moved += u.low != w.low;
    }
  }
  EXPECT_GT(moved, 12) << "of 24 lower ends, too few differ between seeds 9 and 10";
}

}  // namespace
