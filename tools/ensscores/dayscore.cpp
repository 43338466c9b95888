// dayscore.cpp: one pass over a day's window for the counts and the CRPS sums, then the FSS
// sums from summed-area tables, threshold by threshold (on several threads when asked).
#include "dayscore.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "bootstrap.hpp"

namespace ensscores {

namespace {

// A value takes part when it is a number in [0, 1e10]; comparisons with NaN are false.
inline bool in_range(float v) { return v >= 0.0f && v <= 1e10f; }

// How many of the ascending thresholds v reaches.
inline int level_of(float v, const std::array<float, nthr>& thr) {
  int l = 0;
  for (int t = 0; t < nthr; ++t) l += v >= thr[std::size_t(t)] ? 1 : 0;
  return l;
}
inline int level_of(double v, const std::array<float, nthr>& thr) {
  int l = 0;
  for (int t = 0; t < nthr; ++t) l += v >= double(thr[std::size_t(t)]) ? 1 : 0;
  return l;
}

// The summed-area table of a field given by `on(p)` (0 or 1 per point): S[j][i] (0 <= i <= nx,
// 0 <= j <= ny, row length nx + 1) is the count over columns 1..i of rows 1..j. With `ext`,
// also each row's event columns: first[j] the first (nx + 1 without any), last[j] the last (0).
struct extent {
  std::int32_t* first;
  std::int32_t* last;
};
template <class On>
void build_sat(const layout& g, On on, std::int32_t* s, const extent* ext) {
  const std::int64_t w = g.nx + 1;
  std::fill(s, s + w, 0);
  for (int j = 1; j <= g.ny; ++j) {
    std::int32_t* row = s + j * w;
    const std::int32_t* above = row - w;
    const std::int64_t base = std::int64_t(j - 1) * g.nx;
    std::int32_t run = 0, first = g.nx + 1, last = 0;
    row[0] = 0;
    // A row without an event (most rows of the higher thresholds) repeats the one above; the
    // count is a loop the compiler vectorizes, the running sum is not.
    std::int32_t any = 0;
    for (int i = 0; i < g.nx; ++i) any += on(base + i);
    if (any == 0) {
      std::copy_n(above + 1, g.nx, row + 1);
      if (ext) {
        ext->first[j] = first;
        ext->last[j] = last;
      }
      continue;
    }
    for (int i = 1; i <= g.nx; ++i) {
      const std::int32_t v = on(base + i - 1);
      run += v;
      row[i] = above[i] + run;
      last = v ? i : last;
      first = v && first > g.nx ? i : first;
    }
    if (ext) {
      ext->first[j] = first;
      ext->last[j] = last;
    }
  }
}

// For every window [j - h, j + h] of rows inside 1..n: lo[j] the least of first over it, hi[j]
// the greatest of last (van Herk's blocks of w = 2h + 1 rows: running extremes from each
// block's start and to its end, two of them per window). pre and suf are scratch of n + 1.
void band_extent(const extent& e, int n, int h, std::int32_t* lo, std::int32_t* hi,
                 std::int32_t* pre, std::int32_t* suf) {
  const int w = 2 * h + 1;
  for (int pass = 0; pass < 2; ++pass) {
    const std::int32_t* a = pass == 0 ? e.first : e.last;
    std::int32_t* out = pass == 0 ? lo : hi;
    auto pick = [pass](std::int32_t x, std::int32_t y) {
      return pass == 0 ? std::min(x, y) : std::max(x, y);
    };
    for (int j = 1; j <= n; ++j) pre[j] = (j - 1) % w == 0 ? a[j] : pick(pre[j - 1], a[j]);
    for (int j = n; j >= 1; --j) suf[j] = j == n || j % w == 0 ? a[j] : pick(suf[j + 1], a[j]);
    for (int j = 1 + h; j + h <= n; ++j) out[j] = pick(suf[j - h], pre[j + h]);
  }
}

// The loops over a row of centres, kept apart so that each is vectorized, in twice the width
// where the processor has AVX2 (chosen once at load time; the integer results are the same).
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define ENSSCORES_WIDE [[gnu::target_clones("avx2", "default")]]
#else
#define ENSSCORES_WIDE
#endif

// out[k] = the box count of centre k from the table rows t (above) and b (below), columns
// c1 + k and c0 + k, or 0 where mask[k] is 0 (mask[k] is 0 or -1).
ENSSCORES_WIDE void box_row(const std::int32_t* __restrict t, const std::int32_t* __restrict b,
                            std::int64_t c1, std::int64_t c0, const std::int32_t* __restrict mask,
                            std::int32_t* __restrict out, int len) {
  for (int k = 0; k < len; ++k) out[k] = (t[c1 + k] - t[c0 + k] - b[c1 + k] + b[c0 + k]) & mask[k];
}

// The sum of x[k] y[k] for counts 0 <= x, y < 2^31, exact. Called with x = y for squares: both
// are only read; not inlined, since at a call with x = y the compiler would see the square and
// leave the loop unvectorized.
ENSSCORES_WIDE [[gnu::noinline]] std::uint64_t dot(const std::int32_t* __restrict x,
                                                   const std::int32_t* __restrict y, int len) {
  std::uint64_t s = 0;
  for (int k = 0; k < len; ++k) s += std::uint64_t(std::uint32_t(x[k])) * std::uint32_t(y[k]);
  return s;
}

ENSSCORES_WIDE void add_row(std::int32_t* __restrict into, const std::int32_t* __restrict x,
                            int len) {
  for (int k = 0; k < len; ++k) into[k] += x[k];
}

}  // namespace

struct day_scorer::tables {
  std::vector<std::int32_t> obs, mem;  // (ny + 1) x (nx + 1) each; mem for the nine members
  // Per field (the nine members, then the observation), each row's first and last event
  // column, and for the width at hand each band's extremes of them; scratch for band_extent.
  std::vector<std::int32_t> first, last, band_lo, band_hi, pre, suf;
  std::vector<std::int32_t> mask, co, cf, cf9;  // one row of centres
  std::vector<std::int32_t> ones;               // a mask that takes every centre
};

void day_counts::add(const day_counts& o, std::int64_t times) {
  scored += times * o.scored;
  excluded += times * o.excluded;
  all_zero += times * o.all_zero;
  for (int r = 0; r < nranks; ++r) rank[std::size_t(r)] += times * o.rank[std::size_t(r)];
  for (int t = 0; t < nthr; ++t) events[std::size_t(t)] += times * o.events[std::size_t(t)];
  for (int f = 0; f < nfc; ++f)
    for (int t = 0; t < nthr; ++t) {
      table& a = cont[std::size_t(f)][std::size_t(t)];
      const table& b = o.cont[std::size_t(f)][std::size_t(t)];
      a.a += times * b.a;
      a.b += times * b.b;
      a.c += times * b.c;
      a.d += times * b.d;
    }
  const double x = double(times);
  crps.n += times * o.crps.n;
  crps.abs_err += x * o.crps.abs_err;
  crps.pair_abs += x * o.crps.pair_abs;
  crps.ae_mean += x * o.crps.ae_mean;
  crps.se_mean += x * o.crps.se_mean;
  crps.var += x * o.crps.var;
  for (std::size_t k = 0; k < fss.size() && k < o.fss.size(); ++k) {
    fss[k].n += times * o.fss[k].n;
    fss[k].sff += times * o.fss[k].sff;
    fss[k].soo += times * o.fss[k].soo;
    fss[k].sfo += times * o.fss[k].sfo;
  }
}

day_scorer::day_scorer(const layout& g, std::span<const float> thr, std::vector<int> widths,
                       int threads)
    : g_(g),
      widths_(std::move(widths)),
      threads_(std::max(1, threads)),
      np_(std::int64_t(g.nx) * g.ny) {
  std::copy_n(thr.begin(), nthr, thr_.begin());
  unscored_.assign(std::size_t(np_), 1);
  lev_obs_.assign(std::size_t(np_), 0);
  lev_mem_.assign(std::size_t(nmem * np_), 0);
  const std::size_t sat = std::size_t(g.nx + 1) * std::size_t(g.ny + 1);
  sat_unscored_.assign(sat, 0);
  for (int k = 0; k < threads_; ++k) {
    tables* s = new tables;
    s->obs.assign(sat, 0);
    s->mem.assign(nmem * sat, 0);
    for (auto* row : {&s->mask, &s->co, &s->cf, &s->cf9}) row->assign(std::size_t(g.nx), 0);
    s->ones.assign(std::size_t(g.nx), -1);
    for (auto* v : {&s->first, &s->last, &s->band_lo, &s->band_hi})
      v->assign(std::size_t(nfc * (g.ny + 1)), 0);
    s->pre.assign(std::size_t(g.ny + 1), 0);
    s->suf.assign(std::size_t(g.ny + 1), 0);
    work_.push_back(s);
  }
}

day_scorer::~day_scorer() {
  for (tables* s : work_) delete s;
}

void day_scorer::score(const float* obs, const float* const* mem, std::mt19937_64& gen,
                       day_counts& out) {
  const layout& g = g_;
  // [forecast][forecast level][observed level]: every table of every threshold follows.
  std::int64_t joint[nfc][nthr + 1][nthr + 1] = {};
  crps_sums cs;
  std::int64_t zeros = 0;  // scored points where all ten values are 0
  constexpr double m = nmem;
  for (int j = g.j0; j <= g.j1; ++j)
    for (int i = g.i0; i <= g.i1; ++i) {
      const std::int64_t p = std::int64_t(j - 1) * g.nx + (i - 1);
      const float y = obs[p];
      float x[nmem];
      for (int k = 0; k < nmem; ++k) x[k] = mem[k][p];
      // Most points are dry everywhere: counted at once below, nothing else to add.
      bool dry = y == 0.0f;
      for (int k = 0; k < nmem; ++k) dry = dry && x[k] == 0.0f;
      if (dry) {
        ++zeros;
        unscored_[std::size_t(p)] = 0;
        lev_obs_[std::size_t(p)] = 0;
        for (int k = 0; k < nmem; ++k) lev_mem_[std::size_t(k * np_ + p)] = 0;
        continue;
      }
      bool ok = in_range(y);
      for (int k = 0; k < nmem; ++k) ok = ok && in_range(x[k]);
      if (!ok) {
        ++out.excluded;
        unscored_[std::size_t(p)] = 1;
        lev_obs_[std::size_t(p)] = 0;
        for (int k = 0; k < nmem; ++k) lev_mem_[std::size_t(k * np_ + p)] = 0;
        continue;
      }
      ++out.scored;
      unscored_[std::size_t(p)] = 0;
      const int lo = level_of(y, thr_);
      lev_obs_[std::size_t(p)] = std::int8_t(lo);
      double sum = 0;
      bool all_zero = y == 0.0f;
      int below = 0, equal = 0;
      for (int k = 0; k < nmem; ++k) {
        const int lk = level_of(x[k], thr_);
        lev_mem_[std::size_t(k * np_ + p)] = std::int8_t(lk);
        ++joint[k][lk][lo];
        sum += double(x[k]);
        all_zero = all_zero && x[k] == 0.0f;
        below += x[k] < y ? 1 : 0;
        equal += x[k] == y ? 1 : 0;
      }
      const double mean = sum / m;
      ++joint[nmem][level_of(mean, thr_)][lo];

      // Rank of the observation among the members, ties broken at random.
      if (all_zero) {
        ++out.all_zero;
      } else {
        const int u = equal > 0 ? int(scorekit::uniform_below(gen, std::uint64_t(equal) + 1)) : 0;
        ++out.rank[std::size_t(below + u)];
      }

      const double yd = y;
      double ae = 0, pair = 0, var = 0;
      for (int k = 0; k < nmem; ++k) {
        const double xk = x[k];
        ae += std::fabs(xk - yd);
        var += (xk - mean) * (xk - mean);
        for (int l = k + 1; l < nmem; ++l) pair += std::fabs(xk - double(x[l]));
      }
      ++cs.n;
      cs.abs_err += ae;
      cs.pair_abs += 2 * pair;
      cs.ae_mean += std::fabs(mean - yd);
      cs.se_mean += (mean - yd) * (mean - yd);
      cs.var += var / (m - 1);
    }
  out.scored += zeros;
  out.all_zero += zeros;
  for (int f = 0; f < nfc; ++f) joint[f][0][0] += zeros;
  cs.n += zeros;
  out.crps = cs;

  for (int f = 0; f < nfc; ++f)
    for (int t = 0; t < nthr; ++t) {
      table c;
      for (int lf = 0; lf <= nthr; ++lf)
        for (int lo = 0; lo <= nthr; ++lo) {
          const std::int64_t v = joint[f][lf][lo];
          const bool fe = lf > t, oe = lo > t;
          (fe ? (oe ? c.a : c.b) : (oe ? c.c : c.d)) += v;
        }
      out.cont[std::size_t(f)][std::size_t(t)] = c;
      if (f == 0) out.events[std::size_t(t)] = c.a + c.c;
      if (f < nmem) mem_events_[std::size_t(f)][std::size_t(t)] = c.a + c.b;
    }

  if (widths_.empty()) return;
  build_sat(
      g, [&](std::int64_t p) { return std::int32_t(unscored_[std::size_t(p)]); },
      sat_unscored_.data(), nullptr);
  // Thresholds handed out one at a time; each writes only its own sums.
  std::atomic<int> next{0};
  auto run = [&](tables* s) {
    for (int t; (t = next.fetch_add(1)) < nthr;) fss_threshold(t, *s, out);
  };
  std::vector<std::thread> pool;
  for (int k = 1; k < threads_; ++k) pool.emplace_back(run, work_[std::size_t(k)]);
  run(work_[0]);
  for (std::thread& th : pool) th.join();
}

void day_scorer::fss_threshold(int t, tables& s, day_counts& out) const {
  const layout& g = g_;
  const std::int64_t rw = g.nx + 1, sat = rw * (g.ny + 1);
  const std::int8_t tl = std::int8_t(t);
  const bool obs_any = out.events[std::size_t(t)] > 0;
  const std::int64_t ny1 = g.ny + 1;
  auto ext_of = [&](int f) { return extent{s.first.data() + f * ny1, s.last.data() + f * ny1}; };
  if (obs_any) {
    const extent e = ext_of(nmem);
    build_sat(
        g, [&](std::int64_t p) { return std::int32_t(lev_obs_[std::size_t(p)] > tl); },
        s.obs.data(), &e);
  }
  bool any[nmem];
  for (int k = 0; k < nmem; ++k) {
    any[k] = mem_events_[std::size_t(k)][std::size_t(t)] > 0;
    if (!any[k]) continue;
    const std::int8_t* lev = lev_mem_.data() + k * np_;
    const extent e = ext_of(k);
    build_sat(
        g, [&](std::int64_t p) { return std::int32_t(lev[p] > tl); }, s.mem.data() + k * sat, &e);
  }
  const std::size_t nw = widths_.size();
  std::int32_t* __restrict mask = s.mask.data();
  std::int32_t* __restrict co = s.co.data();
  std::int32_t* __restrict cf = s.cf.data();
  std::int32_t* __restrict cf9 = s.cf9.data();
  for (std::size_t wi = 0; wi < nw; ++wi) {
    const int h = (widths_[wi] - 1) / 2;
    // A square reaching past the window holds a point that is never scored, so the centres lie
    // in [i0 + h, i1 - h] x [j0 + h, j1 - h], and their squares inside the grid.
    const int i_lo = g.i0 + h, i_hi = g.i1 - h, j_lo = g.j0 + h, j_hi = g.j1 - h;
    const int len = i_hi - i_lo + 1;
    std::uint64_t n = 0, soo = 0, sff[nfc] = {}, sfo[nfc] = {};
    // Box counts of a row of centres from the table rows above (j + h) and below (j - h - 1):
    // box(i) = T[i + h] - T[i - h - 1] - B[i + h] + B[i - h - 1]; centre i_lo + k is at k.
    const std::int64_t c1 = i_lo + h, c0 = i_lo - h - 1;
    // Each field's band extremes for this width; the centres of row j whose squares hold an
    // event of field f lie h either way of them (lo > hi when there is none).
    for (int f = 0; f < nfc; ++f)
      if (f == nmem ? obs_any : any[f])
        band_extent(ext_of(f), g.ny, h, s.band_lo.data() + f * ny1, s.band_hi.data() + f * ny1,
                    s.pre.data(), s.suf.data());
    auto reach = [&](int f, int j, int& lo, int& hi) {
      lo = std::max(s.band_lo[std::size_t(f * ny1 + j)] - h, i_lo) - i_lo;
      hi = std::min(s.band_hi[std::size_t(f * ny1 + j)] + h, i_hi) - i_lo;
    };
    for (int j = j_lo; j <= j_hi && len > 0; ++j) {
      const std::int64_t top = std::int64_t(j + h) * rw, bot = std::int64_t(j - h - 1) * rw;
      const std::int32_t* __restrict ut = sat_unscored_.data() + top;
      const std::int32_t* __restrict ub = sat_unscored_.data() + bot;
      // Every centre of the row is valid when the band has no unscored point under its squares.
      const std::int32_t* mk = s.ones.data();
      if (ut[c1 + len - 1] - ut[c0] - ub[c1 + len - 1] + ub[c0] == 0) {
        n += std::uint64_t(len);
      } else {
        std::int32_t valid = 0;
        for (int k = 0; k < len; ++k) {
          const std::int32_t u = ut[c1 + k] - ut[c0 + k] - ub[c1 + k] + ub[c0 + k];
          mask[k] = u == 0 ? -1 : 0;
          valid += u == 0 ? 1 : 0;
        }
        if (valid == 0) continue;
        n += std::uint64_t(valid);
        mk = mask;
      }
      // Counts are zero outside each field's reach, and a band without an event has none.
      int olo = 0, ohi = -1;
      if (obs_any) {
        const std::int32_t* ot = s.obs.data() + top;
        const std::int32_t* ob = s.obs.data() + bot;
        reach(nmem, j, olo, ohi);
        if (olo <= ohi) {
          box_row(ot, ob, c1 + olo, c0 + olo, mk + olo, co + olo, ohi - olo + 1);
          soo += dot(co + olo, co + olo, ohi - olo + 1);
        }
      }
      int elo = 0, ehi = -1;  // where cf9 holds the members' sum
      for (int m = 0; m < nmem; ++m) {
        if (!any[m]) continue;
        int lo, hi;
        reach(m, j, lo, hi);
        if (lo > hi) continue;
        const std::int32_t* st = s.mem.data() + m * sat + top;
        const std::int32_t* sb = s.mem.data() + m * sat + bot;
        const int cnt = hi - lo + 1;
        box_row(st, sb, c1 + lo, c0 + lo, mk + lo, cf + lo, cnt);
        sff[m] += dot(cf + lo, cf + lo, cnt);
        const int x0 = std::max(lo, olo), x1 = std::min(hi, ohi);
        if (x0 <= x1) sfo[m] += dot(cf + x0, co + x0, x1 - x0 + 1);
        if (elo > ehi) {
          std::copy_n(cf + lo, cnt, cf9 + lo);
          elo = lo;
          ehi = hi;
          continue;
        }
        if (lo < elo) std::fill(cf9 + lo, cf9 + elo, 0);
        if (hi > ehi) std::fill(cf9 + ehi + 1, cf9 + hi + 1, 0);
        elo = std::min(elo, lo);
        ehi = std::max(ehi, hi);
        add_row(cf9 + lo, cf + lo, cnt);
      }
      if (elo <= ehi) {
        sff[nmem] += dot(cf9 + elo, cf9 + elo, ehi - elo + 1);
        const int x0 = std::max(elo, olo), x1 = std::min(ehi, ohi);
        if (x0 <= x1) sfo[nmem] += dot(cf9 + x0, co + x0, x1 - x0 + 1);
      }
    }
    for (int f = 0; f < nfc; ++f) {
      fss_sums& r = out.fss[(std::size_t(f) * nthr + std::size_t(t)) * nw + wi];
      r.n = std::int64_t(n);
      // The ensemble's observed count is 9 co, out of 9 w^2 like cf9.
      r.soo = std::int64_t(f == nmem ? 81 * soo : soo);
      r.sff = std::int64_t(sff[f]);
      r.sfo = std::int64_t(f == nmem ? 9 * sfo[f] : sfo[f]);
    }
  }
}

table_scores scores_of(const table& t) {
  const double a = double(t.a), b = double(t.b), c = double(t.c), d = double(t.d);
  const double n = a + b + c + d;
  auto ratio = [](double num, double den) { return den != 0 ? num / den : NAN; };
  table_scores s;
  s.pod = ratio(a, a + c);
  s.far = ratio(b, a + b);
  s.sr = a + b != 0 ? 1 - s.far : NAN;
  s.csi = ratio(a, a + b + c);
  s.fbias = ratio(a + b, a + c);
  const double r = n != 0 ? (a + b) * (a + c) / n : NAN;
  s.ets = n != 0 ? ratio(a - r, a + b + c - r) : NAN;
  s.hss = ratio(2 * (a * d - b * c), (a + c) * (c + d) + (a + b) * (b + d));
  return s;
}

std::array<double, ntable_scores> as_array(const table_scores& s) {
  return {s.pod, s.far, s.sr, s.csi, s.fbias, s.ets, s.hss};
}

double fss_of(const fss_sums& s) {
  const std::int64_t den = s.sff + s.soo;
  if (den == 0) return NAN;
  return 1.0 - double(den - 2 * s.sfo) / double(den);
}

double fbs_of(const fss_sums& s, double q) {
  if (s.n == 0) return NAN;
  return double(s.sff + s.soo - 2 * s.sfo) / (double(s.n) * q * q);
}

std::array<double, ncrps_scores> crps_scores_of(const crps_sums& s) {
  std::array<double, ncrps_scores> r;
  if (s.n == 0) {
    r.fill(NAN);
    return r;
  }
  constexpr double m = nmem;
  const double n = double(s.n);
  r[0] = (s.abs_err / m - s.pair_abs / (2 * m * m)) / n;
  r[1] = (s.abs_err / m - s.pair_abs / (2 * m * (m - 1))) / n;
  r[2] = s.ae_mean / n;
  r[3] = std::sqrt(s.se_mean / n);
  r[4] = std::sqrt(s.var / n);
  r[5] = r[3] != 0 ? r[4] / r[3] : NAN;
  return r;
}

}  // namespace ensscores
