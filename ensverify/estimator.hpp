// estimator.hpp: the probability, in percent, that precipitation reaches a threshold, from the
// values of n members at one point.
//
// The members split the value axis into n + 1 intervals of probability q = 1 / (n + 1) each.
// Members at or above the threshold count whole; the interval holding the threshold counts by
// linear interpolation between its ends (from 0.0 when every member is at or above the
// threshold, shared among the members at exactly 0.0 when its lower end is a dry member); above
// the highest member the top interval's share comes from a Gumbel distribution fitted to the
// members by the method of moments. Every stored value is a 32-bit real; expressions between
// stores are evaluated in double and exp and the powers are the double functions.
//
// Choices the estimate makes where the plain formulas say nothing:
//  - Where the Gumbel scale is zero (members all equal, as all dry), the distribution sits
//    wholly at its location, the members' common value, below the threshold: F(threshold) is
//    exactly 1.0 and the exact test for 1.0 makes the share above the highest member 0.0.
//  - Where the Gumbel scale is not a number (one member makes the spread 0 / 0, a NaN member
//    spoils it) or infinite (a spread past the largest 32-bit real, as members -3.0e38 and 0.0
//    give), there is no tail: the share above the highest member is 0.0. So a dry or
//    below-threshold member gives 0.0, never NaN.
//  - The nearest member at or above the threshold is searched from an infinite gap, so it is
//    always the smallest such member, however far above; the nearest member below the
//    threshold is searched from a gap of 1000.0, so a member 1000.0 or more below never
//    becomes it (the interval's lower end then stays at 1.0).
//  - Each estimate starts from its own initial values: nothing carries over from one point,
//    threshold or day to the next.
#pragma once

#include "model.hpp"

// The thresholds, in the units of the fields: 25.4 times 0.01, 0.1, 0.25, 0.5, 0.75, 1, 1.5, 2.
constexpr float thresholds[nthresholds] = {0.254f, 2.54f, 6.35f, 12.7f,
                                           19.05f, 25.4f, 38.1f, 50.8f};

// The Gumbel fit of the member values, which does not depend on the threshold.
struct gumbel_fit {
  float mean = 0, spread = 0, gumbel_beta = 0, gumbel_mu = 0;
};

// Every working value of one estimate, for inspection; prob is the result in percent.
struct estimate {
  float n_above = 0, nearest_above = 0, nearest_below = 0, n_zero = 0;
  float cdf_below = 0, cdf_thresh = 0;  // 0 where the scale is infinite or not a number
  float p_members = 0, p_interval = 0, p_tail = 0;
  float prob = 0;
};

// Fits the Gumbel distribution to n members (n >= 0).
gumbel_fit fit_gumbel(const float* v, int n);

// The estimate for n members v[0..n-1] (in subset order) and threshold thr, with their fit.
estimate estimate_parts(const float* v, int n, float thr, const gumbel_fit& g);

// The probability in percent; the same as estimate_parts(v, n, thr, fit_gumbel(v, n)).prob.
float exceed_prob(const float* v, int n, float thr);

// Fills prob, a field of npoints reals, whole: at every window point the estimate for threshold
// thr from the averaged fields of the subset's n members (member[m] is a field of npoints
// reals, read at window points only), 0.0 at every other point.
void estimate_field(const float* const* member, int n, float thr, float* prob);
