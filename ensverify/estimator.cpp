// estimator.cpp: the Gumbel-tail exceedance probability, one estimate and a whole field of them.
#include "estimator.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <limits>

namespace {

const float root6 = float(std::pow(6.0, 0.5));
constexpr float inf = std::numeric_limits<float>::infinity();

// The Gumbel distribution function; the inner exponential is stored before it is negated.
inline float gumbel_cdf(float x, const gumbel_fit& g) {
  const float inner = float(std::exp(-(double(x) - double(g.gumbel_mu)) / double(g.gumbel_beta)));
  return float(std::exp(-double(inner)));
}

inline estimate evaluate(const float* v, int n, float thr, const gumbel_fit& g) {
  estimate e;
  const float nm = float(n);
  const float q = float(1.0 / (double(nm) + 1.0));
  float n_above = 0.0f, n_zero = 0.0f;
  float nearest_above = inf, gap_above = inf;
  float nearest_below = 1.0f, gap_below = 1000.0f;
  for (int m = 0; m < n; ++m) {
    const float x = v[m];
    // Strict comparisons: on equal gaps the earlier member stays. NaN fails them all.
    if (x >= thr) {
      n_above = n_above + 1.0f;
      if (double(x) - double(thr) < double(gap_above)) {
        gap_above = float(double(x) - double(thr));
        nearest_above = x;
      }
    }
    if (thr > x) {
      if (x == 0.0f) n_zero = n_zero + 1.0f;
      if (double(thr) - double(x) < double(gap_below)) {
        gap_below = float(double(thr) - double(x));
        nearest_below = x;
      }
    }
  }
  e.n_above = n_above;
  e.nearest_above = nearest_above;
  e.nearest_below = nearest_below;
  e.n_zero = n_zero;
  e.p_members = float(double(q) * double(n_above));
  if (n_above == 0.0f) {
    // The threshold lies above every member: only the Gumbel tail can reach it.
    const float beta = g.gumbel_beta;
    if (beta >= 0.0f && beta < inf) {
      // A zero scale puts the whole distribution at gumbel_mu, the members' common value, below
      // the threshold: F(thr) comes out exactly 1.0. It is not a number only where gumbel_mu
      // is (no members) or rounds to the threshold itself; there is no tail then either.
      e.cdf_thresh = gumbel_cdf(thr, g);
      e.cdf_below = gumbel_cdf(nearest_below, g);
      e.p_tail = float(double(q) - ((double(e.cdf_thresh) - double(e.cdf_below)) /
                                    (1.0 - double(e.cdf_below))) * double(q));
      e.p_members = e.cdf_thresh == 1.0f || std::isnan(e.cdf_thresh) ? 0.0f : e.p_tail;
    } else {
      e.p_members = 0.0f;  // an undefined or infinite scale: no tail
    }
    e.p_interval = 0.0f;
  } else if (nearest_below != 0.0f) {
    if (n_above == nm)  // the lowest interval runs from 0.0 to the lowest member
      e.p_interval = float(((double(nearest_above) - double(thr)) / double(nearest_above)) *
                           double(q));
    else
      e.p_interval = float(((double(nearest_above) - double(thr)) /
                            (double(nearest_above) - double(nearest_below))) * double(q));
  } else {
    // The interval below reaches down to a dry member: its share is split among the members
    // at 0.0.
    e.p_interval = float((((double(nearest_above) - double(thr)) /
                           (double(nearest_above) - double(nearest_below))) *
                          (1.0 / double(n_zero))) * double(q));
  }
  e.prob = float((double(e.p_members) + double(e.p_interval)) * 100.0);
  return e;
}

// One member reaches the threshold or not. If it does, it is its own nearest member above,
// no member lies below (the interval runs from 0.0 up to it) and q is 0.5; if it does not, the
// spread is 0 / 0 and there is no tail, so the estimate is 0.0 (NaN members included). The
// same arithmetic as the general evaluation, in the same order, so the same bits; written
// without branches, so that a row runs through vector instructions.
inline void one_member_stretch(const float* v, float thr, float* prob, int len) {
  const float q = float(1.0 / (1.0 + 1.0));
  const float p_members = float(double(q) * 1.0);
  int reach = 0;
  // Kept a loop, so that it becomes vector compares instead of sixteen scalar ones.
#pragma GCC unroll 1
  for (int k = 0; k < len; ++k) reach += v[k] >= thr ? 1 : 0;
  if (reach == 0) {
    for (int k = 0; k < len; ++k) prob[k] = 0.0f;
    return;
  }
  for (int k = 0; k < len; ++k) {
    const double x = double(v[k]);
    const float p_interval = float(((x - double(thr)) / x) * double(q));
    const float reached = float((double(p_members) + double(p_interval)) * 100.0);
    // reached where the member reaches the threshold, else the bits of +0.0
    const std::uint32_t keep = 0u - std::uint32_t(v[k] >= thr);
    prob[k] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(reached) & keep);
  }
}

// Rain comes in areas: most stretches of a row hold no member at the threshold and take 0.0
// without a division.
void one_member_row(const float* v, float thr, float* prob, int count) {
  constexpr int stretch = 16;
  int k = 0;
  for (; k + stretch <= count; k += stretch) one_member_stretch(v + k, thr, prob + k, stretch);
  if (k < count) one_member_stretch(v + k, thr, prob + k, count - k);
}

}  // namespace

gumbel_fit fit_gumbel(const float* v, int n) {
  gumbel_fit g;
  const float nm = float(n);
  float sum = 0.0f;
  for (int m = 0; m < n; ++m) sum = sum + v[m];
  g.mean = float(double(sum) / double(nm));
  if (n == 1) {
    // One member is its own mean, so the spread is 0 / 0 (or NaN / 0): nothing to fit.
    g.spread = g.gumbel_beta = g.gumbel_mu = std::numeric_limits<float>::quiet_NaN();
    return g;
  }
  float ss = 0.0f;
  for (int m = 0; m < n; ++m) {
    const double d = double(v[m]) - double(g.mean);
    // pow(0, 2) is 0 and pow(NaN, 2) is NaN: those need no call.
    ss = float(double(ss) + (d == 0.0 || d != d ? d * d : std::pow(d, 2.0)));
  }
  const double var = double(ss) / (double(nm) - 1.0);
  // pow of a NaN is NaN: it needs no call.
  g.spread = std::isnan(var) ? float(var) : float(std::pow(var, 0.5));
  g.gumbel_beta = float((double(root6) * double(g.spread)) / double(pi));
  g.gumbel_mu = float(double(g.mean) - double(euler) * double(g.gumbel_beta));
  return g;
}

estimate estimate_parts(const float* v, int n, float thr, const gumbel_fit& g) {
  return evaluate(v, n, thr, g);
}

float exceed_prob(const float* v, int n, float thr) {
  return evaluate(v, n, thr, fit_gumbel(v, n)).prob;
}

void estimate_field(const float* const* member, int n, float thr, float* prob) {
  constexpr int max_members = ens_size;
  if (n > max_members) n = max_members;
  // Outside the window: the rows above and below it, and the columns left and right of it.
  std::fill(prob, prob + std::ptrdiff_t(win_j0 - 1) * nx, 0.0f);
  std::fill(prob + std::ptrdiff_t(win_j1) * nx, prob + npoints, 0.0f);
  for (int j = win_j0; j <= win_j1; ++j) {
    float* row = prob + std::ptrdiff_t(j - 1) * nx;
    std::fill(row, row + (win_i0 - 1), 0.0f);
    std::fill(row + win_i1, row + nx, 0.0f);
  }
  if (n == 1) {
    for (int j = win_j0; j <= win_j1; ++j) {
      const std::ptrdiff_t row = std::ptrdiff_t(j - 1) * nx + (win_i0 - 1);
      one_member_row(member[0] + row, thr, prob + row, win_i1 - win_i0 + 1);
    }
    return;
  }
  float v[max_members];
  const bool positive = thr > 0.0f;
  for (int j = win_j0; j <= win_j1; ++j)
    for (int i = win_i0; i <= win_i1; ++i) {
      const std::ptrdiff_t p = std::ptrdiff_t(j - 1) * nx + (i - 1);
      bool dry = positive;
      for (int m = 0; m < n; ++m) {
        v[m] = member[m][p];
        dry = dry && v[m] == 0.0f;
      }
      // Every member exactly 0.0 and the threshold above 0.0: no member reaches it and the fit
      // has a zero scale (one member: none), so the estimate is 0.0.
      prob[p] = dry ? 0.0f : evaluate(v, n, thr, fit_gumbel(v, n)).prob;
    }
}
