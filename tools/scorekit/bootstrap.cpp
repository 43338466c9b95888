/*
 * Draws resamples of day indices with replacement and reduces value lists to percentile intervals.
 * A resample object uses one seeded generator to fill one row of pick counts per replicate.
 * interval_of sets NaNs aside, sorts the rest and reads both bounds through percentile.
 */
#include "bootstrap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scorekit {

std::uint64_t uniform_below(std::mt19937_64& g, std::uint64_t n) {
  // The largest multiple of n that fits in 2^64: draws at or above it would favour small values.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                              (std::numeric_limits<std::uint64_t>::max() % n + 1) % n;
  for (;;) {
    const std::uint64_t v = g();
    // When n divides 2^64 evenly the limit equals the maximum, and every draw is accepted.
    if (v < limit || limit == std::numeric_limits<std::uint64_t>::max()) return v % n;
  }
}

resample::resample(int days, int replicates, std::uint64_t seed)
    : days_(days), replicates_(replicates),
      times_(std::size_t(days) * std::size_t(replicates), 0) {
  std::mt19937_64 g(seed);
  for (int r = 0; r < replicates; ++r) {
    // Rows are laid out one after another, each days counts long; each row sums to days.
    std::uint16_t* t = times_.data() + std::size_t(r) * std::size_t(days);
    for (int k = 0; k < days; ++k) ++t[uniform_below(g, std::uint64_t(days))];
  }
}

double percentile(std::span<const double> sorted, double q) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  // q is in percent; with 5 values and q = 25, pos = 1.0, so k = 1, f = 0 and the result is
  // sorted[1].
  const double pos = double(sorted.size() - 1) * q / 100.0;
  const auto k = std::size_t(std::floor(pos));
  // Covers q = 100 and single-element input, where no upper neighbour exists.
  if (k + 1 >= sorted.size()) return sorted.back();
  const double f = pos - double(k);
  // numpy's form: from the nearer order statistic, so a at f = 0 and b at f = 1 exactly.
  const double a = sorted[k], b = sorted[k + 1], d = b - a;
  return f >= 0.5 ? b - d * (1.0 - f) : a + d * f;
}

interval interval_of(std::span<double> values, double lo, double hi) {
  // Reorders the caller's span in place, with NaNs moved to the end and counted as na.
  auto numbers_end = std::partition(values.begin(), values.end(),
                                    [](double v) { return !std::isnan(v); });
  interval out{};
  out.na = values.end() - numbers_end;
  std::sort(values.begin(), numbers_end);
  // If every value is NaN this span is empty, so both bounds come back NaN.
  std::span<const double> s(values.data(), std::size_t(numbers_end - values.begin()));
  out.low = percentile(s, lo);
  out.high = percentile(s, hi);
  return out;
}

}  // namespace scorekit
