// scores.hpp: scores of probability forecasts of a precipitation threshold against observed
// amounts: Brier score and its decomposition, reliability bins, ROC points and areas.
//
// A pair is a forecast probability in percent p (f = p / 100) and an observed amount x at one
// point. It is scored when x is a number with 0 <= x <= 1e10 and p is a number with
// 0 <= p <= 100 (f in [0, 1]); any other pair is counted as excluded. The event is o = 1 when
// x >= the threshold, else 0.
//
// Reliability uses K bins of equal width: bin k (1..K) holds (k - 1)/K <= f < k/K, and f = 1
// falls in bin K. The edges are compared exactly (as p * K against 100 k, both exact in
// double), so a forecast at an edge k/K always lands in bin k + 1 however f rounds. ROC
// decision thresholds are the inner edges e = k/K (k = 1..K-1), the forecast saying yes when
// f >= e, so the hits and false alarms at e are the events and non-events of bins k+1..K.
//
// Every sum is a double; counts are 64-bit integers. A score that is not defined (a zero
// denominator) is NaN here; the writers turn it into "NA".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace probscores {

inline constexpr int max_bins = 1000;

// One reliability bin: pairs, events among them, and the sum of their forecasts f.
struct bin_count {
  std::int64_t n = 0, events = 0;
  double sum_f = 0;
};

// The pairs of one threshold over one day or several, as counters of fixed size.
struct tally {
  std::int64_t excluded = 0;
  double sum_sq = 0;            // sum of (f - o)^2 over the scored pairs
  std::vector<bin_count> bins;  // K bins
  explicit tally(int k = 10) : bins(std::size_t(k)) {}
  int nbins() const { return int(bins.size()); }
};

// The observed side of the pairs, once for all thresholds: level[m] is -1 when obs[m] is not a
// number or lies outside [0, 1e10], else how many of the thresholds (ascending, at most 127)
// obs[m] reaches, so that the event of threshold t (0-based) is level > t.
void classify(const float* obs, std::int64_t n, std::span<const float> thr, std::int8_t* level);

// Adds n pairs (prob[m] in percent, level[m] from classify) of threshold t (0-based) to a.
void accumulate(tally& a, const float* prob, const std::int8_t* level, std::int64_t n, int t);

// The same for observed amounts and one threshold thr.
void accumulate(tally& a, const float* prob, const float* obs, std::int64_t n, float thr);

// Adds every count and sum of b to a (same bin count).
void merge(tally& a, const tally& b);
// Adds every count and sum of b, times over (times >= 0), to a: b counted as if its pairs came
// `times` times. A bootstrap replicate is the days' tallies merged with their draw counts.
void merge(tally& a, const tally& b, std::int64_t times);
// Sets every count and sum of a to zero, keeping its bins.
void clear(tally& a);

// The bin (0-based) of a forecast of p percent, 0 <= p <= 100, among k bins.
int bin_of(float p, int k);

struct roc_point {
  double e;           // decision threshold k/K
  double pod, pofd;   // NaN when there is no event / no non-event
};

struct scores {
  std::int64_t n = 0, excluded = 0, events = 0;
  double base_rate, bs, bss, rel, res, unc, roc_area;  // NaN where not defined
};

// The scores of a tally. roc_area is the trapezoid area under (0,0), the K-1 ROC points in
// order of false alarm rate, and (1,1); NaN without events or without non-events. Allocates
// nothing, so that bootstrap replicates can be scored in a loop.
scores score(const tally& t);

// The K-1 ROC points of a tally, for e = 1/K .. (K-1)/K.
std::vector<roc_point> roc_points(const tally& t);

// The ROC area of every pair without binning, from the forecasts of events and non-events: the
// probability that an event's forecast exceeds a non-event's, ties counting one half.
//
// auc_keys collects the scored pairs compactly: forecasts of exactly 0 as two counts, every
// other one as a 32-bit key (the bits of p, which order like the values for p > 0, shifted
// left once, with o in the lowest bit). One key per scored pair with p > 0.
struct auc_keys {
  std::int64_t zero_events = 0, zero_nonevents = 0;
  std::vector<std::uint32_t> keys;
};
void collect(auc_keys& a, const float* prob, const std::int8_t* level, std::int64_t n, int t);

// The exact area from the keys and zero counts of collect (sorts the keys in place). NaN
// without events or without non-events.
double exact_auc(std::span<std::uint32_t> keys, std::int64_t zero_events,
                 std::int64_t zero_nonevents);

}  // namespace probscores
