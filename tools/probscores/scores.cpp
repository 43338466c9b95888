// scores.cpp: the pairs counted into bins, and the scores from the counts.
#include "scores.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

// The block paths use SSE2 where the target has it (every x86-64); the plain loops serve
// elsewhere, and a test build (PROBSCORES_PORTABLE) runs the same tests on them.
#if defined(__SSE2__) && !defined(PROBSCORES_PORTABLE)
#define PROBSCORES_SSE2 1
#include <emmintrin.h>
#endif

namespace probscores {

namespace {

constexpr double na = std::numeric_limits<double>::quiet_NaN();

// A forecast is scored when it is a number in [0, 100] percent; comparisons with NaN are false.
inline bool in_range(float p) { return p >= 0 && p <= 100; }

// Pairs are looked at in blocks: a block of forecasts all exactly +0.0 with every observation
// scored (the dry majority) is counted at once.
constexpr int block = 16;

// True when prob[0..block) are all +0.0 and no level is -1; ev is then the events among them.
inline bool dry_block(const float* prob, const std::int8_t* level, int t, int& ev) {
#if PROBSCORES_SSE2
  const __m128i* p = reinterpret_cast<const __m128i*>(prob);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                   _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff) return false;
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level));
  if (_mm_movemask_epi8(l) != 0) return false;  // a sign bit: level -1
  // Events: bytes of 1 where level > t, summed.
  const __m128i ones = _mm_and_si128(_mm_cmpgt_epi8(l, _mm_set1_epi8(char(t))), _mm_set1_epi8(1));
  const __m128i s = _mm_sad_epu8(ones, _mm_setzero_si128());
  ev = _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
  return true;
#else
  std::uint64_t w[block / 2], any = 0;  // the forecasts' bits, two at a time
  std::memcpy(w, prob, sizeof w);
  for (std::uint64_t v : w) any |= v;
  if (any != 0) return false;
  int bad = 0;
  ev = 0;
  for (int c = 0; c < block; ++c) {
    bad |= level[c];
    ev += level[c] > t ? 1 : 0;
  }
  return bad >= 0;
#endif
}

}  // namespace

int bin_of(float p, int k) {
  // p * k is exact in double (24-bit p, k < 2^29), so is 100 b: the edge test is exact.
  const double q = double(p) * k;
  int b = int(q * 0.01);
  if (100.0 * b > q) --b;
  else if (100.0 * (b + 1) <= q) ++b;
  return b >= k ? k - 1 : b;  // f = 1 falls in the last bin
}

namespace {

inline std::int8_t level_of(float x, std::span<const float> thr) {
  if (!(x >= 0 && x <= 1e10f)) return -1;
  int l = 0;
  for (float e : thr) l += x >= e ? 1 : 0;
  return std::int8_t(l);
}

}  // namespace

void classify(const float* obs, std::int64_t n, std::span<const float> thr, std::int8_t* level) {
  std::int64_t m = 0;
#if PROBSCORES_SSE2
  // Sixteen points at a time: each threshold reached subtracts a mask of -1; a point not scored
  // gets every bit set, -1. Sixteen amounts all in [0, lowest threshold), the dry majority, are
  // level 0 at once.
  const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(1e10f);
  float lowest = 1e10f;  // level 0 is at most 1e10 and below every threshold
  for (float e : thr) lowest = std::min(lowest, e);
  const __m128 dry = _mm_set1_ps(lowest);
  for (; n - m >= 16; m += 16) {
    int dry_bits = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128 x = _mm_loadu_ps(obs + m + 4 * q);
      dry_bits |= _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(x, lo), _mm_cmplt_ps(x, dry))) << 4 * q;
    }
    if (dry_bits == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(level + m), _mm_setzero_si128());
      continue;
    }
    __m128 x[4];
    __m128i l[4];
    for (int q = 0; q < 4; ++q) {
      x[q] = _mm_loadu_ps(obs + m + 4 * q);
      l[q] = _mm_setzero_si128();
    }
    for (float e : thr) {
      const __m128 ev = _mm_set1_ps(e);
      for (int q = 0; q < 4; ++q)
        l[q] = _mm_sub_epi32(l[q], _mm_castps_si128(_mm_cmpge_ps(x[q], ev)));
    }
    for (int q = 0; q < 4; ++q) {
      const __m128i ok =
          _mm_castps_si128(_mm_and_ps(_mm_cmpge_ps(x[q], lo), _mm_cmple_ps(x[q], hi)));
      l[q] = _mm_or_si128(l[q], _mm_xor_si128(ok, _mm_set1_epi32(-1)));  // NaN compares false
    }
    const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(l[0], l[1]), _mm_packs_epi32(l[2], l[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(level + m), packed);
  }
#endif
  for (; m < n; ++m) level[m] = level_of(obs[m], thr);
}

#if PROBSCORES_SSE2
namespace {

// The sixteen pairs at prob, level as bit masks, bit c for pair c: scored (the observation
// scored and the forecast in [0, 100]), forecast 0 (-0.0 too) and event.
struct block_bits {
  unsigned scored, zero, event;
};

// The set bits of a 16-bit mask, without a library call where the target lacks popcnt.
inline int count16(unsigned x) {
  x = x - (x >> 1 & 0x5555u);
  x = (x & 0x3333u) + (x >> 2 & 0x3333u);
  x = (x + (x >> 4)) & 0x0f0fu;
  return int((x + (x >> 8)) & 0x1fu);
}

inline block_bits bits_of(const float* prob, const std::int8_t* level, int t) {
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level));
  const unsigned valid = ~unsigned(_mm_movemask_epi8(l)) & 0xffffu;  // level -1: a sign bit
  const unsigned event = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(l, _mm_set1_epi8(char(t)))));
  const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(100.0f);
  unsigned zero = 0, in = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128 p = _mm_loadu_ps(prob + 4 * q);
    zero |= unsigned(_mm_movemask_ps(_mm_cmpeq_ps(p, lo))) << 4 * q;
    in |= unsigned(_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(p, lo), _mm_cmple_ps(p, hi)))) << 4 * q;
  }
  return {valid & in, zero, event};
}

}  // namespace
#endif

// Forecasts of exactly 0 (the dry majority) go into bin 1 as counts alone: (0 - o)^2 is o, so
// the Brier sum takes their events once at the end. Blocks of such pairs with every observation
// scored are counted without looking at each pair in turn; in other blocks only the scored
// pairs with a forecast above 0 are visited, in order, so every sum is formed as pair by pair.
void accumulate(tally& a, const float* prob, const std::int8_t* level, std::int64_t n, int t) {
  const int k = a.nbins();
  bin_count* bins = a.bins.data();
  std::int64_t excluded = 0, zeros = 0, zero_events = 0;
  double sum_sq = 0;
  std::int64_t m = 0;
  const auto add = [k, bins, &sum_sq](float p, int o) {
    const double f = double(p) / 100.0;
    bin_count& b = bins[bin_of(p, k)];
    ++b.n;
    b.events += o;
    b.sum_f += f;
    sum_sq += (f - o) * (f - o);
  };
  while (m < n) {
    int ev = 0;
    if (n - m >= block && dry_block(prob + m, level + m, t, ev)) {
      zeros += block;
      zero_events += ev;
      m += block;
      continue;
    }
#if PROBSCORES_SSE2
    if (n - m >= block) {
      const block_bits b = bits_of(prob + m, level + m, t);
      excluded += block - count16(b.scored);
      zeros += count16(b.scored & b.zero);
      zero_events += count16(b.scored & b.zero & b.event);
      for (unsigned rest = b.scored & ~b.zero; rest != 0; rest &= rest - 1) {
        const int c = std::countr_zero(rest);
        add(prob[m + c], int(b.event >> c & 1u));
      }
      m += block;
      continue;
    }
#endif
    const std::int64_t end = std::min(n, m + block);
    for (; m < end; ++m) {
      const float p = prob[m];
      const int l = level[m];
      if (l < 0 || !in_range(p)) {
        ++excluded;
        continue;
      }
      const int o = l > t ? 1 : 0;
      if (p == 0) {
        ++zeros;
        zero_events += o;
        continue;
      }
      add(p, o);
    }
  }
  bins[0].n += zeros;
  bins[0].events += zero_events;
  a.excluded += excluded;
  a.sum_sq += sum_sq + double(zero_events);
}

void accumulate(tally& a, const float* prob, const float* obs, std::int64_t n, float thr) {
  constexpr std::int64_t chunk = 4096;
  std::int8_t level[chunk];
  const float one[1] = {thr};
  for (std::int64_t m = 0; m < n; m += chunk) {
    const std::int64_t c = std::min(chunk, n - m);
    classify(obs + m, c, one, level);
    accumulate(a, prob + m, level, c, 0);
  }
}

void merge(tally& a, const tally& b) {
  a.excluded += b.excluded;
  a.sum_sq += b.sum_sq;
  for (std::size_t k = 0; k < a.bins.size() && k < b.bins.size(); ++k) {
    a.bins[k].n += b.bins[k].n;
    a.bins[k].events += b.bins[k].events;
    a.bins[k].sum_f += b.bins[k].sum_f;
  }
}

void merge(tally& a, const tally& b, std::int64_t times) {
  const double w = double(times);
  a.excluded += times * b.excluded;
  a.sum_sq += w * b.sum_sq;
  for (std::size_t k = 0; k < a.bins.size() && k < b.bins.size(); ++k) {
    a.bins[k].n += times * b.bins[k].n;
    a.bins[k].events += times * b.bins[k].events;
    a.bins[k].sum_f += w * b.bins[k].sum_f;
  }
}

void clear(tally& a) {
  a.excluded = 0;
  a.sum_sq = 0;
  for (bin_count& b : a.bins) b = bin_count{};
}

scores score(const tally& t) {
  scores s;
  s.excluded = t.excluded;
  for (const bin_count& b : t.bins) {
    s.n += b.n;
    s.events += b.events;
  }
  s.base_rate = s.bs = s.bss = s.rel = s.res = s.unc = s.roc_area = na;
  if (s.n == 0) return s;
  const double n = double(s.n), obar = double(s.events) / n;
  s.base_rate = obar;
  s.bs = t.sum_sq / n;
  s.unc = obar * (1 - obar);
  if (s.unc > 0) s.bss = 1 - s.bs / s.unc;
  double rel = 0, res = 0;
  for (const bin_count& b : t.bins) {
    if (b.n == 0) continue;
    const double fk = b.sum_f / double(b.n), ok = double(b.events) / double(b.n);
    rel += double(b.n) * (fk - ok) * (fk - ok);
    res += double(b.n) * (ok - obar) * (ok - obar);
  }
  s.rel = rel / n;
  s.res = res / n;
  if (s.events == 0 || s.events == s.n) return s;
  // From (0,0) through the ROC points in order of false alarm rate (the highest decision
  // threshold first, as roc_points gives them from its end) to (1,1). The rates are formed as
  // roc_points forms them, so the area is the same as from its points, without a list.
  const double events = double(s.events), nonevents = double(s.n - s.events);
  std::int64_t hits = 0, false_alarms = 0;
  double area = 0, x0 = 0, y0 = 0;
  for (int c = t.nbins() - 1; c >= 1; --c) {
    const bin_count& b = t.bins[std::size_t(c)];
    hits += b.events;
    false_alarms += b.n - b.events;
    const double pod = double(hits) / events, pofd = double(false_alarms) / nonevents;
    area += (pofd - x0) * (pod + y0) / 2;
    x0 = pofd;
    y0 = pod;
  }
  area += (1 - x0) * (1 + y0) / 2;
  s.roc_area = area;
  return s;
}

std::vector<roc_point> roc_points(const tally& t) {
  const int k = t.nbins();
  std::int64_t events = 0, nonevents = 0;
  for (const bin_count& b : t.bins) {
    events += b.events;
    nonevents += b.n - b.events;
  }
  std::vector<roc_point> pts(std::size_t(std::max(k - 1, 0)));
  // Hits and false alarms at e = c/K are the events and non-events of bins c+1..K (1-based).
  std::int64_t hits = 0, false_alarms = 0;
  for (int c = k - 1; c >= 1; --c) {
    hits += t.bins[std::size_t(c)].events;
    false_alarms += t.bins[std::size_t(c)].n - t.bins[std::size_t(c)].events;
    roc_point& r = pts[std::size_t(c - 1)];
    r.e = double(c) / double(k);
    r.pod = events > 0 ? double(hits) / double(events) : na;
    r.pofd = nonevents > 0 ? double(false_alarms) / double(nonevents) : na;
  }
  return pts;
}

void collect(auc_keys& a, const float* prob, const std::int8_t* level, std::int64_t n, int t) {
  std::int64_t m = 0;
  while (m < n) {
    int ev = 0;
    if (n - m >= block && dry_block(prob + m, level + m, t, ev)) {
      a.zero_events += ev;
      a.zero_nonevents += block - ev;
      m += block;
      continue;
    }
    for (const std::int64_t end = std::min(n, m + block); m < end; ++m) {
      const float p = prob[m];
      if (level[m] < 0 || !in_range(p)) continue;
      const bool o = level[m] > t;
      if (p == 0) {  // -0.0 too: the same forecast
        ++(o ? a.zero_events : a.zero_nonevents);
        continue;
      }
      a.keys.push_back(std::bit_cast<std::uint32_t>(p) << 1 | (o ? 1u : 0u));
    }
  }
}

namespace {

// Sorts 32-bit keys in three passes of 11, 11 and 10 bits, the lowest first.
void radix_sort(std::span<std::uint32_t> keys) {
  std::vector<std::uint32_t> other(keys.size());
  std::uint32_t* from = keys.data();
  std::uint32_t* to = other.data();
  for (int shift : {0, 11, 22}) {
    std::size_t count[2048] = {};
    for (std::size_t m = 0; m < keys.size(); ++m) ++count[from[m] >> shift & 2047];
    std::size_t at = 0;
    for (std::size_t& c : count) {
      const std::size_t here = c;
      c = at;
      at += here;
    }
    for (std::size_t m = 0; m < keys.size(); ++m) to[count[from[m] >> shift & 2047]++] = from[m];
    std::swap(from, to);
  }
  // Three passes leave the sorted keys in the other buffer.
  if (from != keys.data()) std::memcpy(keys.data(), from, keys.size() * sizeof(std::uint32_t));
}

}  // namespace

double exact_auc(std::span<std::uint32_t> keys, std::int64_t zero_events,
                 std::int64_t zero_nonevents) {
  radix_sort(keys);
  // Twice the Mann-Whitney count: each event scores 2 per non-event below it and 1 per tie.
  unsigned __int128 u2 = (unsigned __int128)zero_events * std::uint64_t(zero_nonevents);
  std::uint64_t events = std::uint64_t(zero_events), below = std::uint64_t(zero_nonevents);
  for (std::size_t m = 0; m < keys.size();) {
    const std::uint32_t value = keys[m] >> 1;
    std::uint64_t ev = 0, ne = 0;
    for (; m < keys.size() && keys[m] >> 1 == value; ++m) ++((keys[m] & 1) ? ev : ne);
    u2 += (unsigned __int128)ev * (2 * below + ne);
    below += ne;
    events += ev;
  }
  if (events == 0 || below == 0) return na;
  return double(u2) / (2.0 * double(events) * double(below));
}

}  // namespace probscores
