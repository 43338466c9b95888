// scores_test.cpp: the score definitions on small crafted pairs whose scores are worked out by
// hand, the bin edges, the exact ROC area with ties, and the counting's fast path against a plain
// pair-by-pair count of the same pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "estimator.hpp"  // the thresholds of the Probability file
#include "probscores.hpp"
#include "scores.hpp"

namespace {

using namespace probscores;

// The expected value for an undefined score; `expect_value` tests it with `isnan`, because NaN
// never compares equal to itself and `EXPECT_NEAR` would always fail on it.
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// Builds a tally of k bins from forecasts in percent and observed amounts at one threshold. Only
// `prob.size()` is passed, so `obs` must be at least as long. This overload takes raw amounts and
// a threshold; the counting test further down uses the one that takes precomputed levels and a
// threshold index.
tally count(const std::vector<float>& prob, const std::vector<float>& obs, float thr, int k) {
  tally t(k);
  accumulate(t, prob.data(), obs.data(), std::int64_t(prob.size()), thr);
  return t;
}

// Equal, or both not a number (an undefined score).
void expect_value(double got, double want, const char* what) {
  // Each case checks seven scores, so the score's name goes into the trace of any failure.
  SCOPED_TRACE(what);
  if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << got;
  else EXPECT_NEAR(got, want, 1e-12);
}

// Each case gives pairs, a threshold and a bin count, then the counts and scores worked out by
// hand. In the two-bin case, bin 1 (f below 0.5) holds 0.2, 0.1 and 0 with one event: mean
// forecast 0.1, event frequency 1/3. Bin 2 holds 0.8 and 0.6 with one event: mean 0.7, frequency
// 1/2. So BS = (0.04+0.64+0.36+0.01+0)/5 and UNC = 0.4·0.6 = 0.24.
TEST(scores, hand_worked_cases) {
  struct Case {
    const char* why;
    std::vector<float> prob, obs;  // percent, amounts
    float thr;
    int k;
    std::int64_t n, excluded, events;
    double base_rate, bs, bss, rel, res, unc, roc_area;
  };
  const double third = 1.0 / 3.0;
  const Case cases[] = {
      {"all forecasts right: BS 0, BSS 1, the ROC through (0, 1)",
       {100, 100, 0, 0}, {5, 3, 0, 1}, 2.54f, 10,
       4, 0, 2, 0.5, 0, 1, 0, 0.25, 0.25, 1},
      {"all forecasts wrong: BS 1, BSS 1 - 1/0.25, the ROC through (1, 0)",
       {0, 0, 100, 100}, {5, 3, 0, 1}, 2.54f, 10,
       4, 0, 2, 0.5, 1, -3, 1, 0.25, 0.25, 0},
      {"the sample climatology as forecast: BS = UNC, BSS exactly 0, area one half",
       {25, 25, 25, 25}, {1, 0, 0, 0}, 0.254f, 10,
       4, 0, 1, 0.25, 0.1875, 0, 0, 0, 0.1875, 0.5},
      {"two bins, one decision threshold at 0.5: hit rate 1/2, false alarm rate 1/3",
       {80, 20, 60, 10, 0}, {30, 30, 0, 0, 0}, 12.7f, 2,
       5, 0, 2, 0.4, 1.05 / 5, 1 - (1.05 / 5) / 0.24,
       (3 * (0.1 - third) * (0.1 - third) + 2 * 0.2 * 0.2) / 5,
       (3 * (third - 0.4) * (third - 0.4) + 2 * 0.1 * 0.1) / 5, 0.24,
       third * 0.5 / 2 + (1 - third) * 1.5 / 2},
      {"an observation exactly at the threshold is an event",
       {100, 0}, {12.7f, std::nextafter(12.7f, 0.0f)}, 12.7f, 10,
       2, 0, 1, 0.5, 0, 1, 0, 0.25, 0.25, 1},
      {"excluded: NaN, negative and above-1e10 observations, forecasts outside [0, 100] or NaN; "
       "1e10 itself and -0.0 are scored",
       {50, 50, 50, 50, -1, 100.00001f, NAN, 100, -0.0f},
       {NAN, -0.001f, 1.0000001e10f, 1e10f, 1, 1, 1, 0, 0}, 0.254f, 10,
       3, 6, 1, third, (0.25 + 1 + 0) / 3, 1 - ((1.25 / 3) / (2.0 / 9)),
       (1 * 0.25 + 1 * 1 + 1 * 0) / 3,
       (1 * (1 - third) * (1 - third) + 2 * third * third) / 3, 2.0 / 9, 0.5},
      {"a threshold with no events: base rate and UNC 0, BSS and the ROC area undefined",
       {0, 40, 100}, {1, 2, 3}, 50.8f, 10,
       3, 0, 0, 0, (0 + 0.16 + 1) / 3, nan_, (0.16 + 1) / 3, 0, 0, nan_},
      {"only events: no false alarm rate, the ROC area undefined",
       {0, 40, 100}, {51, 52, 53}, 50.8f, 10,
       3, 0, 3, 1, (1 + 0.36 + 0) / 3, nan_, (1 + 0.36) / 3, 0, 0, nan_},
      {"nothing scored: every score undefined",
       {NAN, 10}, {1, -1}, 0.254f, 10,
       0, 2, 0, nan_, nan_, nan_, nan_, nan_, nan_, nan_},
  };
  // In the excluded-input case, six of the nine pairs drop out. The three scored pairs are (50 %,
  // 1e10), an event, and (100 %, 0) and (-0 %, 0), two non-events. So BS = (0.25+1+0)/3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // `score` reduces the tally to the counts and scores compared below; undefined ones come back
    // as NaN.
    const scores s = score(count(c.prob, c.obs, c.thr, c.k));
    EXPECT_EQ(s.n, c.n);
    EXPECT_EQ(s.excluded, c.excluded);
    EXPECT_EQ(s.events, c.events);
    expect_value(s.base_rate, c.base_rate, "base_rate");
    expect_value(s.bs, c.bs, "bs");
    expect_value(s.bss, c.bss, "bss");
    expect_value(s.rel, c.rel, "rel");
    expect_value(s.res, c.res, "res");
    expect_value(s.unc, c.unc, "unc");
    expect_value(s.roc_area, c.roc_area, "roc_area");
  }
}

// One event in eight with a forecast of 1/8: UNC = (1/8)(7/8) = 7/64 and BS = (0.875² +
// 7·0.125²)/8 = 7/64. Both are exact in binary, so the test uses `EXPECT_EQ` rather than a
// tolerance.
TEST(scores, climatological_forecast_has_bss_exactly_zero) {
  // 1 event in 8, forecast 12.5 % everywhere: every quantity is exact in binary.
  const scores s = score(count(std::vector<float>(8, 12.5f), {9, 0, 0, 0, 0, 0, 0, 0}, 6.35f, 10));
  EXPECT_EQ(s.bs, s.unc);
  EXPECT_EQ(s.bss, 0.0);
  EXPECT_EQ(s.rel, 0.0);
  EXPECT_EQ(s.res, 0.0);
}

// `bin_of` is 0-based, hence the +1. The expected bins follow f ≥ b/k on the exact percent, so
// 33.333332·3 = 99.999996 stays below the edge of bin 2 of 3.
TEST(scores, bin_edges) {
  struct Case { const char* why; float p; int k, bin; };  // bin 1-based
  const Case cases[] = {
      {"0 opens the first bin", 0, 10, 1},
      {"-0.0 is 0", -0.0f, 10, 1},
      {"f = 0.3 = 3/10 opens bin 4, though 0.3 has no exact double", 30, 10, 4},
      {"the float just below 30 % stays in bin 3", std::nextafter(30.0f, 0.0f), 10, 3},
      {"f = 0.7 = 7/10 opens bin 8", 70, 10, 8},
      {"f = 0.1 opens bin 2", 10, 10, 2},
      {"f = 1/4 opens bin 2 of 4", 25, 4, 2},
      {"f = 3/4 opens bin 4 of 4", 75, 4, 4},
      {"33.333332 % is below 1/3: bin 1 of 3", 33.333332f, 3, 1},
      {"33.333336 % is above 1/3: bin 2 of 3", 33.333336f, 3, 2},
      {"f = 1 falls in the last bin", 100, 10, 10},
      {"f = 1 with one bin", 100, 1, 1},
      {"f = 0.99 of 100 bins opens bin 100", 99, 100, 100},
      {"f = 1 of 1000 bins", 100, 1000, 1000},
      {"f = 0.001 opens bin 2 of 1000", 0.1f, 1000, 2},
      {"the float just below 0.1 % stays in bin 1 of 1000", std::nextafter(0.1f, 0.0f), 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(bin_of(c.p, c.k) + 1, c.bin);
    // The same through the counts: the pair lands in that bin and nowhere else.
    const tally t = count({c.p}, {0}, 1, c.k);
    for (int b = 0; b < c.k; ++b) EXPECT_EQ(t.bins[std::size_t(b)].n, b + 1 == c.bin ? 1 : 0);
  }
}

// At e = 0.4, the events at 0.7 and 1.0 say yes (pod 2/3) and the non-events at 0.5 and 0.9 say
// yes (pofd 2/4). At e = 0.8, only the event at 1.0 remains (pod 1/3).
TEST(scores, roc_points_at_the_inner_edges) {
  // Events at 30 %, 70 %, 100 %; non-events at 0 %, 30 %, 50 %, 90 %. At e = k/10 the forecast
  // says yes from bin k + 1 up, so f = 0.3 counts as yes at e = 0.3 and no at e = 0.4.
  const tally t = count({30, 70, 100, 0, 30, 50, 90}, {1, 1, 1, 0, 0, 0, 0}, 0.254f, 10);
  // Nine points for ten bins, one per inner edge k/10; `pts[k-1]` is the point at e = k/10.
  const std::vector<roc_point> pts = roc_points(t);
  ASSERT_EQ(pts.size(), 9u);
  struct Case { int k; double pod, pofd; };
  const Case cases[] = {{1, 1, 0.75}, {3, 1, 0.75}, {4, 2.0 / 3, 0.5}, {5, 2.0 / 3, 0.5},
                        {6, 2.0 / 3, 0.25}, {7, 2.0 / 3, 0.25}, {8, 1.0 / 3, 0.25},
                        {9, 1.0 / 3, 0.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE("e = " + std::to_string(c.k) + "/10");
    const roc_point& p = pts[std::size_t(c.k - 1)];
    EXPECT_DOUBLE_EQ(p.e, c.k / 10.0);
    EXPECT_DOUBLE_EQ(p.pod, c.pod);
    EXPECT_DOUBLE_EQ(p.pofd, c.pofd);
  }
  // Trapezoids from (0,0) through (1/4, 1/3), (1/4, 2/3), (1/2, 2/3), (3/4, 1) to (1, 1).
  const double area = 0.25 * (1.0 / 3) / 2 + 0 + 0.25 * (4.0 / 3) / 2 + 0.25 * (5.0 / 3) / 2 +
                      0.25 * 2 / 2;
  // The sum is 1/24 + 4/24 + 5/24 + 6/24 = 2/3.
  EXPECT_NEAR(score(t).roc_area, area, 1e-15);
}

// Reference ROC area without bins: it classifies the amounts against the single threshold,
// collects the keys for threshold index 0, and hands them to `exact_auc` together with the
// separate zero counts.
double exact(const std::vector<float>& prob, const std::vector<float>& obs, float thr) {
  std::vector<std::int8_t> level(prob.size());
  const float one[1] = {thr};
  classify(obs.data(), std::int64_t(obs.size()), one, level.data());
  auc_keys k;
  collect(k, prob.data(), level.data(), std::int64_t(prob.size()), 0);
  return exact_auc(k.keys, k.zero_events, k.zero_nonevents);
}

// Every case uses threshold 0.5, so an observation of 1 is an event and 0 a non-event. In the
// first case the six event/non-event pairs give four wins and two ties: (4 + 2·½)/6 = 5/6.
TEST(scores, exact_auc_counts_ties_one_half) {
  struct Case {
    const char* why;
    std::vector<float> prob, obs;
    double auc;
  };
  const Case cases[] = {
      {"events {50, 50, 80} over non-events {50, 20}: two ties of the six pairs",
       {50, 50, 80, 50, 20}, {1, 1, 1, 0, 0}, 5.0 / 6},
      {"ties at 0, with -0.0 the same forecast as 0.0: events {0, 30} over {0, -0}",
       {0, 30, 0, -0.0f}, {1, 1, 0, 0}, 3.0 / 4},
      {"every forecast equal: one half", {40, 40, 40}, {1, 0, 0}, 0.5},
      {"perfect separation", {90, 80, 10, 0}, {1, 1, 0, 0}, 1},
      {"perfectly wrong", {10, 0, 90, 80}, {1, 1, 0, 0}, 0},
      {"K = 2 binning would say 7/12; without bins: 0.8 beats 3, 0.2 beats 0.1 and 0",
       {80, 20, 60, 10, 0}, {1, 1, 0, 0, 0}, 5.0 / 6},
      {"excluded pairs play no part", {90, 10, 50, 50}, {1, 0, NAN, -1}, 1},
      {"no events: undefined", {10, 20}, {0, 0}, nan_},
      {"no non-events: undefined", {10, 20}, {1, 1}, nan_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    expect_value(exact(c.prob, c.obs, 0.5f), c.auc, "auc");
  }
}

// Pairs of every kind in runs, as rain fields give them: long dry stretches (forecast 0), wet
// patches with forecasts of any value, edges, excluded observations and forecasts scattered in.
void rainlike(std::mt19937& g, std::size_t n, std::vector<float>& prob, std::vector<float>& obs) {
  // Runs are 1 to 60 pairs long, and 40 % of them are wet. Dry observations are mostly 0, with one
  // in ten a small amount below 1. On wet points, one forecast in ten is a multiple of 10 %, which
  // lands exactly on a bin edge.
  std::uniform_real_distribution<float> u(0, 1);
  prob.assign(n, 0);
  obs.assign(n, 0);
  // `m` advances only in the inner loop, and the last run is cut at n.
  for (std::size_t m = 0; m < n;) {
    const std::size_t run = 1 + std::size_t(u(g) * 60);
    const bool wet = u(g) < 0.4f;
    for (std::size_t e = std::min(n, m + run); m < e; ++m) {
      obs[m] = wet ? u(g) * 60 : (u(g) < 0.1f ? u(g) : 0.0f);
      if (wet) prob[m] = u(g) < 0.1f ? float(int(u(g) * 10)) * 10 : u(g) * 100;
      // One draw decides a rare change per pair. About 0.5 % become NaN amounts and 0.5 % negative
      // amounts. Another 0.5 % get 100 %, 0.5 % get -0 % (both still scored), and 0.2 % get 101 %
      // (excluded).
      const float r = u(g);
      if (r < 0.005f) obs[m] = NAN;
      else if (r < 0.01f) obs[m] = -9999;
      else if (r < 0.015f) prob[m] = 100;
      else if (r < 0.02f) prob[m] = -0.0f;
      else if (r < 0.022f) prob[m] = 101;
    }
  }
}

// The sizes sit around multiples of 16, so both the block path and the one-by-one tail of the
// counting are taken. n = 0 checks that an empty input leaves every count at zero.
TEST(scores, counting_matches_a_plain_count_of_every_pair) {
  std::mt19937 g(5);
  std::vector<float> prob, obs;
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 494u, 100000u}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    rainlike(g, n, prob, obs);
    for (int t = 0; t < nthr; ++t) {
      const float thr = thresholds[t];
      tally fast(10);
      std::vector<std::int8_t> level(n);
      // All thresholds are classified at once into one level per pair; `accumulate` then takes
      // threshold index t from those levels.
      classify(obs.data(), std::int64_t(n), std::span<const float>(thresholds), level.data());
      accumulate(fast, prob.data(), level.data(), std::int64_t(n), t);
      // The plain count, pair by pair, from the definitions.
      std::int64_t excluded = 0, pn[10] = {}, pe[10] = {};
      double pf[10] = {}, sq = 0;
      for (std::size_t m = 0; m < n; ++m) {
        const float p = prob[m], x = obs[m];
        // Written as a negated range test so that NaN, which fails every comparison, is excluded
        // like any out-of-range value.
        if (!(x >= 0 && x <= 1e10f && p >= 0 && p <= 100)) {
          ++excluded;
          continue;
        }
        const double f = double(p) / 100, o = x >= thr ? 1 : 0;
        int b = 0;  // f >= k/10 is 10 p >= 100 k, exact in double
        while (b < 9 && double(p) * 10 >= 100.0 * (b + 1)) ++b;
        ++pn[b];
        pe[b] += x >= thr ? 1 : 0;
        pf[b] += f;
        sq += (f - o) * (f - o);
      }
      // The sums use a relative tolerance because the fast path may add in another order; the
      // integer counts must match exactly.
      EXPECT_EQ(fast.excluded, excluded);
      EXPECT_NEAR(fast.sum_sq, sq, 1e-9 * (1 + sq));
      for (int b = 0; b < 10; ++b) {
        EXPECT_EQ(fast.bins[std::size_t(b)].n, pn[b]) << "bin " << b + 1;
        EXPECT_EQ(fast.bins[std::size_t(b)].events, pe[b]) << "bin " << b + 1;
        EXPECT_NEAR(fast.bins[std::size_t(b)].sum_f, pf[b], 1e-9 * (1 + pf[b]));
      }
    }
  }
}

// The split at 1234 is not a multiple of 16, so the block boundaries of the two parts differ from
// those of the whole. `sum_sq` is compared with a tolerance because the additions happen in
// another order.
TEST(scores, days_merge_into_the_counts_of_all_pairs) {
  std::mt19937 g(11);
  std::vector<float> prob, obs;
  rainlike(g, 5000, prob, obs);
  const tally whole = count(prob, obs, 2.54f, 7);
  tally a = count({prob.begin(), prob.begin() + 1234}, {obs.begin(), obs.begin() + 1234}, 2.54f, 7);
  merge(a, count({prob.begin() + 1234, prob.end()}, {obs.begin() + 1234, obs.end()}, 2.54f, 7));
  EXPECT_EQ(a.excluded, whole.excluded);
  EXPECT_NEAR(a.sum_sq, whole.sum_sq, 1e-9 * whole.sum_sq);
  for (int b = 0; b < 7; ++b) {
    EXPECT_EQ(a.bins[std::size_t(b)].n, whole.bins[std::size_t(b)].n);
    EXPECT_EQ(a.bins[std::size_t(b)].events, whole.bins[std::size_t(b)].events);
  }
  // And the exact area of the whole equals the area from its split keys, merged.
  std::vector<std::int8_t> level(prob.size());
  const float one[1] = {2.54f};
  classify(obs.data(), std::int64_t(obs.size()), one, level.data());
  auc_keys k;
  // Both halves are collected into the same `auc_keys`, so the keys of the two parts are joined
  // before one `exact_auc`.
  collect(k, prob.data(), level.data(), 1234, 0);
  collect(k, prob.data() + 1234, level.data() + 1234, std::int64_t(prob.size()) - 1234, 0);
  EXPECT_DOUBLE_EQ(exact_auc(k.keys, k.zero_events, k.zero_nonevents), exact(prob, obs, 2.54f));
}

// The day holds five scored pairs and one excluded pair, the one with the NaN forecast. With times
// = 0, the weighted merge must leave the tally as it was after the first merge.
TEST(scores, a_tally_merged_k_times_counts_k_times) {
  // Forecasts of 0, 25, 50 and 100 %: every sum exact, so k merges and one merge of k times
  // agree to the bit. An excluded pair too, which must be counted k times as well.
  const tally day = count({0, 25, 50, 100, 50, NAN}, {0, 3, 0, 3, 3, 3}, 1, 4);
  struct Case { const char* why; std::int64_t times; };
  const Case cases[] = {{"a day not drawn adds nothing", 0},
                        {"drawn once: the day itself", 1},
                        {"drawn twice counts twice", 2},
                        {"drawn many times", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    tally once(4), weighted(4);
    merge(once, day);  // something already there before, as in a replicate's sum
    merge(weighted, day);
    for (std::int64_t k = 0; k < c.times; ++k) merge(once, day);
    merge(weighted, day, c.times);
    EXPECT_EQ(weighted.excluded, once.excluded);
    // The 1 comes from the merge made before the loop.
    EXPECT_EQ(weighted.excluded, 1 + c.times);
    EXPECT_EQ(weighted.sum_sq, once.sum_sq);
    for (int b = 0; b < 4; ++b) {
      EXPECT_EQ(weighted.bins[std::size_t(b)].n, once.bins[std::size_t(b)].n);
      EXPECT_EQ(weighted.bins[std::size_t(b)].events, once.bins[std::size_t(b)].events);
      EXPECT_EQ(weighted.bins[std::size_t(b)].sum_f, once.bins[std::size_t(b)].sum_f);
    }
    const scores a = score(weighted), b = score(once);
    // Five scored pairs per copy of the day.
    EXPECT_EQ(a.n, 5 * (1 + c.times));
    EXPECT_EQ(a.bs, b.bs);
    EXPECT_EQ(a.roc_area, b.roc_area);
    // Cleared, the tally is empty again and keeps its bins.
    clear(weighted);
    EXPECT_EQ(weighted.nbins(), 4);
    EXPECT_EQ(weighted.excluded, 0);
    EXPECT_EQ(weighted.sum_sq, 0);
    EXPECT_EQ(score(weighted).n, 0);
    EXPECT_EQ(weighted.bins[3].sum_f, 0);
  }
}

// The level is the number of thresholds at or below the amount, or -1 for an excluded amount: 15
// reaches the four thresholds up to 12.7.
TEST(scores, classify_counts_the_thresholds_reached) {
  struct Case { const char* why; float x; int level; };
  const Case cases[] = {
      {"dry", 0, 0},
      {"just below the lowest threshold", std::nextafter(0.254f, 0.0f), 0},
      {"at the lowest threshold", 0.254f, 1},
      {"between 12.7 and 19.05", 15, 4},
      {"at the highest", 50.8f, 8},
      {"1e10 is scored", 1e10f, 8},
      {"above 1e10 is excluded", 1.0000001e10f, -1},
      {"9.999e20, the analysis' mark for no data, is excluded", 9.999e20f, -1},
      {"negative is excluded", -0.0001f, -1},
      {"-0.0 is not negative", -0.0f, 0},
      {"NaN is excluded", NAN, -1},
      {"infinity is excluded", INFINITY, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Twenty copies: sixteen go through the block path, the last four one by one.
    const std::vector<float> x(20, c.x);
    // Filled with 99 so that any point `classify` leaves unwritten fails the check.
    std::vector<std::int8_t> l(20, 99);
    classify(x.data(), 20, std::span<const float>(thresholds), l.data());
    for (int m = 0; m < 20; ++m) EXPECT_EQ(int(l[std::size_t(m)]), c.level) << "point " << m;
    // Alone among fifteen dry amounts, at each place of a block: a block is dry only whole.
    for (int at = 0; at < 16; ++at) {
      std::vector<float> y(16, 0.0f);
      y[std::size_t(at)] = c.x;
      classify(y.data(), 16, std::span<const float>(thresholds), l.data());
      for (int m = 0; m < 16; ++m)
        EXPECT_EQ(int(l[std::size_t(m)]), m == at ? c.level : 0) << "point " << m << " of " << at;
    }
  }
}

}  // namespace
