// bootstrap.hpp: confidence intervals from a bootstrap over days, shared by every tool that
// scores a season (probscores, ensscores, the season report's comparisons).
//
// A replicate draws `days` days with replacement; a score is formed from the drawn days'
// partial sums or counts, a day drawn twice counting twice. The draws depend only on the seed,
// the number of days and the number of replicates, so tools that share a seed draw the same
// days, and a comparison of two systems pairs them by using one resample for both.
//
// The generator is std::mt19937_64 seeded with the seed; replicate r's days are the draws
// r * days .. r * days + days - 1 in order, each a uniform integer in [0, days) by rejection
// (a 64-bit draw at or above the largest multiple of `days` is thrown away and drawn again).
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace scorekit {

// A uniform integer in [0, n) from the generator by rejection (n >= 1).
std::uint64_t uniform_below(std::mt19937_64& g, std::uint64_t n);

// The day weights of every replicate: how many times each day is drawn.
class resample {
 public:
  resample() = default;
  // days >= 1, replicates >= 0.
  resample(int days, int replicates, std::uint64_t seed);
  int days() const { return days_; }
  int replicates() const { return replicates_; }
  // times(r)[d]: how many times day d (0-based) is drawn in replicate r (0-based).
  std::span<const std::uint16_t> times(int r) const {
    return {times_.data() + std::size_t(r) * std::size_t(days_), std::size_t(days_)};
  }

 private:
  int days_ = 0, replicates_ = 0;
  std::vector<std::uint16_t> times_;
};

// The q-th percentile (0..100) of sorted values by linear interpolation between order
// statistics (numpy's default): at position (n - 1) q / 100. NaN for no values.
double percentile(std::span<const double> sorted, double q);

// A 95 % interval of the replicates' scores: the 2.5 and 97.5 percentiles of the values that
// are numbers; `na` counts the replicates whose score is NaN (not defined) and were left out.
// Both ends are NaN when no replicate has a score.
struct interval {
  double low, high;
  std::int64_t na = 0;
};
// Sorts `values` in place.
interval interval_of(std::span<double> values, double lo = 2.5, double hi = 97.5);

}  // namespace scorekit
