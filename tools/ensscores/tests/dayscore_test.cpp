// dayscore_test.cpp: the day's partial sums on small crafted grids whose scores are worked out
// by hand, the FSS sums against a square-by-square count, and the all-days rule and the
// bootstrap of combine.
#include "dayscore.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ensscores.hpp"
#include "estimator.hpp"

namespace {

using namespace ensscores;

// One day on a small grid: the observation and nine members, 0.0 everywhere to begin with.
struct day_fields {
  layout g;
  std::vector<float> obs;
  std::vector<std::vector<float>> mem;
  explicit day_fields(const layout& l)
      : g(l),
        obs(std::size_t(l.nx * l.ny), 0.0f),
        mem(nmem, std::vector<float>(std::size_t(l.nx * l.ny), 0.0f)) {}
  std::size_t at(int i, int j) const { return std::size_t((j - 1) * g.nx + (i - 1)); }
  void set_members(int i, int j, float v) {
    for (auto& m : mem) m[at(i, j)] = v;
  }
};

day_counts score_day(const day_fields& d, std::vector<int> widths, std::uint64_t seed = 1,
                     int threads = 1) {
  day_scorer s(d.g, thresholds, widths, threads);
  const float* mem[nmem];
  for (int m = 0; m < nmem; ++m) mem[m] = d.mem[std::size_t(m)].data();
  std::mt19937_64 gen(seed);
  day_counts out(widths.size());
  s.score(d.obs.data(), mem, gen, out);
  return out;
}

const fss_sums& fss_at(const day_counts& c, int f, int t, std::size_t wi, std::size_t nw) {
  return c.fss[(std::size_t(f) * nthr + std::size_t(t)) * nw + wi];
}

// The FSS sums of one threshold and width counted centre by centre: add() takes a centre's
// member counts cf and observed count co; expect() compares them with a scorer's sums.
struct fss_count {
  std::int64_t n = 0, soo = 0, sff[nfc] = {}, sfo[nfc] = {};
  void add(const std::int64_t* cf, std::int64_t co) {
    ++n;
    soo += co * co;
    std::int64_t cf9 = 0;
    for (int m = 0; m < nmem; ++m) {
      sff[m] += cf[m] * cf[m];
      sfo[m] += cf[m] * co;
      cf9 += cf[m];
    }
    sff[nmem] += cf9 * cf9;
    sfo[nmem] += cf9 * 9 * co;
  }
  void expect(const day_counts& c, int t, std::size_t wi, std::size_t nw) const {
    for (int f = 0; f < nfc; ++f) {
      SCOPED_TRACE("forecast " + std::to_string(f));
      const fss_sums& q = fss_at(c, f, t, wi, nw);
      EXPECT_EQ(q.n, n);
      EXPECT_EQ(q.soo, f == nmem ? 81 * soo : soo);
      EXPECT_EQ(q.sff, sff[f]);
      EXPECT_EQ(q.sfo, sfo[f]);
    }
  }
};

// A grid of 40 x 40 with a window of 5..36 in both directions.
constexpr layout wide{40, 40, 5, 36, 5, 36};

TEST(dayscore, a_forecast_equal_to_the_observation_scores_perfectly) {
  day_fields d(wide);
  // Events of the two lowest thresholds in a few blobs; nothing reaches the others.
  for (int j = 10; j <= 14; ++j)
    for (int i = 8; i <= 11; ++i) d.obs[d.at(i, j)] = 3.0f;
  for (int j = 20; j <= 30; ++j) d.obs[d.at(25, j)] = 1.0f;
  d.obs[d.at(33, 6)] = 0.5f;
  for (auto& m : d.mem) m = d.obs;
  const std::vector<int> widths{1, 3, 5, 9, 17};
  const day_counts c = score_day(d, widths);
  EXPECT_EQ(c.scored, 32 * 32);
  EXPECT_EQ(c.excluded, 0);
  for (int f = 0; f < nfc; ++f)
    for (int t = 0; t < nthr; ++t) {
      SCOPED_TRACE("forecast " + std::to_string(f) + " threshold " + std::to_string(t));
      const table& x = c.cont[std::size_t(f)][std::size_t(t)];
      EXPECT_EQ(x.b, 0);
      EXPECT_EQ(x.c, 0);
      EXPECT_EQ(x.a, t == 0 ? 20 + 11 + 1 : t == 1 ? 20 : 0);
      const table_scores s = scores_of(x);
      if (t <= 1) {
        EXPECT_EQ(s.csi, 1);
        EXPECT_EQ(s.pod, 1);
        EXPECT_EQ(s.far, 0);
        EXPECT_EQ(s.fbias, 1);
      } else {  // no event forecast or observed: nothing is defined
        for (double v : as_array(s)) EXPECT_TRUE(std::isnan(v));
      }
      for (std::size_t wi = 0; wi < widths.size(); ++wi) {
        const fss_sums& q = fss_at(c, f, t, wi, widths.size());
        EXPECT_GT(q.n, 0);
        if (t <= 1)
          EXPECT_EQ(fss_of(q), 1) << "width " << widths[wi];
        else
          EXPECT_TRUE(std::isnan(fss_of(q))) << "width " << widths[wi];
      }
    }
}

// One observed event and the forecast k points east of it: a square of width w > k covers both
// at w (w - k) of the w^2 centres that cover either, so FSS = (w - k) / w, and 0 for w <= k.
TEST(dayscore, a_displaced_forecast_gains_skill_with_width) {
  const std::vector<int> widths{1, 3, 5, 9};  // every square over either event lies in the window
  for (int k : {1, 2, 4}) {
    SCOPED_TRACE("displaced by " + std::to_string(k));
    day_fields d(wide);
    d.obs[d.at(18, 20)] = 7.0f;  // thresholds 1..3 (0.254, 2.54, 6.35)
    d.set_members(18 + k, 20, 7.0f);
    const day_counts c = score_day(d, widths);
    for (std::size_t wi = 0; wi < widths.size(); ++wi) {
      const int w = widths[wi];
      const double want = w > k ? double(w - k) / w : 0.0;
      for (int f : {0, 4, nmem})
        for (int t = 0; t < 3; ++t) {
          const fss_sums& q = fss_at(c, f, t, wi, widths.size());
          const std::int64_t scale = f == nmem ? 81 : 1;  // ens counts are out of 9 w^2
          EXPECT_EQ(q.soo, scale * w * w);
          EXPECT_EQ(q.sff, scale * w * w);
          EXPECT_EQ(q.sfo, scale * w * std::max(0, w - k));
          EXPECT_DOUBLE_EQ(fss_of(q), want) << "width " << w << " forecast " << f;
        }
    }
  }
}

// The CAWCR worked example: 82 hits, 38 false alarms, 23 misses, 222 correct negatives, laid out
// on a window of 73 x 5 = 365 points and counted by the scorer.
TEST(dayscore, the_worked_example_gives_its_published_scores) {
  const layout g{77, 9, 3, 75, 3, 7};
  day_fields d(g);
  int k = 0;
  for (int j = 3; j <= 7; ++j)
    for (int i = 3; i <= 75; ++i, ++k) {
      const bool fe = k < 82 + 38, oe = k < 82 || (k >= 120 && k < 143);
      d.obs[d.at(i, j)] = oe ? 1.0f : 0.0f;
      d.set_members(i, j, fe ? 1.0f : 0.0f);
    }
  const day_counts c = score_day(d, {});
  for (int f : {0, 8, nmem}) {
    const table& x = c.cont[std::size_t(f)][0];
    EXPECT_EQ(x.a, 82);
    EXPECT_EQ(x.b, 38);
    EXPECT_EQ(x.c, 23);
    EXPECT_EQ(x.d, 222);
  }
  const table_scores s = scores_of(c.cont[nmem][0]);
  struct Case {
    const char* why;
    double got, want;
  };
  const Case cases[] = {{"POD", s.pod, 0.78}, {"FAR", s.far, 0.32},     {"SR", s.sr, 0.68},
                        {"CSI", s.csi, 0.57}, {"FBIAS", s.fbias, 1.14}, {"ETS", s.ets, 0.44},
                        {"HSS", s.hss, 0.61}};
  for (const Case& q : cases) EXPECT_NEAR(q.got, q.want, 0.005) << q.why;
}

TEST(dayscore, undefined_scores_are_nan) {
  struct Case {
    const char* why;
    table t;
    std::array<bool, ntable_scores> nan;
  };
  const Case cases[] = {
      {"no event at all", {0, 0, 0, 9}, {true, true, true, true, true, true, true}},
      {"events observed, none forecast",
       {0, 0, 5, 9},
       {false, true, true, false, false, false, false}},
      {"events forecast, none observed",
       {0, 5, 0, 9},
       {true, false, false, false, true, false, false}},
      {"nothing counted", {0, 0, 0, 0}, {true, true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto s = as_array(scores_of(c.t));
    for (int q = 0; q < ntable_scores; ++q)
      EXPECT_EQ(std::isnan(s[std::size_t(q)]), c.nan[std::size_t(q)]) << table_score_names[q];
  }
  EXPECT_TRUE(std::isnan(fss_of(fss_sums{100, 0, 0, 0})));
  EXPECT_TRUE(std::isnan(fbs_of(fss_sums{0, 0, 0, 0}, 9)));
  EXPECT_TRUE(std::isnan(crps_scores_of(crps_sums{})[0]));
}

// Which centres count: a square must lie inside the grid and hold only scored points, and points
// outside the window are never scored.
TEST(dayscore, squares_off_the_grid_or_over_unscored_points_are_skipped) {
  struct Case {
    const char* why;
    layout g;
    int bad_i, bad_j;  // a point with a missing observation, 0 for none
    int width;
    std::int64_t centres;
  };
  const Case cases[] = {
      {"window = grid, width 1: every point", {12, 10, 1, 12, 1, 10}, 0, 0, 1, 120},
      {"window = grid, width 3: the edge rows and columns touch off the grid",
       {12, 10, 1, 12, 1, 10},
       0,
       0,
       3,
       10 * 8},
      {"window = grid, width 5", {12, 10, 1, 12, 1, 10}, 0, 0, 5, 8 * 6},
      {"a missing observation takes out every square over it",
       {12, 10, 1, 12, 1, 10},
       6,
       5,
       3,
       10 * 8 - 9},
      {"a missing observation, width 1: itself only", {12, 10, 1, 12, 1, 10}, 6, 5, 1, 119},
      {"a missing observation in the corner, width 3: the one square that reaches it",
       {12, 10, 1, 12, 1, 10},
       1,
       1,
       3,
       10 * 8 - 1},
      {"window inside the grid: squares stay in the window",
       {16, 14, 3, 14, 3, 12},
       0,
       0,
       3,
       10 * 8},
      {"width wider than the window: no centre", {16, 14, 3, 14, 3, 12}, 0, 0, 13, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    day_fields d(c.g);
    if (c.bad_i > 0) d.obs[d.at(c.bad_i, c.bad_j)] = NAN;
    const day_counts r = score_day(d, {c.width});
    EXPECT_EQ(r.excluded, c.bad_i > 0 ? 1 : 0);
    for (int f = 0; f < nfc; ++f) EXPECT_EQ(fss_at(r, f, 0, 0, 1).n, c.centres);
  }
}

TEST(dayscore, a_point_is_scored_only_when_all_ten_values_are_in_range) {
  struct Case {
    const char* why;
    float obs, member;
    bool scored;
  };
  const Case cases[] = {
      {"zeros", 0.0f, 0.0f, true},
      {"the upper end", 1e10f, 1e10f, true},
      {"negative zero is zero", -0.0f, 0.0f, true},
      {"a negative member", 1.0f, -0.01f, false},
      {"a member above 1e10", 1.0f, 1.1e10f, false},
      {"a missing observation", 9.999e20f, 1.0f, false},
      {"NaN observation", NAN, 1.0f, false},
      {"infinite member", 1.0f, INFINITY, false},
  };
  const layout g{6, 6, 2, 5, 2, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    day_fields d(g);
    d.obs[d.at(3, 3)] = c.obs;
    d.mem[6][d.at(3, 3)] = c.member;
    const day_counts r = score_day(d, {1});
    EXPECT_EQ(r.scored, c.scored ? 16 : 15);
    EXPECT_EQ(r.excluded, c.scored ? 0 : 1);
    EXPECT_EQ(r.crps.n, r.scored);
    EXPECT_EQ(r.cont[nmem][0].a + r.cont[nmem][0].b + r.cont[nmem][0].c + r.cont[nmem][0].d,
              r.scored);
  }
}

// The FSS sums from the summed-area tables against every square counted point by point, on
// random fields with unscored points, for several widths, on one thread and on three.
TEST(dayscore, fss_sums_equal_a_square_by_square_count) {
  const layout g{31, 27, 4, 28, 3, 25};
  day_fields d(g);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> amount(0.0f, 15.0f);
  std::uniform_int_distribution<int> pick(0, 99);
  for (std::size_t p = 0; p < d.obs.size(); ++p) {
    d.obs[p] = pick(rng) < 60 ? 0.0f : amount(rng);
    for (auto& m : d.mem) m[p] = pick(rng) < 55 ? 0.0f : amount(rng);
    if (pick(rng) == 0) d.mem[std::size_t(pick(rng) % nmem)][p] = -1.0f;  // unscored
  }
  const std::vector<int> widths{1, 3, 7, 11, 25};
  const day_counts one = score_day(d, widths, 1, 1), three = score_day(d, widths, 1, 3);
  auto ok = [&](int i, int j) {
    if (i < g.i0 || i > g.i1 || j < g.j0 || j > g.j1) return false;
    const std::size_t p = d.at(i, j);
    bool in = d.obs[p] >= 0;
    for (const auto& m : d.mem) in = in && m[p] >= 0;
    return in;
  };
  for (int t = 0; t < 4; ++t)
    for (std::size_t wi = 0; wi < widths.size(); ++wi) {
      const int h = (widths[wi] - 1) / 2;
      fss_count want;
      for (int j = g.j0; j <= g.j1; ++j)
        for (int i = g.i0; i <= g.i1; ++i) {
          bool valid = true;
          std::int64_t co = 0, cf[nmem] = {};
          for (int y = j - h; y <= j + h; ++y)
            for (int x = i - h; x <= i + h; ++x) {
              if (x < 1 || x > g.nx || y < 1 || y > g.ny || !ok(x, y)) {
                valid = false;
                continue;
              }
              co += d.obs[d.at(x, y)] >= thresholds[t];
              for (int m = 0; m < nmem; ++m)
                cf[m] += d.mem[std::size_t(m)][d.at(x, y)] >= thresholds[t];
            }
          if (valid) want.add(cf, co);
        }
      SCOPED_TRACE("threshold " + std::to_string(t) + " width " + std::to_string(widths[wi]));
      for (const day_counts* c : {&one, &three}) want.expect(*c, t, wi, widths.size());
    }
}

// Widths at each limit of the sums' arithmetic, on fields dense enough to reach the limits: a
// member wet everywhere (a square's count is w^2), a block where all ten fields are wet (the
// ensemble's count is 9 w^2), random wet fields elsewhere and two unscored points. The sums are
// checked against counts made row by row from column sums, one and two threads.
TEST(dayscore, fss_sums_are_exact_at_every_limit_of_their_arithmetic) {
  const layout g{300, 280, 3, 298, 3, 278};
  day_fields d(g);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> amount(0.3f, 15.0f);
  std::uniform_int_distribution<int> pick(0, 99);
  for (int j = 1; j <= g.ny; ++j)
    for (int i = 1; i <= g.nx; ++i) {
      const std::size_t p = d.at(i, j);
      const bool block = i >= 60 && i <= 240 && j >= 50 && j <= 230;
      d.obs[p] = block ? 8.0f : pick(rng) < 10 ? 0.0f : amount(rng);
      for (auto& m : d.mem) m[p] = block ? 8.0f : pick(rng) < 10 ? 0.0f : amount(rng);
      d.mem[0][p] = 8.0f;
    }
  d.obs[d.at(5, 5)] = NAN;
  d.mem[4][d.at(290, 272)] = -1.0f;
  struct Case {
    const char* why;
    int width;
  };
  const Case cases[] = {
      {"the ensemble's widest in 16-bit pair products (9 x 25^2 squared x 67 < 2^31)", 25},
      {"the ensemble's narrowest in 64-bit products", 27},
      {"the members' widest in 16-bit pair products: chunks of 67 squares of 75^2", 75},
      {"the members' narrowest in 64-bit products", 77},
      {"the ensemble's counts last in 16 bits: 9 x 85^2 = 65025", 85},
      {"the ensemble's counts past 16 bits: 9 x 87^2 = 68121", 87},
      {"the widest from 16-bit tables: 255^2 = 65025 events in a square", 255},
      {"a square of 257^2 = 66049 events needs 32-bit tables", 257},
  };
  std::vector<int> widths;
  for (const Case& c : cases) widths.push_back(c.width);
  const day_counts one = score_day(d, widths, 1, 1), two = score_day(d, widths, 1, 2);

  // Per point: unscored, and each field's threshold levels (0 at unscored points).
  const std::size_t np = d.obs.size();
  std::vector<int> unscored(np, 1);
  std::vector<std::vector<int>> level(nfc, std::vector<int>(np, 0));  // members, then obs
  for (int j = g.j0; j <= g.j1; ++j)
    for (int i = g.i0; i <= g.i1; ++i) {
      const std::size_t p = d.at(i, j);
      bool in = d.obs[p] >= 0;
      for (const auto& m : d.mem) in = in && m[p] >= 0;
      unscored[p] = in ? 0 : 1;
      for (int f = 0; in && f < nfc; ++f) {
        const float v = f == nmem ? d.obs[p] : d.mem[std::size_t(f)][p];
        for (float t : thresholds) level[std::size_t(f)][p] += v >= t;
      }
    }
  // Column sums over rows j - h .. j + h of a field, for every column.
  auto columns = [&](const std::vector<int>& e, int j, int h, std::vector<std::int64_t>& col) {
    for (int x = 1; x <= g.nx; ++x) {
      col[std::size_t(x)] = 0;
      for (int y = j - h; y <= j + h; ++y) col[std::size_t(x)] += e[d.at(x, y)];
    }
  };
  for (int t : {0, 2, 3})
    for (std::size_t wi = 0; wi < widths.size(); ++wi) {
      SCOPED_TRACE(std::string(cases[wi].why) + ", threshold " + std::to_string(t));
      const int h = (widths[wi] - 1) / 2;
      std::vector<std::vector<int>> e(nfc, std::vector<int>(np));
      for (int f = 0; f < nfc; ++f)
        for (std::size_t p = 0; p < np; ++p) e[std::size_t(f)][p] = level[std::size_t(f)][p] > t;
      fss_count want;
      std::vector<std::vector<std::int64_t>> col(nfc + 1, std::vector<std::int64_t>(g.nx + 1));
      for (int j = g.j0 + h; j <= g.j1 - h; ++j) {
        for (int f = 0; f < nfc; ++f) columns(e[std::size_t(f)], j, h, col[std::size_t(f)]);
        columns(unscored, j, h, col[nfc]);
        // The squares of the row's centres, each from the one before by a column in and out.
        std::int64_t box[nfc + 1] = {};
        for (int f = 0; f <= nfc; ++f)
          for (int x = g.i0; x < g.i0 + 2 * h; ++x) box[f] += col[std::size_t(f)][std::size_t(x)];
        for (int i = g.i0 + h; i <= g.i1 - h; ++i) {
          for (int f = 0; f <= nfc; ++f) {
            box[f] += col[std::size_t(f)][std::size_t(i + h)];
            if (i - h - 1 >= g.i0) box[f] -= col[std::size_t(f)][std::size_t(i - h - 1)];
          }
          if (box[nfc] == 0) want.add(box, box[nmem]);
        }
      }
      ASSERT_GT(want.n, 0);
      for (const day_counts* c : {&one, &two}) want.expect(*c, t, wi, widths.size());
    }
}

// The CRPS sums are each scored point's terms (in member order) added in field order, to the
// bit, over more points than are worked on at once; the ensemble mean's contingency tables
// count the same points. Dry, excluded and tied points are mixed in.
TEST(dayscore, crps_sums_add_the_points_in_field_order_to_the_bit) {
  const layout g{41, 33, 3, 39, 2, 31};  // 37 x 30 = 1110 points in the window
  day_fields d(g);
  std::mt19937 rng(4);
  // Amounts from 1e-5 to 1e3, so that the sums round and their order shows in the last bits.
  std::uniform_real_distribution<double> exponent(-5, 3);
  auto amount = [&] { return float(std::pow(10.0, exponent(rng))); };
  std::uniform_int_distribution<int> pick(0, 99);
  for (std::size_t p = 0; p < d.obs.size(); ++p) {
    const int kind = pick(rng);
    if (kind < 20) continue;  // dry
    d.obs[p] = pick(rng) < 30 ? 0.0f : amount();
    for (auto& m : d.mem) m[p] = pick(rng) < 30 ? d.obs[p] : amount();  // ties
    if (kind < 23) d.mem[std::size_t(kind % nmem)][p] = kind == 20 ? NAN : -2.0f;  // excluded
  }
  const day_counts c = score_day(d, {});

  crps_sums want;
  std::array<table, nthr> mean_table{};
  for (int j = g.j0; j <= g.j1; ++j)
    for (int i = g.i0; i <= g.i1; ++i) {
      const std::size_t p = d.at(i, j);
      const double y = d.obs[p];
      bool in = d.obs[p] >= 0 && d.obs[p] <= 1e10f;
      for (const auto& m : d.mem) in = in && m[p] >= 0 && m[p] <= 1e10f;
      if (!in) continue;
      double sum = 0;
      for (const auto& m : d.mem) sum += double(m[p]);
      const double mean = sum / nmem;
      for (int t = 0; t < nthr; ++t) {
        const bool fe = mean >= double(thresholds[t]), oe = d.obs[p] >= thresholds[t];
        table& x = mean_table[std::size_t(t)];
        (fe ? (oe ? x.a : x.b) : (oe ? x.c : x.d)) += 1;
      }
      ++want.n;
      if (sum == 0 && y == 0) continue;  // all ten 0: every term is 0
      double ae = 0, pair = 0, var = 0;
      for (int k = 0; k < nmem; ++k) {
        const double xk = d.mem[std::size_t(k)][p];
        ae += std::fabs(xk - y);
        var += (xk - mean) * (xk - mean);
        for (int l = k + 1; l < nmem; ++l) pair += std::fabs(xk - double(d.mem[std::size_t(l)][p]));
      }
      want.abs_err += ae;
      want.pair_abs += 2 * pair;
      want.ae_mean += std::fabs(mean - y);
      want.se_mean += (mean - y) * (mean - y);
      want.var += var / (nmem - 1);
    }
  ASSERT_GT(want.n, 3 * 256);
  EXPECT_GT(c.excluded, 0);
  EXPECT_EQ(c.crps.n, want.n);
  struct Case {
    const char* why;
    double got, want;
  };
  const Case cases[] = {{"sum of |x - y|", c.crps.abs_err, want.abs_err},
                        {"sum of |x_m - x_k|", c.crps.pair_abs, want.pair_abs},
                        {"sum of |mean - y|", c.crps.ae_mean, want.ae_mean},
                        {"sum of (mean - y)^2", c.crps.se_mean, want.se_mean},
                        {"sum of the variances", c.crps.var, want.var}};
  for (const Case& q : cases)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(q.got), std::bit_cast<std::uint64_t>(q.want))
        << q.why << ": " << q.got << " != " << q.want;
  for (int t = 0; t < nthr; ++t) {
    const table& x = c.cont[nmem][std::size_t(t)];
    const table& y = mean_table[std::size_t(t)];
    EXPECT_EQ(x.a, y.a) << "threshold " << t;
    EXPECT_EQ(x.b, y.b) << "threshold " << t;
    EXPECT_EQ(x.c, y.c) << "threshold " << t;
    EXPECT_EQ(x.d, y.d) << "threshold " << t;
  }
}

TEST(dayscore, rank_histogram_breaks_ties_at_random_and_leaves_out_all_zero_points) {
  const layout g{4, 3, 1, 4, 1, 3};  // 12 points
  day_fields d(g);
  auto put = [&](int i, int j, float y, std::array<float, nmem> x) {
    d.obs[d.at(i, j)] = y;
    for (int m = 0; m < nmem; ++m) d.mem[std::size_t(m)][d.at(i, j)] = x[std::size_t(m)];
  };
  // Points (1, 1)..(4, 1): no ties. (1..4, 2) and (1..4, 3) are left all zero but for below.
  put(1, 1, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9});    // above all: rank 10
  put(2, 1, 0.5f, {1, 2, 3, 4, 5, 6, 7, 8, 9});  // below all: rank 1
  put(3, 1, 4.5f, {1, 2, 3, 4, 5, 6, 7, 8, 9});  // four below: rank 5
  put(4, 1, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9});     // four below, one equal: rank 5 or 6
  put(1, 2, 0, {0, 0, 0, 0, 1, 1, 1, 1, 1});     // four equal (zero): rank 1..5
  const day_counts c = score_day(d, {});
  EXPECT_EQ(c.all_zero, 12 - 5);
  EXPECT_EQ(c.rank[9], 1);
  EXPECT_EQ(c.rank[0] + c.rank[1] + c.rank[2] + c.rank[3] + c.rank[4] + c.rank[5], 4);
  EXPECT_GE(c.rank[4] + c.rank[5], 2);  // ranks 5 (4.5) and 5 or 6 (the tie)
  for (int k = 6; k < 9; ++k) EXPECT_EQ(c.rank[std::size_t(k)], 0);

  // Every member equal to the observation: the rank is uniform on 1..10.
  const layout big{100, 100, 1, 100, 1, 100};
  day_fields e(big);
  std::fill(e.obs.begin(), e.obs.end(), 2.0f);
  for (auto& m : e.mem) std::fill(m.begin(), m.end(), 2.0f);
  const day_counts u = score_day(e, {}, 7), again = score_day(e, {}, 7),
                   other = score_day(e, {}, 8);
  EXPECT_EQ(u.rank, again.rank);  // same seed, same counts
  EXPECT_NE(u.rank, other.rank);
  for (std::int64_t v : u.rank) {
    EXPECT_GT(v, 1000 - 150);  // 10000 points: 1000 each, 5 standard deviations either side
    EXPECT_LT(v, 1000 + 150);
  }
}

TEST(dayscore, crps_spread_and_error_of_the_mean_worked_by_hand) {
  struct Case {
    const char* why;
    float y;
    std::array<float, nmem> x;
    double crps, fair, mae, rmse, spread;
  };
  const Case cases[] = {
      {"a one-valued ensemble: the absolute error",
       1.5f,
       {4, 4, 4, 4, 4, 4, 4, 4, 4},
       2.5,
       2.5,
       2.5,
       2.5,
       0},
      {"a one-valued ensemble equal to the observation",
       3,
       {3, 3, 3, 3, 3, 3, 3, 3, 3},
       0,
       0,
       0,
       0,
       0},
      // (1/9) 9 = 1; pairs: 2 * 8 * 9 = 144 over 2 * 81 and 2 * 72; mean 1; variance 72 / 8.
      {"one member of nine wet", 0, {0, 0, 0, 0, 0, 0, 0, 0, 9}, 1 - 144.0 / 162, 0, 1, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    day_fields d(layout{3, 2, 1, 3, 1, 2});
    std::fill(d.obs.begin(), d.obs.end(), c.y);
    for (int m = 0; m < nmem; ++m)
      std::fill(d.mem[std::size_t(m)].begin(), d.mem[std::size_t(m)].end(), c.x[std::size_t(m)]);
    const auto s = crps_scores_of(score_day(d, {}).crps);
    EXPECT_NEAR(s[0], c.crps, 1e-14);
    EXPECT_NEAR(s[1], c.fair, 1e-14);
    EXPECT_NEAR(s[2], c.mae, 1e-14);
    EXPECT_NEAR(s[3], c.rmse, 1e-14);
    EXPECT_NEAR(s[4], c.spread, 1e-14);
    if (c.rmse > 0)
      EXPECT_NEAR(s[5], c.spread / c.rmse, 1e-14);
    else
      EXPECT_TRUE(std::isnan(s[5]));
  }
}

// The season's days as day_counts; day d gets `fill(d, counts)`.
template <class Fill>
std::vector<day_counts> season(std::size_t widths, Fill fill) {
  std::vector<day_counts> days(ndays, day_counts(widths));
  for (int d = 1; d <= ndays; ++d) fill(d, days[std::size_t(d - 1)]);
  return days;
}

// All days from summed sums: a day displaced by k (Sff = Soo = w^2, Sfo = w (w - k)) and a
// perfect day with four events (Sff = Soo = Sfo = 4 w^2) give 1 - 2 w k / (10 w^2), not the
// mean of the two days' FSS.
TEST(combine, all_days_fss_comes_from_summed_sums_not_mean_of_days) {
  const int w = 5, k = 2;
  const std::vector<day_counts> days = season(1, [&](int d, day_counts& c) {
    fss_sums& s = c.fss[0];
    if (d == 1) s = {1, w * w, w * w, w * (w - k)};
    if (d == 2) s = {1, 4 * w * w, 4 * w * w, 4 * w * w};
  });
  options o;
  o.widths = {w};
  o.boot = 0;
  const results r = combine(days, o);
  const double all = fss_of(r.day[0].fss[0]);
  EXPECT_DOUBLE_EQ(all, 1 - 2.0 * w * k / (10.0 * w * w));
  const double mean_of_days = (fss_of(r.day[1].fss[0]) + fss_of(r.day[2].fss[0])) / 2;
  EXPECT_GT(std::fabs(all - mean_of_days), 0.1);
  EXPECT_TRUE(r.ci.fss.empty());
}

TEST(combine, bootstrap_is_reproducible_and_its_interval_holds_the_estimate) {
  // Contingency tables that vary from day to day; events of the highest threshold only on day 4.
  std::mt19937 rng(3);
  const std::vector<day_counts> days = season(2, [&](int d, day_counts& c) {
    for (int f = 0; f < nfc; ++f)
      for (int t = 0; t < nthr; ++t) {
        table& x = c.cont[std::size_t(f)][std::size_t(t)];
        x = {std::int64_t(20 + rng() % 40), std::int64_t(10 + rng() % 30),
             std::int64_t(10 + rng() % 30), std::int64_t(500 + rng() % 100)};
        if (t == nthr - 1 && d != 4) x = {0, 0, 0, x.d};
      }
    for (fss_sums& s : c.fss)
      s = {100, std::int64_t(50 + rng() % 50), 60, std::int64_t(rng() % 40)};
    c.crps = {1000, 900.0 + rng() % 200, 3000, 500, 700, 400};
  });
  options o;
  o.widths = {1, 3};
  o.boot = 300;
  o.seed = 11;
  const results a = combine(days, o), b = combine(days, o);
  o.seed = 12;
  const results c = combine(days, o);
  ASSERT_EQ(a.ci.cont.size(), std::size_t(nfc * nthr));
  ASSERT_EQ(a.ci.fss.size(), std::size_t(nfc * nthr * 2));
  bool differs = false;
  auto same = [](const scorekit::interval& x, const scorekit::interval& y) {
    return x.low == y.low && x.high == y.high && x.na == y.na;
  };
  for (int f = 0; f < nfc; ++f)
    for (int t = 0; t < nthr - 1; ++t) {
      const auto est = as_array(scores_of(a.day[0].cont[std::size_t(f)][std::size_t(t)]));
      for (int q = 0; q < ntable_scores; ++q) {
        const auto& iv = a.ci.cont[std::size_t(f * nthr + t)][std::size_t(q)];
        EXPECT_TRUE(same(iv, b.ci.cont[std::size_t(f * nthr + t)][std::size_t(q)]));
        differs |= !same(iv, c.ci.cont[std::size_t(f * nthr + t)][std::size_t(q)]);
        EXPECT_EQ(iv.na, 0);
        EXPECT_LT(iv.low, est[std::size_t(q)]) << table_score_names[q];
        EXPECT_GT(iv.high, est[std::size_t(q)]) << table_score_names[q];
      }
    }
  EXPECT_TRUE(differs);
  for (std::size_t e = 0; e < a.ci.fss.size(); ++e) {
    const double est = fss_of(a.day[0].fss[e]);
    EXPECT_TRUE(same(a.ci.fss[e], b.ci.fss[e]));
    EXPECT_LE(a.ci.fss[e].low, est);
    EXPECT_GE(a.ci.fss[e].high, est);
  }
  const auto crps = crps_scores_of(a.day[0].crps);
  for (int q = 0; q < ncrps_scores; ++q) {
    EXPECT_TRUE(same(a.ci.crps[std::size_t(q)], b.ci.crps[std::size_t(q)]));
    EXPECT_LE(a.ci.crps[std::size_t(q)].low, crps[std::size_t(q)]);
    EXPECT_GE(a.ci.crps[std::size_t(q)].high, crps[std::size_t(q)]);
  }
  // The highest threshold's POD is undefined in exactly the replicates that miss day 4.
  const scorekit::resample rs(ndays, 300, 11);
  std::int64_t missing = 0;
  for (int k = 0; k < 300; ++k) missing += rs.times(k)[3] == 0;
  EXPECT_GT(missing, 0);
  EXPECT_EQ(a.ci.cont[std::size_t(nmem * nthr + nthr - 1)][0].na, missing);
}

}  // namespace
