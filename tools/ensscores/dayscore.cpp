// dayscore.cpp: one pass over a day's window for the counts and the CRPS sums, then the FSS
// sums from summed-area tables, threshold by threshold (on several threads when asked).
#include "dayscore.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "bootstrap.hpp"

namespace ensscores {

namespace {

// A value takes part when it is a number in [0, 1e10]; comparisons with NaN are false.
inline bool in_range(float v) { return (v >= 0.0f) & (v <= 1e10f); }

// The loops over a row, kept apart so that each is vectorized, in twice the width where the
// processor has AVX2 (chosen once at load time). The results are the same to the bit: integers
// are exact, and each double is the same operations in the same order, one point to a lane.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define ENSSCORES_WIDE [[gnu::target_clones("avx2", "default")]]
#else
#define ENSSCORES_WIDE
#endif

// The scored points that are not all zero, a batch at a time: their values, observed levels,
// and their terms of the CRPS sums with the level of the ensemble mean.
struct crps_batch {
  static constexpr int size = 256;
  double x[nmem][size], y[size];
  std::int8_t lo[size], lmean[size];
  double mean[size], ae[size], pair[size], ae_mean[size], se_mean[size], var[size];
};

// The summed-area tables are kept in 16 bits for squares up to this wide and in 32 bits for
// wider ones. A 16-bit table holds every count modulo 2^16, and the difference of four entries
// taken modulo 2^16 is a square's count modulo 2^16: the count itself, since a square of 255 x
// 255 holds 65025 < 2^16 points.
constexpr int narrow_max = 255;
// The ensemble's counts (at most 9 w^2) fit 16 bits up to this width (9 x 85^2 = 65025).
constexpr int ens_narrow_max = 85;

// row[i] = above[i] + ev[0] + ... + ev[i] for i < n, modulo 2^16 in 16 bits.
template <class T>
void running_sum(const std::uint16_t* ev, const T* above, T* row, int n) {
  T run = 0;
  for (int i = 0; i < n; ++i) {
    run = T(run + ev[i]);
    row[i] = T(above[i] + run);
  }
}
// The same eight columns at a time: within the eight by three shifted adds (Hillis and Steele's
// scan), then the sum of the columns before them added to all eight. That sum is passed on as a
// vector, so a group waits on the one before only for an add and a shuffle.
void running_sum(const std::uint16_t* ev, const std::uint16_t* above, std::uint16_t* row, int n) {
  typedef std::uint16_t v8 [[gnu::vector_size(16)]];
  const v8 zero = {};
  v8 carry = {};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    v8 v, a;
    std::memcpy(&v, ev + i, sizeof v);
    std::memcpy(&a, above + i, sizeof a);
    v += __builtin_shufflevector(zero, v, 0, 8, 9, 10, 11, 12, 13, 14);
    v += __builtin_shufflevector(zero, v, 0, 1, 8, 9, 10, 11, 12, 13);
    v += __builtin_shufflevector(zero, v, 0, 1, 2, 3, 8, 9, 10, 11);
    v += carry;
    carry = __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
    v += a;
    std::memcpy(row + i, &v, sizeof v);
  }
  for (std::uint16_t run = carry[0]; i < n; ++i) {
    run = std::uint16_t(run + ev[i]);
    row[i] = std::uint16_t(above[i] + run);
  }
}

// Each row's first and last event column, from 1; nx + 1 and 0 in a row without an event.
struct extent {
  std::int32_t* first;
  std::int32_t* last;
};

// Whether eight columns of events are all 0.
inline bool none8(const std::uint16_t* ev) {
  std::uint64_t x, y;
  std::memcpy(&x, ev, 8);
  std::memcpy(&y, ev + 4, 8);
  return (x | y) == 0;
}

// The first and last columns (from 1) of a row's events ev[0..n), which holds at least one:
// eight columns at a time while all eight are 0, then one at a time.
void event_span(const std::uint16_t* ev, int n, std::int32_t& first, std::int32_t& last) {
  int i = 0;
  while (i + 8 <= n && none8(ev + i)) i += 8;
  while (ev[i] == 0) ++i;
  first = i + 1;
  int k = n;
  while (k >= 8 && none8(ev + k - 8)) k -= 8;
  while (ev[k - 1] == 0) --k;
  last = k;
}

// ev[i] = 1 where lev[i] > tl, else 0, for i < n; whether any is 1.
ENSSCORES_WIDE bool events_row(const std::int8_t* __restrict lev, std::int8_t tl,
                               std::uint16_t* __restrict ev, int n) {
  std::uint16_t any = 0;
  for (int i = 0; i < n; ++i) {
    ev[i] = lev[i] > tl ? 1 : 0;
    any |= ev[i];
  }
  return any != 0;
}

// The summed-area table of the events lev > tl of a field (lev: nx * ny values): S[j][i]
// (0 <= i <= nx, 0 <= j <= ny) is the count over columns 1..i of rows 1..j, modulo 2^16 in a
// 16-bit table; row j starts at s + j * stride. With `ext`, also each row's extent. ev: scratch
// of nx.
template <class T>
void build_sat(const layout& g, const std::int8_t* lev, std::int8_t tl, T* s, std::int64_t stride,
               const extent* ext, std::uint16_t* ev) {
  std::fill(s, s + g.nx + 1, T(0));
  for (int j = 1; j <= g.ny; ++j) {
    T* row = s + j * stride;
    const T* above = row - stride;
    row[0] = 0;
    // A row without an event (most rows of the higher thresholds) repeats the one above.
    if (!events_row(lev + std::int64_t(j - 1) * g.nx, tl, ev, g.nx)) {
      std::copy_n(above + 1, g.nx, row + 1);
      if (ext) {
        ext->first[j] = g.nx + 1;
        ext->last[j] = 0;
      }
      continue;
    }
    if (ext) event_span(ev, g.nx, ext->first[j], ext->last[j]);
    running_sum(ev, above + 1, row + 1, g.nx);
  }
}

// For every window [j - h, j + h] of rows inside 1..n: out[j] the least (pick = min) or the
// greatest (max) of a over it, from van Herk's blocks of w = 2h + 1 rows: running extremes from
// each block's start and to its end, two of them per window. pre and suf are scratch of n + 1.
template <class Pick>
void window_extreme(const std::int32_t* a, int n, int h, std::int32_t* out, std::int32_t* pre,
                    std::int32_t* suf, Pick pick) {
  const int w = 2 * h + 1;
  // Blocks are rows 1..w, w + 1..2w, ...; r is (j - 1) mod w going up (0 at a block's start)
  // and j mod w going down (0 at a block's end).
  for (int j = 1, r = 0; j <= n; ++j, r = r + 1 == w ? 0 : r + 1)
    pre[j] = r == 0 ? a[j] : pick(pre[j - 1], a[j]);
  for (int j = n, r = n % w; j >= 1; --j, r = r == 0 ? w - 1 : r - 1)
    suf[j] = j == n || r == 0 ? a[j] : pick(suf[j + 1], a[j]);
  for (int j = 1 + h; j + h <= n; ++j) out[j] = pick(suf[j - h], pre[j + h]);
}

// Each window's least first and greatest last event column.
void band_extent(const extent& e, int n, int h, std::int32_t* lo, std::int32_t* hi,
                 std::int32_t* pre, std::int32_t* suf) {
  window_extreme(e.first, n, h, lo, pre, suf, [](std::int32_t x, std::int32_t y) {
    return std::min(x, y);
  });
  window_extreme(e.last, n, h, hi, pre, suf, [](std::int32_t x, std::int32_t y) {
    return std::max(x, y);
  });
}

// Each point's terms: the sum over members of |x_m - y|, twice the sum over pairs of members of
// |x_m - x_k|, |mean - y|, (mean - y)^2 and the sum of (x_m - mean)^2 over M - 1, each summed
// in member order exactly as for the point alone, and the level of the mean. The points are
// independent, so each loop runs over the points, several at once.
ENSSCORES_WIDE void crps_terms(crps_batch& b, int len, const std::array<float, nthr>& thr) {
  constexpr double m = nmem;
  double* __restrict mean = b.mean;
  double* __restrict ae = b.ae;
  double* __restrict pair = b.pair;
  double* __restrict var = b.var;
  const double* __restrict y = b.y;
  for (int n = 0; n < len; ++n) mean[n] = ae[n] = pair[n] = var[n] = 0;
  for (int k = 0; k < nmem; ++k) {
    const double* __restrict xk = b.x[k];
    for (int n = 0; n < len; ++n) mean[n] += xk[n];
  }
  for (int n = 0; n < len; ++n) mean[n] /= m;
  for (int k = 0; k < nmem; ++k) {
    const double* __restrict xk = b.x[k];
    for (int n = 0; n < len; ++n) {
      ae[n] += std::fabs(xk[n] - y[n]);
      var[n] += (xk[n] - mean[n]) * (xk[n] - mean[n]);
    }
    for (int l = k + 1; l < nmem; ++l) {
      const double* __restrict xl = b.x[l];
      for (int n = 0; n < len; ++n) pair[n] += std::fabs(xk[n] - xl[n]);
    }
  }
  double td[nthr];
  for (int t = 0; t < nthr; ++t) td[t] = thr[std::size_t(t)];
  for (int n = 0; n < len; ++n) {
    pair[n] *= 2;
    var[n] /= m - 1;
    b.ae_mean[n] = std::fabs(mean[n] - y[n]);
    b.se_mean[n] = (mean[n] - y[n]) * (mean[n] - y[n]);
    int l = 0;
    for (int t = 0; t < nthr; ++t) l += mean[n] >= td[t] ? 1 : 0;
    b.lmean[n] = std::int8_t(l);
  }
}

// A row's levels: how many of the ascending thresholds each value reaches (0 for NaN).
ENSSCORES_WIDE void levels_row(const float* __restrict v, const std::array<float, nthr>& thr,
                               std::int8_t* __restrict lev, int len) {
  float tf[nthr];
  for (int t = 0; t < nthr; ++t) tf[t] = thr[std::size_t(t)];
  for (int n = 0; n < len; ++n) {
    int l = 0;
    for (int t = 0; t < nthr; ++t) l += v[n] >= tf[t] ? 1 : 0;
    lev[n] = std::int8_t(l);
  }
}

// What each point of a row is: 0 where all ten values are 0 (dry), 1 where all are in range
// (scored), 2 otherwise (excluded); and how many members are below the observation and how many
// equal to it. x[k] + n is member k's value at point n.
enum : std::uint8_t { dry = 0, scored = 1, excluded = 2 };
// A value's part in its point's kind: 1 for a value other than 0, 2 for one out of range.
inline std::uint8_t flags(float v) {
  return std::uint8_t((v != 0.0f ? 1 : 0) | (in_range(v) ? 0 : 2));
}
// One member's values x added to a row's flags and counts.
ENSSCORES_WIDE [[gnu::noinline]] void add_member(const float* __restrict x,
                                                 const float* __restrict y,
                                                 std::uint8_t* __restrict kind,
                                                 std::uint8_t* __restrict below,
                                                 std::uint8_t* __restrict equal, int len) {
  for (int n = 0; n < len; ++n) {
    kind[n] |= flags(x[n]);
    below[n] += x[n] < y[n] ? 1 : 0;
    equal[n] += x[n] == y[n] ? 1 : 0;
  }
}
void kinds_row(const float* y, const float* const* x, std::uint8_t* kind, std::uint8_t* below,
               std::uint8_t* equal, int len) {
  for (int n = 0; n < len; ++n) {
    kind[n] = flags(y[n]);
    below[n] = equal[n] = 0;
  }
  for (int k = 0; k < nmem; ++k) add_member(x[k], y, kind, below, equal, len);
  for (int n = 0; n < len; ++n) kind[n] = kind[n] == 0 ? dry : kind[n] & 2 ? excluded : scored;
}

// The count of the square of centre k from the table rows t (above) and b (below), columns
// c1 + k and c0 + k, modulo 2^16 in 16 bits; with `masked`, 0 where mask[k] is 0 (mask[k] is 0
// or all ones).
template <bool masked, class T>
[[gnu::always_inline]] inline T box(const T* __restrict t, const T* __restrict b, std::int64_t c1,
                                    std::int64_t c0, const T* __restrict mask, int k) {
  const T c = T(t[c1 + k] - t[c0 + k] - b[c1 + k] + b[c0 + k]);
  if constexpr (masked)
    return T(c & mask[k]);
  else
    return c;
}

// Sums of products of counts, exact. Counts up to 2^15 - 1 are multiplied as signed 16-bit
// numbers, which the processor multiplies and adds in pairs into 32 bits (pmaddwd). A partial sum
// of `chunk` products, each at most x_max y_max, stays below 2^31 when chunk <= (2^31 - 1) /
// (x_max y_max), and the partial sums add up in 64 bits. chunk_of gives 0, and every product is
// then formed in 64 bits, where a count may pass 2^15 - 1 or a chunk would be shorter than
// min_chunk products, too short to pay for its partial sum: members and the observation (counts
// up to w^2) take chunks up to w = 75, the ensemble (9 w^2) up to w = 25.
constexpr std::int64_t min_chunk = 64;
int chunk_of(std::int64_t x_max, std::int64_t y_max) {
  if (x_max > 32767 || y_max > 32767) return 0;
  const std::int64_t k = 2147483647 / (x_max * y_max);
  return k >= min_chunk ? int(std::min<std::int64_t>(k, 1 << 20)) : 0;  // 2^20: a whole row
}

// mask[k] all ones where the square of centre k holds no unscored point, by the table rows t
// and b of the unscored points as in box; the count of those centres.
template <class T>
ENSSCORES_WIDE int mask_row(const std::int32_t* __restrict t, const std::int32_t* __restrict b,
                            std::int64_t c1, std::int64_t c0, T* __restrict mask, int len) {
  int valid = 0;
  for (int k = 0; k < len; ++k) {
    const bool ok = t[c1 + k] - t[c0 + k] - b[c1 + k] + b[c0 + k] == 0;
    mask[k] = ok ? T(~T(0)) : T(0);
    valid += ok ? 1 : 0;
  }
  return valid;
}

// The row kernels below take mask = nullptr for a row where every centre counts (most rows),
// and then leave the mask out of their loops.

// The observation's row: co[k] its counts, soo += the sum of their squares.
template <bool masked, class T>
[[gnu::always_inline]] inline void obs_loop(const T* __restrict t, const T* __restrict b,
                                            std::int64_t c1, std::int64_t c0,
                                            const T* __restrict mask, T* __restrict co, int len,
                                            int chunk, std::uint64_t& soo) {
  if constexpr (sizeof(T) == 2) {
    if (chunk > 0) {
      for (int k0 = 0; k0 < len; k0 += chunk) {
        const int k1 = std::min(len, k0 + chunk);
        std::int32_t oo = 0;
        for (int k = k0; k < k1; ++k) {
          const T c = box<masked>(t, b, c1, c0, mask, k);
          co[k] = c;
          oo += std::int32_t(std::int16_t(c)) * std::int16_t(c);
        }
        soo += std::uint64_t(oo);
      }
      return;
    }
  }
  std::uint64_t oo = 0;
  for (int k = 0; k < len; ++k) {
    const T c = box<masked>(t, b, c1, c0, mask, k);
    co[k] = c;
    oo += std::uint64_t(c) * c;
  }
  soo += oo;
}
template <class T>
ENSSCORES_WIDE void obs_row(const T* t, const T* b, std::int64_t c1, std::int64_t c0,
                            const T* mask, T* co, int len, int chunk, std::uint64_t& soo) {
  if (mask)
    obs_loop<true>(t, b, c1, c0, mask, co, len, chunk, soo);
  else
    obs_loop<false>(t, b, c1, c0, mask, co, len, chunk, soo);
}

// A member's row: sff += the sum of its counts' squares, sfo += of its counts times co, and its
// counts added into cf9.
template <bool masked, class T, class E>
[[gnu::always_inline]] inline void member_loop(const T* __restrict t, const T* __restrict b,
                                               std::int64_t c1, std::int64_t c0,
                                               const T* __restrict mask, const T* __restrict co,
                                               E* __restrict cf9, int len, int chunk,
                                               std::uint64_t& sff, std::uint64_t& sfo) {
  if constexpr (sizeof(T) == 2) {
    if (chunk > 0) {
      for (int k0 = 0; k0 < len; k0 += chunk) {
        const int k1 = std::min(len, k0 + chunk);
        std::int32_t ff = 0, fo = 0;
        for (int k = k0; k < k1; ++k) {
          const T c = box<masked>(t, b, c1, c0, mask, k);
          ff += std::int32_t(std::int16_t(c)) * std::int16_t(c);
          fo += std::int32_t(std::int16_t(c)) * std::int16_t(co[k]);
          cf9[k] = E(cf9[k] + c);
        }
        sff += std::uint64_t(ff);
        sfo += std::uint64_t(fo);
      }
      return;
    }
  }
  std::uint64_t ff = 0, fo = 0;
  for (int k = 0; k < len; ++k) {
    const T c = box<masked>(t, b, c1, c0, mask, k);
    ff += std::uint64_t(c) * c;
    fo += std::uint64_t(c) * co[k];
    cf9[k] = E(cf9[k] + c);
  }
  sff += ff;
  sfo += fo;
}
template <class T, class E>
ENSSCORES_WIDE void member_row(const T* t, const T* b, std::int64_t c1, std::int64_t c0,
                               const T* mask, const T* co, E* cf9, int len, int chunk,
                               std::uint64_t& sff, std::uint64_t& sfo) {
  if (mask)
    member_loop<true>(t, b, c1, c0, mask, co, cf9, len, chunk, sff, sfo);
  else
    member_loop<false>(t, b, c1, c0, mask, co, cf9, len, chunk, sff, sfo);
}

// The ensemble's row: sff += the sum of the squares of cf9, sfo += of cf9 times co.
template <class E, class T>
ENSSCORES_WIDE void ens_row(const E* __restrict cf9, const T* __restrict co, int len, int chunk,
                            std::uint64_t& sff, std::uint64_t& sfo) {
  if constexpr (sizeof(E) == 2 && sizeof(T) == 2) {
    if (chunk > 0) {
      for (int k0 = 0; k0 < len; k0 += chunk) {
        const int k1 = std::min(len, k0 + chunk);
        std::int32_t ff = 0, fo = 0;
        for (int k = k0; k < k1; ++k) {
          ff += std::int32_t(std::int16_t(cf9[k])) * std::int16_t(cf9[k]);
          fo += std::int32_t(std::int16_t(cf9[k])) * std::int16_t(co[k]);
        }
        sff += std::uint64_t(ff);
        sfo += std::uint64_t(fo);
      }
      return;
    }
  }
  std::uint64_t ff = 0, fo = 0;
  for (int k = 0; k < len; ++k) {
    ff += std::uint64_t(cf9[k]) * cf9[k];
    fo += std::uint64_t(cf9[k]) * co[k];
  }
  sff += ff;
  sfo += fo;
}

// One row of centres in tables of T: which centres count (all ones or 0), and the counts.
template <class T>
struct row_of {
  std::vector<T> sat;  // the ten tables, the rows of one j together (fss_threshold)
  std::vector<T> mask, co, cf9;
};

}  // namespace

struct day_scorer::tables {
  row_of<std::uint16_t> r16;  // tables made only when a width needs them
  row_of<std::uint32_t> r32;
  template <class T>
  row_of<T>& in() {
    if constexpr (sizeof(T) == 2)
      return r16;
    else
      return r32;
  }
  // Per field (the nine members, then the observation), each row's first and last event
  // column, and for the width at hand each band's extremes of them; scratch for band_extent.
  std::vector<std::int32_t> first, last, band_lo, band_hi, pre, suf;
  std::vector<std::uint16_t> ev;  // one row's events
  crps_batch batch;               // the first thread's only (score)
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
  for (auto* v : {&kind_, &below_, &equal_}) v->assign(std::size_t(g.nx), 0);
  const std::size_t sat = std::size_t(g.nx + 1) * std::size_t(g.ny + 1);
  sat_unscored_.assign(sat, 0);
  bool narrow = false, wide = false;
  for (int w : widths_) (w <= narrow_max ? narrow : wide) = true;
  const std::size_t tables_size = std::size_t(nfc) * sat;
  for (int k = 0; k < threads_; ++k) {
    tables* s = new tables;
    if (narrow) s->r16.sat.assign(tables_size, 0);
    if (wide) s->r32.sat.assign(tables_size, 0);
    auto rows = [&](auto& r) {
      for (auto* row : {&r.co, &r.cf9, &r.mask}) row->assign(std::size_t(g.nx), 0);
    };
    rows(s->r16);
    rows(s->r32);
    for (auto* v : {&s->first, &s->last, &s->band_lo, &s->band_hi})
      v->assign(std::size_t(nfc * (g.ny + 1)), 0);
    s->ev.assign(std::size_t(g.nx), 0);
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
  // A dry point is no event whatever the thresholds; its levels need setting only where a
  // threshold of 0 or less would make 0 an event.
  const bool zero_levels = thr_[0] <= 0.0f;
  // The CRPS terms of the scored points that are not all zero, a batch at a time, added in
  // field order.
  crps_batch& batch = work_[0]->batch;
  int nb = 0;
  auto flush = [&] {
    crps_terms(batch, nb, thr_);
    for (int n = 0; n < nb; ++n) {
      cs.abs_err += batch.ae[n];
      cs.pair_abs += batch.pair[n];
      cs.ae_mean += batch.ae_mean[n];
      cs.se_mean += batch.se_mean[n];
      cs.var += batch.var[n];
      ++joint[nmem][batch.lmean[n]][batch.lo[n]];
    }
    cs.n += nb;
    nb = 0;
  };
  const int len = g.i1 - g.i0 + 1;
  std::uint8_t* kind = kind_.data();
  std::uint8_t* below = below_.data();
  std::uint8_t* equal = equal_.data();
  for (int j = g.j0; j <= g.j1; ++j) {
    // The levels and kinds of a row's points first, in loops over the row; then the points
    // that are not dry one by one.
    const std::int64_t row = std::int64_t(j - 1) * g.nx + (g.i0 - 1);
    const float* x[nmem];
    for (int k = 0; k < nmem; ++k) x[k] = mem[k] + row;
    kinds_row(obs + row, x, kind, below, equal, len);
    levels_row(obs + row, thr_, lev_obs_.data() + row, len);
    for (int k = 0; k < nmem; ++k) levels_row(x[k], thr_, lev_mem_.data() + k * np_ + row, len);
    for (int n = 0; n < len; ++n) {
      const std::int64_t p = row + n;
      unscored_[std::size_t(p)] = kind[n] == excluded ? 1 : 0;
      if (kind[n] == scored) {
        ++out.scored;
        const float y = obs[p];
        const int lo = lev_obs_[std::size_t(p)];
        for (int k = 0; k < nmem; ++k) {
          ++joint[k][lev_mem_[std::size_t(k * np_ + p)]][lo];
          batch.x[k][nb] = x[k][n];
        }
        // Rank of the observation among the members, ties broken at random.
        const int u =
            equal[n] > 0 ? int(scorekit::uniform_below(gen, std::uint64_t(equal[n]) + 1)) : 0;
        ++out.rank[std::size_t(below[n] + u)];
        batch.y[nb] = y;
        batch.lo[nb] = std::int8_t(lo);
        if (++nb == crps_batch::size) flush();
        continue;
      }
      if (kind[n] == dry) {
        ++zeros;
        if (!zero_levels) continue;
      } else {
        ++out.excluded;
      }
      lev_obs_[std::size_t(p)] = 0;
      for (int k = 0; k < nmem; ++k) lev_mem_[std::size_t(k * np_ + p)] = 0;
    }
  }
  flush();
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
  build_sat(g, unscored_.data(), std::int8_t(0), sat_unscored_.data(), g.nx + 1, nullptr,
            work_[0]->ev.data());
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
  const std::int64_t rw = g.nx + 1, ny1 = g.ny + 1;
  const std::int8_t tl = std::int8_t(t);
  bool any[nfc];  // fields with an event of this threshold; tables are made only for those
  for (int k = 0; k < nmem; ++k) any[k] = mem_events_[std::size_t(k)][std::size_t(t)] > 0;
  any[nmem] = out.events[std::size_t(t)] > 0;
  auto ext_of = [&](int f) { return extent{s.first.data() + f * ny1, s.last.data() + f * ny1}; };
  bool extents = false;  // first and last made by the first kind of table built
  auto build = [&](auto& sat) {
    if (sat.empty()) return;
    for (int f = 0; f < nfc; ++f) {
      if (!any[f]) continue;
      const std::int8_t* lev = f == nmem ? lev_obs_.data() : lev_mem_.data() + f * np_;
      const extent e = ext_of(f);
      build_sat(g, lev, tl, sat.data() + f * rw, nfc * rw, extents ? nullptr : &e, s.ev.data());
    }
    extents = true;
  };
  build(s.r16.sat);
  build(s.r32.sat);
  for (std::size_t wi = 0; wi < widths_.size(); ++wi) {
    const int w = widths_[wi], h = (w - 1) / 2;
    // Each field's band extremes for this width; the centres of row j whose squares hold an
    // event of field f lie h either way of them (lo > hi when there is none).
    for (int f = 0; f < nfc; ++f)
      if (any[f])
        band_extent(ext_of(f), g.ny, h, s.band_lo.data() + f * ny1, s.band_hi.data() + f * ny1,
                    s.pre.data(), s.suf.data());
    if (w <= ens_narrow_max)
      fss_width<std::uint16_t, std::uint16_t>(t, wi, s, any, out);
    else if (w <= narrow_max)
      fss_width<std::uint16_t, std::uint32_t>(t, wi, s, any, out);
    else
      fss_width<std::uint32_t, std::uint32_t>(t, wi, s, any, out);
  }
}

// One width of one threshold from tables of T, the ensemble's counts in E.
template <class T, class E>
void day_scorer::fss_width(int t, std::size_t wi, tables& s, const bool* any,
                           day_counts& out) const {
  const layout& g = g_;
  const std::int64_t rw = g.nx + 1, ny1 = g.ny + 1, stride = nfc * rw;
  const std::size_t nw = widths_.size();
  const int w = widths_[wi], h = (w - 1) / 2;
  row_of<T>& r = s.in<T>();
  T* __restrict mask = r.mask.data();
  T* __restrict co = r.co.data();
  E* __restrict cf9 = s.in<E>().cf9.data();
  // A member's or the observation's count is at most w^2, the ensemble's 9 w^2.
  const std::int64_t most = std::int64_t(w) * w;
  const int chunk = sizeof(T) == 2 ? chunk_of(most, most) : 0;
  const int chunk9 = sizeof(E) == 2 ? chunk_of(9 * most, 9 * most) : 0;
  // A square reaching past the window holds a point that is never scored, so the centres lie
  // in [i0 + h, i1 - h] x [j0 + h, j1 - h], and their squares inside the grid.
  const int i_lo = g.i0 + h, i_hi = g.i1 - h, j_lo = g.j0 + h, j_hi = g.j1 - h;
  const int len = i_hi - i_lo + 1;
  std::uint64_t n = 0, soo = 0, sff[nfc] = {}, sfo[nfc] = {};
  // Box counts of a row of centres from the table rows above (j + h) and below (j - h - 1):
  // box(i) = T[i + h] - T[i - h - 1] - B[i + h] + B[i - h - 1]; centre i_lo + k is at k.
  const std::int64_t c1 = i_lo + h, c0 = i_lo - h - 1;
  // Where a field's counts may be nonzero in row j: [lo, hi], lo > hi for nowhere.
  auto reach = [&](int f, int j, int& lo, int& hi) {
    lo = std::max(s.band_lo[std::size_t(f * ny1 + j)] - h, i_lo) - i_lo;
    hi = std::min(s.band_hi[std::size_t(f * ny1 + j)] + h, i_hi) - i_lo;
  };
  for (int j = j_lo; j <= j_hi && len > 0; ++j) {
    const std::int64_t top = std::int64_t(j + h) * rw, bot = std::int64_t(j - h - 1) * rw;
    const std::int32_t* __restrict ut = sat_unscored_.data() + top;
    const std::int32_t* __restrict ub = sat_unscored_.data() + bot;
    // Every centre of the row is valid when the band has no unscored point under its squares.
    const T* mk = nullptr;  // every centre counts
    if (ut[c1 + len - 1] - ut[c0] - ub[c1 + len - 1] + ub[c0] == 0) {
      n += std::uint64_t(len);
    } else {
      const int valid = mask_row(ut, ub, c1, c0, mask, len);
      if (valid == 0) continue;
      n += std::uint64_t(valid);
      mk = mask;
    }
    // Counts are zero outside each field's reach, and a band without an event has none. The
    // members' reaches together, [elo, ehi], are where cf9 is summed; co is made over them and
    // the observation's own.
    int lo[nmem], hi[nmem], elo = len, ehi = -1, olo = len, ohi = -1;
    for (int m = 0; m < nmem; ++m) {
      lo[m] = len;
      hi[m] = -1;
      if (!any[m]) continue;
      reach(m, j, lo[m], hi[m]);
      if (lo[m] > hi[m]) continue;
      elo = std::min(elo, lo[m]);
      ehi = std::max(ehi, hi[m]);
    }
    if (any[nmem]) reach(nmem, j, olo, ohi);
    const T* top_row = r.sat.data() + std::int64_t(j + h) * stride;
    const T* bot_row = r.sat.data() + std::int64_t(j - h - 1) * stride;
    if (olo <= ohi) {
      obs_row(top_row + nmem * rw, bot_row + nmem * rw, c1 + olo, c0 + olo, mk ? mk + olo : mk,
              co + olo, ohi - olo + 1, chunk, soo);
      if (elo < olo) std::fill(co + elo, co + olo, T(0));
      if (ehi > ohi) std::fill(co + ohi + 1, co + ehi + 1, T(0));
    } else if (elo <= ehi) {
      std::fill(co + elo, co + ehi + 1, T(0));
    }
    if (elo > ehi) continue;
    std::fill(cf9 + elo, cf9 + ehi + 1, E(0));
    for (int m = 0; m < nmem; ++m)
      if (lo[m] <= hi[m])
        member_row(top_row + m * rw, bot_row + m * rw, c1 + lo[m], c0 + lo[m],
                   mk ? mk + lo[m] : mk, co + lo[m], cf9 + lo[m], hi[m] - lo[m] + 1, chunk,
                   sff[m], sfo[m]);
    ens_row(cf9 + elo, co + elo, ehi - elo + 1, chunk9, sff[nmem], sfo[nmem]);
  }
  for (int f = 0; f < nfc; ++f) {
    fss_sums& q = out.fss[(std::size_t(f) * nthr + std::size_t(t)) * nw + wi];
    q.n = std::int64_t(n);
    // The ensemble's observed count is 9 co, out of 9 w^2 like cf9.
    q.soo = std::int64_t(f == nmem ? 81 * soo : soo);
    q.sff = std::int64_t(sff[f]);
    q.sfo = std::int64_t(f == nmem ? 9 * sfo[f] : sfo[f]);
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
