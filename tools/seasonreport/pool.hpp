// pool.hpp: season scores formed again from the tools' per-day rows, for any weighting of the
// days, and the paired bootstrap of two or more systems' differences.
//
// Each family of scores is a function of sums over days; a day's row gives its part of every
// sum, and a bootstrap replicate weighs day d by how many times it was drawn:
//   prob (scores.csv, reliability.csv; per threshold): n, events, the squared error n·bs; per
//     reliability bin n_k, n_k·mean_forecast_k, n_k·observed_frequency_k. BS = Σ n·bs / Σ n,
//     ō = Σ events / Σ n, BSS = 1 - BS / (ō(1 - ō)); REL, RES and the ROC area from the pooled
//     bins (only when reliability.csv has per-day rows).
//   contingency (contingency.csv, forecast `mean`; per threshold): a, b, c, d. POD = a/(a+c),
//     FAR = b/(a+b), SR = a/(a+b), CSI = a/(a+b+c), FBIAS = (a+b)/(a+c), ETS with the random
//     hits (a+b)(a+c)/n, HSS = 2(ad - bc) / ((a+c)(c+d) + (a+b)(b+d)).
//   fss (fss.csv, forecast `ens`; per threshold and width): centres, sff, soo, sfo (sums over
//     the centres) and centres·f0. FBS = (sff - 2 sfo + soo) / centres, FSS = 1 - FBS / FBS_ref
//     with FBS_ref = (sff + soo) / centres.
//   crps (crps.csv): n and n times crps, crps_fair, mae_mean, rmse_mean², spread²: each mean
//     weighted by n, the RMSE and spread as the root of the pooled mean square, and the ratio
//     spread / RMSE.
// Undefined scores (a zero denominator) are NaN.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace seasonreport {

enum class family { prob, contingency, fss, crps };
enum class better { higher, lower, near_one, none };

struct score_def {
  const char* name;   // the CSV column
  const char* label;  // for people
  const char* unit;   // "" for none
  better dir;
};
std::span<const score_def> scores_of(family f);
const char* file_of(family f);  // the CSV that holds the family's per-day rows

// What one set of sums is about: a family, the threshold (mm, as the CSV writes it; empty for
// crps) and the neighbourhood width (fss only).
struct key {
  family f;
  std::string threshold, width;
  auto tie() const { return std::tie(f, threshold, width); }
  bool operator<(const key& o) const;
  bool operator==(const key& o) const { return tie() == o.tie(); }
};

// Per-day sums of one key of one season: day d (1-based) is s[(d - 1) * nsums ...]. A day
// without a row has zero sums. `all` holds the family's scores from the CSV's all-days row
// (NaN where absent).
struct day_sums {
  int nsums = 0, days = 0;
  std::vector<double> s;
  std::vector<double> all;
};

// Every key of the families whose CSVs are in the season's scores directory; a missing or
// damaged CSV leaves its family out and adds a line to `notes`.
std::map<key, day_sums> read_sums(const std::string& scores_dir, std::vector<std::string>& notes);

// The family's scores (scores_of(f) order) from pooled sums.
void score_sums(family f, const double* sums, int nsums, double* out);

// A season's score from its days with weights w (one per day; all 1 for the season itself).
std::vector<double> pooled_scores(family f, const day_sums& d, std::span<const double> w);

// One score of one system against the reference (the first system).
struct difference {
  key k;
  const score_def* score;
  int system;        // index into the systems, >= 1
  double ref, value;  // each system's season value
  double diff, low, high;  // value - ref and its 95 % interval over the replicates
  std::int64_t na = 0;     // replicates where the difference is undefined
  // Which is better, by the score's direction: 2 this system and the interval of the
  // difference in goodness excludes zero, 1 this system, 0 neither (equal, undefined or a
  // score without a direction), -1 the reference, -2 the reference surely.
  int verdict = 0;
};

// Every score of every key the reference has, for each other system, from `replicates` draws of
// the days with `seed` (the same draws for every system). Systems must have the same days.
std::vector<difference> compare_systems(const std::vector<std::map<key, day_sums>>& systems,
                                        int replicates, std::uint64_t seed);

}  // namespace seasonreport
