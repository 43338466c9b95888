// dayscore.hpp: the partial sums of one day of an ensemble against its observation, from which
// every score of ensscores is formed: contingency tables per forecast and threshold, the sums
// of the Fractions Skill Score per forecast, threshold and neighbourhood width, the rank
// histogram, and the sums of the CRPS, the error of the ensemble mean and the spread.
//
// A point of the window is scored on a day when the observation and all nine member values are
// numbers in [0, 1e10]; every other point of the window is `excluded`, and points outside the
// window are never scored. An event is a value at or above a threshold; the ensemble mean is the
// mean of the nine values in double, compared with the threshold in double.
//
// Fractions Skill Score. A centre is a window point whose w x w square (w odd, centred on it)
// lies inside the grid and holds only scored points. At a centre co counts the observed events
// in the square, cf a member's forecast events, and for the ensemble (`ens`) cf9 the nine
// members' event counts added up. Per forecast the sums are N (centres), Sff = sum cf^2,
// Soo = sum co^2, Sfo = sum cf co; for the ensemble cf9 and 9 co take the places of cf and co, so
// that both are counts out of 9 w^2 and every sum stays an integer. The sums are exact in 64-bit
// integers for every width and a season of 30 days (at most about 1e18). The square counts come
// from summed-area tables of the event fields, one table per field and threshold, so a centre
// costs the same at every width.
//
// Every sum is exact (64-bit integers) except the CRPS sums, which are doubles; days add up
// their sums, and a score is formed from summed sums only.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace ensscores {

inline constexpr int nmem = 9;        // members, in the order of their files
inline constexpr int nfc = nmem + 1;  // forecasts: the members, then the mean (contingency) or
                                      // the ensemble (FSS)
inline constexpr int nthr = 8;        // thresholds
inline constexpr int nranks = nmem + 1;

// A grid of nx x ny points and its window [i0, i1] x [j0, j1] (1-based, ends included, inside
// the grid). Fields hold i fastest: f[(j - 1) * nx + (i - 1)].
struct layout {
  int nx, ny, i0, i1, j0, j1;
};

// A contingency table: a hits, b false alarms, c misses, d correct negatives.
struct table {
  std::int64_t a = 0, b = 0, c = 0, d = 0;
};

struct fss_sums {
  std::int64_t n = 0, sff = 0, soo = 0, sfo = 0;
};

// Over the scored points: abs_err = sum over points and members of |x_m - y|, pair_abs = sum over
// points of sum_m sum_k |x_m - x_k| (every ordered pair), ae_mean and se_mean the absolute and
// squared errors of the ensemble mean, var the members' variance (divisor M - 1).
struct crps_sums {
  std::int64_t n = 0;
  double abs_err = 0, pair_abs = 0, ae_mean = 0, se_mean = 0, var = 0;
};

// Everything one day contributes, or the sum of several days.
struct day_counts {
  std::int64_t scored = 0, excluded = 0, all_zero = 0;
  std::array<std::int64_t, nranks> rank{};          // rank 1..10 at [0..9]
  std::array<std::int64_t, nthr> events{};          // observed events among the scored points
  std::array<std::array<table, nthr>, nfc> cont{};  // [forecast][threshold], forecast 9 the mean
  crps_sums crps;
  std::vector<fss_sums> fss;  // [(forecast * nthr + threshold) * widths + width], forecast 9 ens

  explicit day_counts(std::size_t widths = 0) : fss(nfc * nthr * widths) {}
  // Adds `times` copies of o (same widths).
  void add(const day_counts& o, std::int64_t times = 1);
};

// Scores one day after another on one layout, with buffers made once. thr: nthr thresholds,
// ascending. widths: odd, 1 <= w. threads: how many threads build the FSS sums (1 or more;
// the sums do not depend on it).
class day_scorer {
 public:
  day_scorer(const layout& g, std::span<const float> thr, std::vector<int> widths, int threads);
  ~day_scorer();
  day_scorer(const day_scorer&) = delete;
  day_scorer& operator=(const day_scorer&) = delete;

  // obs and mem[m] hold nx * ny values each. The rank histogram's ties are broken with draws
  // from gen, point by point in field order, only at points with a tie, so the same days in the
  // same order with the same generator give the same counts.
  void score(const float* obs, const float* const* mem, std::mt19937_64& gen, day_counts& out);

  struct tables;  // the summed-area tables of one thread

 private:
  void fss_threshold(int t, tables& s, day_counts& out) const;
  template <class T, class E>
  void fss_width(int t, std::size_t wi, tables& s, const bool* any, day_counts& out) const;
  layout g_;
  std::array<float, nthr> thr_;
  std::vector<int> widths_;
  int threads_;
  std::int64_t np_;
  // Per point: 1 where not scored (everything outside the window); the event levels (how many
  // thresholds the value reaches; 0 where not scored) of the observation and each member.
  std::vector<std::int8_t> unscored_;
  std::vector<std::int8_t> lev_obs_;
  std::vector<std::int8_t> lev_mem_;  // [member][point]
  // One row's points: dry, scored or excluded; members below and equal to the observation.
  std::vector<std::uint8_t> kind_, below_, equal_;
  std::vector<std::int32_t> sat_unscored_;
  std::array<std::array<std::int64_t, nthr>, nmem> mem_events_{};
  std::vector<tables*> work_;
};

// The scores of a table (NaN where a denominator is 0): POD a/(a+c), FAR b/(a+b), SR 1 - FAR,
// CSI a/(a+b+c), FBIAS (a+b)/(a+c), ETS (a - r)/(a + b + c - r) with r = (a+b)(a+c)/n, HSS
// 2(ad - bc)/((a+c)(c+d) + (a+b)(b+d)).
struct table_scores {
  double pod, far, sr, csi, fbias, ets, hss;
};
table_scores scores_of(const table& t);
inline constexpr int ntable_scores = 7;
inline constexpr const char* table_score_names[ntable_scores] = {"pod",   "far", "sr", "csi",
                                                                 "fbias", "ets", "hss"};
std::array<double, ntable_scores> as_array(const table_scores& s);

// FSS = 1 - (Sff - 2 Sfo + Soo) / (Sff + Soo); NaN when Sff + Soo = 0.
double fss_of(const fss_sums& s);
// The mean squared difference of the fractions, (Sff - 2 Sfo + Soo) / (N q^2) with q the
// count a fraction is out of (w^2, or 9 w^2 for the ensemble); NaN without centres.
double fbs_of(const fss_sums& s, double q);

// crps, crps_fair, mae_mean, rmse_mean, spread, spread_error_ratio; NaN without points.
inline constexpr int ncrps_scores = 6;
inline constexpr const char* crps_score_names[ncrps_scores] = {
    "crps", "crps_fair", "mae_mean", "rmse_mean", "spread", "spread_error_ratio"};
std::array<double, ncrps_scores> crps_scores_of(const crps_sums& s);

}  // namespace ensscores
