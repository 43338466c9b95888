// numerics_double_test.cpp: the helpers for formulas evaluated in double (dsind and the others),
// pinned to the bit where a result is a float, and shown to leave the inverse functions'
// products unrounded for the formula around them.
#include "numerics.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testkit.hpp"

namespace {

TEST(numerics_double, float_results) {
  // The float dpr lies one ulp below 180/pi, so 90 degrees turned into radians in double lands
  // eps = 90/dpr - pi/2 past the right angle, and cos gives -sin(eps) = -eps to float precision.
  const float past_right_angle = float(-(90.0 / double(geo::dpr) - M_PI / 2));
  struct Case { const char* why; float got, want; };
  const Case cases[] = {
      {"sin 30 is exactly 1/2", geo::dsind(30.0), 0.5f},
      {"sin 90 rounds to exactly 1", geo::dsind(90.0), 1.0f},
      {"cos 90: the right angle overshot in double, not in float", geo::dcosd(90.0),
       past_right_angle},
      // tan(pi/4 (1 + e)) = 1 + (pi/2) e with e = 5.5e-8: 8.6e-8 above 1, past half an ulp.
      {"tan 45 lands one ulp above 1", geo::dtand(45.0), std::nextafter(1.0f, 2.0f)},
      {"a remainder keeps the sign of its dividend below -3600", geo::dreduce360(-3600.5), -0.5f},
      {"two turns and a half degree", geo::dreduce360(720.5), 0.5f},
      {"a thousandth behind 0 keeps its digits", geo::dreduce360(-0.001), 359.999f},
      {"square root rounded once", geo::dsqrt(2.0), float(M_SQRT2)},
      {"exp 0", geo::dexp(0.0), 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(testkit::bits(c.got), testkit::bits(c.want)) << c.got << " vs " << c.want;
  }
  // The float division would land only half as far past the right angle.
  EXPECT_NE(testkit::bits(geo::dcosd(90.0)),
            testkit::bits(float(std::cos(double(90.0f / geo::dpr)))));
}

TEST(numerics_double, inverse_products_stay_unrounded) {
  // acos(-1) as a float is a little above pi, dpr a little below 180/pi: the product lies
  // 4.9e-6 below 180, which only a double keeps; stored, it rounds to 180.
  EXPECT_LT(geo::dacosd(-1.0), 180.0 - 4e-6);
  EXPECT_EQ(testkit::bits(float(geo::dacosd(-1.0))), testkit::bits(180.0f));
  EXPECT_LT(geo::datand(1.0), 45.0 - 1e-6);
  EXPECT_EQ(testkit::bits(float(geo::datand(1.0))), testkit::bits(45.0f));
  EXPECT_EQ(geo::dasind(1.0), geo::dacosd(0.0));  // the same float pi/2 times dpr
}

}  // namespace
