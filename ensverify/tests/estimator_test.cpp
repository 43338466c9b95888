// estimator_test.cpp: the Gumbel-tail exceedance probability.
#include "estimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "testkit.hpp"

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(estimator, one_member_at_or_above_the_threshold) {
  // q = 0.5: the member counts half, the interval from 0.0 up to it the other half in part.
  struct Case {
    const char* why;
    float times;  // member value in thresholds
    float want;
  };
  const Case cases[] = {
      {"equal to the threshold: the member alone", 1.0f, 50.0f},
      {"twice the threshold: half the interval below it", 2.0f, 75.0f},
      {"four times: three quarters of it", 4.0f, 87.5f},
  };
  for (const Case& c : cases)
    for (float thr : thresholds) {
      SCOPED_TRACE(c.why);
      SCOPED_TRACE(thr);
      const float v = c.times * thr;
      EXPECT_EQ(testkit::bits(exceed_prob(&v, 1, thr)), testkit::bits(c.want));
    }
}

TEST(estimator, several_members) {
  struct Case {
    const char* why;
    std::vector<float> v;
    float thr;
    float want;
  };
  const Case cases[] = {
      {"one above, interpolated between 10.0 and 20.0: 25 + 25 x 0.73", {5.0f, 10.0f, 20.0f},
       12.7f, 43.25f},
      {"the interval below reaches a dry member: shared by the two at 0.0", {0.0f, 0.0f, 8.0f},
       6.35f, 27.578125f},
      {"all at or above: the lowest interval runs from 0.0 to 10.0", {10.0f, 30.0f, 20.0f},
       6.35f, 84.125f},
      {"all dry: zero spread, the distribution function is exactly 1.0", {0.0f, 0.0f, 0.0f},
       0.254f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(testkit::bits(exceed_prob(c.v.data(), int(c.v.size()), c.thr)),
              testkit::bits(c.want));
  }
}

TEST(estimator, gumbel_tail_above_the_highest_member) {
  const float v[] = {2.0f, 4.0f, 6.0f};
  const gumbel_fit g = fit_gumbel(v, 3);
  EXPECT_EQ(testkit::bits(g.mean), testkit::bits(4.0f));
  EXPECT_EQ(testkit::bits(g.spread), testkit::bits(2.0f));
  // The references are given to four or five significant digits.
  EXPECT_NEAR(g.gumbel_beta, 1.5594, 1e-4);
  EXPECT_NEAR(g.gumbel_mu, 3.0999, 1e-4);
  const estimate e = estimate_parts(v, 3, 12.7f, g);
  EXPECT_EQ(e.n_above, 0.0f);
  EXPECT_EQ(e.nearest_below, 6.0f);
  EXPECT_NEAR(e.cdf_below, 0.8558, 1e-4);
  EXPECT_NEAR(e.cdf_thresh, 0.99788, 1e-5);
  EXPECT_NEAR(e.prob, 0.367, 1e-3);
  EXPECT_EQ(testkit::bits(e.prob), testkit::bits(exceed_prob(v, 3, 12.7f)));
  // Just the tail: 100 q (1 - F(thr)) / (1 - F(below)).
  const double f_thr = std::exp(-std::exp(-(12.7 - g.gumbel_mu) / g.gumbel_beta));
  const double f_below = std::exp(-std::exp(-(6.0 - g.gumbel_mu) / g.gumbel_beta));
  EXPECT_NEAR(e.prob, 25.0 * (1 - f_thr) / (1 - f_below), 1e-4);
}

TEST(estimator, undefined_or_zero_scale_gives_no_tail) {
  // Below-threshold members whose fit has no usable scale: 0.0, never NaN.
  struct Case {
    const char* why;
    std::vector<float> v;
    float thr;
  };
  const Case cases[] = {
      {"one dry member: the spread is 0 / 0", {0.0f}, 0.254f},
      {"one wet member below the threshold", {30.0f}, 50.8f},
      {"one member far below: the nearest-below gap never closes", {-9999.0f}, 2.54f},
      {"one NaN member", {nan}, 0.254f},
      {"a NaN among three spoils the fit", {1.0f, nan, 2.0f}, 6.35f},
      {"a spread that overflows", {-3.0e38f, 0.0f}, 0.254f},
      {"no member at all", {}, 0.254f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(testkit::bits(exceed_prob(c.v.data(), int(c.v.size()), c.thr)),
              testkit::bits(0.0f));
  }
}

TEST(estimator, a_zero_scale_leaves_nothing_above_by_the_exact_test) {
  // Members all equal and below the threshold: zero spread, zero scale, the whole distribution
  // at the common value, so F(thr) is 1.0 to the last bit and the share above is 0.0.
  struct Case {
    const char* why;
    std::vector<float> v;
    float thr;
  };
  const Case cases[] = {
      {"three dry members", {0.0f, 0.0f, 0.0f}, 0.254f},
      {"two dry members, the highest threshold", {0.0f, 0.0f}, 50.8f},
      {"three equal wet members below the threshold", {5.0f, 5.0f, 5.0f}, 6.35f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = int(c.v.size());
    const gumbel_fit g = fit_gumbel(c.v.data(), n);
    EXPECT_EQ(testkit::bits(g.spread), testkit::bits(0.0f));
    EXPECT_EQ(testkit::bits(g.gumbel_beta), testkit::bits(0.0f));
    const estimate e = estimate_parts(c.v.data(), n, c.thr, g);
    EXPECT_EQ(e.n_above, 0.0f);
    EXPECT_EQ(testkit::bits(e.cdf_thresh), testkit::bits(1.0f));
    EXPECT_EQ(testkit::bits(e.p_members), testkit::bits(0.0f));
    EXPECT_EQ(testkit::bits(e.prob), testkit::bits(0.0f));
  }
}

TEST(estimator, an_infinite_scale_has_no_tail) {
  // The sum of squares passes the largest 32-bit real: the scale is infinite, the share 0.0.
  const float v[] = {-3.0e38f, 0.0f};
  const gumbel_fit g = fit_gumbel(v, 2);
  EXPECT_EQ(testkit::bits(g.gumbel_beta), testkit::bits(std::numeric_limits<float>::infinity()));
  for (float thr : thresholds) {
    SCOPED_TRACE(thr);
    EXPECT_EQ(testkit::bits(estimate_parts(v, 2, thr, g).prob), testkit::bits(0.0f));
  }
}

TEST(estimator, nearest_above_is_found_however_far_and_never_carried_over) {
  const float thr = 2.54f;
  const float far = thr + 3000.0f;  // 3000.0 above: past any finite starting gap of 1000.0
  const float near = 2.0f * thr;
  const float first = exceed_prob(&far, 1, thr);
  const estimate e = estimate_parts(&far, 1, thr, fit_gumbel(&far, 1));
  EXPECT_EQ(testkit::bits(e.nearest_above), testkit::bits(far));
  EXPECT_NEAR(first, 50.0 + 50.0 * 3000.0 / double(far), 1e-4);  // almost every interval
  (void)exceed_prob(&near, 1, thr);
  EXPECT_EQ(testkit::bits(exceed_prob(&far, 1, thr)), testkit::bits(first))
      << "an earlier estimate changed this one";
  // Three members, two far above: the smaller of them is the interval's upper end.
  const float v[] = {0.0f, thr + 5000.0f, thr + 3000.0f};
  EXPECT_EQ(testkit::bits(estimate_parts(v, 3, thr, fit_gumbel(v, 3)).nearest_above),
            testkit::bits(thr + 3000.0f));
}

TEST(estimator, nearest_below_is_searched_only_within_1000) {
  // Two members above 6.35 and one below: the interval's lower end is that member when it lies
  // less than 1000.0 below, else it stays 1.0, as if a member of 1.0 stood there.
  const float thr = 6.35f;
  const float lower_end_one[] = {1.0f, 10.0f, 20.0f};
  const float near[] = {thr - 999.0f, 10.0f, 20.0f};
  const float far[] = {thr - 1000.0f, 10.0f, 20.0f};
  const float farther[] = {-9999.0f, 10.0f, 20.0f};
  const float with_one = exceed_prob(lower_end_one, 3, thr);
  EXPECT_EQ(estimate_parts(near, 3, thr, fit_gumbel(near, 3)).nearest_below, thr - 999.0f);
  EXPECT_NE(testkit::bits(exceed_prob(near, 3, thr)), testkit::bits(with_one));
  for (const float* v : {far, farther}) {
    SCOPED_TRACE(v[0]);
    EXPECT_EQ(estimate_parts(v, 3, thr, fit_gumbel(v, 3)).nearest_below, 1.0f);
    EXPECT_EQ(testkit::bits(exceed_prob(v, 3, thr)), testkit::bits(with_one));
  }
}

TEST(estimator, a_whole_field_is_the_estimate_at_every_window_point) {
  std::vector<float> a(static_cast<std::size_t>(npoints)), b(static_cast<std::size_t>(npoints)), c(static_cast<std::size_t>(npoints));
  std::uint64_t s = 99;
  for (std::vector<float>* f : {&a, &b, &c})
    for (float& v : *f) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      const std::uint32_t u = std::uint32_t(s >> 33);
      v = u % 3 == 0 ? 0.0f : float(u % 6000) * 0.01f;  // dry points and 0 to 60 mm
    }
  // Values that take the rarer ways through an estimate, in member a and in member c.
  const float odd[] = {nan, std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -0.0f, -9999.0f, 100000.0f,
                       1.0e37f, thresholds[0], thresholds[7], 1.0e-40f};
  for (int k = 0; k < int(std::size(odd)); ++k) {
    a[std::size_t(100 * nx + 50 + k)] = odd[k];
    c[std::size_t(200 * nx + 50 + k)] = odd[k];
  }
  const float sentinel = -1.5f;
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    const float* members[] = {a.data(), b.data(), c.data()};
    std::vector<float> prob(std::size_t(nthresholds * npoints), sentinel);
    for (int t = 0; t < nthresholds; ++t)
      estimate_field(members, n, thresholds[t], prob.data() + std::size_t(t) * std::size_t(npoints));
    int differ = 0, outside = 0;
    for (int t = 0; t < nthresholds; ++t)
      for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
          const std::size_t p = std::size_t(j - 1) * nx + std::size_t(i - 1);
          const float got = prob[std::size_t(t) * std::size_t(npoints) + p];
          if (i < win_i0 || i > win_i1 || j < win_j0 || j > win_j1) {
            outside += testkit::bits(got) != testkit::bits(0.0f);
            continue;
          }
          const float v[] = {a[p], b[p], c[p]};
          differ += testkit::bits(got) != testkit::bits(exceed_prob(v, n, thresholds[t]));
        }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(outside, 0);
  }
}

}  // namespace
