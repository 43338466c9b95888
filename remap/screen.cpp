// screen.cpp: the max rule and the input screen of the observed analysis.
//
// The maximum printed in the diagnostic lines starts at 0.0 and takes each value that is >= the
// current one, in storage order: a NaN is never taken, and a field of only negative values
// reports 0.0. The analysis marks a missing point with a value above 1e10, so 1e10 itself is
// still a usable amount.
#include "remap.hpp"

float max_rule(const float* v, std::int64_t n) {
  float m = 0.0f;
  for (std::int64_t k = 0; k < n; ++k)
    if (v[k] >= m) m = v[k];
  return m;
}

float screen_input(const float* gi, bool* li, int n) {
  constexpr float missing_above = 1e10f;  // exactly 1e10 in float
  for (int k = 0; k < n; ++k) li[k] = !(gi[k] > missing_above);
  return max_rule(gi, n);
}
