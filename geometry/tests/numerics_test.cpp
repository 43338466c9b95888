// numerics_test.cpp: the shared rounding helpers of the transforms, pinned to the bit. The
// expected patterns were worked out independently, one float rounding at a time.
#include "numerics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>

#include "testkit.hpp"

namespace {

::testing::AssertionResult same_bits(float got, std::uint32_t want) {
  if (testkit::bits(got) == want) return ::testing::AssertionSuccess();
  std::ostringstream s;
  s << std::hexfloat << got << " (0x" << std::hex << testkit::bits(got) << "), want 0x" << want;
  return ::testing::AssertionFailure() << s.str();
}

TEST(numerics, constants) {
  // The conversion factor is one ulp below the float nearest 180/pi, never 180/pi itself.
  EXPECT_TRUE(same_bits(geo::dpr, 0x42652ee0u));
  EXPECT_TRUE(same_bits(std::nextafter(geo::dpr, 100.0f), testkit::bits(float(180.0 / M_PI))));
  EXPECT_EQ(geo::rerth, 6371200.0f);
}

TEST(numerics, angle_words) {
  struct Case { const char* why; std::int32_t word; std::uint32_t want; };
  const Case cases[] = {
      {"float product lands one ulp above the float nearest 28.76", 28760, 0x41e6147cu},
      {"zero stays +0", 0, 0x00000000u},
      {"-90000 comes out one ulp beyond -90: poles are tested on the word", -90000, 0xc2b40001u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(same_bits(geo::angle(c.word), c.want));
  }
}

TEST(numerics, flags) {
  struct Case { const char* why; std::int32_t word, value; int want; };
  const Case cases[] = {
      {"bit of value 64 set", 64, 64, 1},
      {"bit of value 64 clear, bit 128 set", 128, 64, 0},
      {"bit of value 128 set alongside 64", 192, 128, 1},
      {"negative word: truncation gives -1, not 1", -64, 64, -1},
      {"negative word with the bit clear gives 0", -128, 64, 0},
      {"most negative word does not overflow", INT32_MIN, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(geo::flag(c.word, c.value), c.want);
  }
}

TEST(numerics, nint_halves_away_from_zero) {
  struct Case { const char* why; float q, want; };
  const Case cases[] = {
      {"half rounds up", 2.5f, 3.0f},
      {"negative half rounds down", -2.5f, -3.0f},
      {"just below a half rounds toward zero", 0.49999997f, 0.0f},
      {"just below minus a half rounds toward zero", -0.49999997f, -0.0f},
      {"odd whole number past 2^23 stays itself", 8388609.0f, 8388609.0f},
      {"360 / 0.5 closes a circle of 720 columns", 720.0f, 720.0f},
      {"infinity stays infinity, no integer overflow", INFINITY, INFINITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(same_bits(geo::nint(c.q), testkit::bits(c.want)));
  }
  EXPECT_TRUE(std::isnan(geo::nint(NAN)));
}

TEST(numerics, longitude_reduction) {
  // A longitude that is already a float, reduced as the transforms reduce any longitude.
  struct Case { const char* why; float a; std::uint32_t want; };
  const Case cases[] = {
      {"west longitude: the float -104.99 is 255.01000977 east", -104.99f, 0x437f0290u},
      {"east longitude keeps every bit: no float 3600 + a on the way", 255.01f, 0x437f028fu},
      {"just under 360 stays just under 360", 359.99997f, 0x43b3ffffu},
      {"-3600 is the lower end: exactly 0", -3600.0f, 0x00000000u},
      {"360 itself reduces to 0", 360.0f, 0x00000000u},
      {"a hair below 0 rounds up to 360 itself, the same meridian", -1e-6f, 0x43b40000u},
      {"-0 reduces to +0", -0.0f, 0x00000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(same_bits(geo::dreduce360(c.a), c.want));
  }
}

TEST(numerics, double_argument_atan2_log_pow) {
  // atan2 keeps its float result times dpr unrounded, as the other inverse functions do: pi as a
  // float times dpr lies 4.9e-6 below 180, and rounds to 180 only where it is stored.
  EXPECT_LT(geo::datan2d(0.0, -1.0), 180.0 - 4e-6);
  EXPECT_TRUE(same_bits(float(geo::datan2d(0.0, -1.0)), 0x43340000u));
  EXPECT_EQ(geo::datan2d(-0.0, -1.0), -geo::datan2d(0.0, -1.0));  // the seam's other side
  EXPECT_EQ(geo::datan2d(1.0, 1.0), geo::datand(1.0));
  struct Case { const char* why; float got, want; };
  const Case cases[] = {
      {"log rounded once", geo::dlog(2.0), float(M_LN2)},
      {"square root as a power", geo::dpow(2.0, 0.5), float(M_SQRT2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(same_bits(c.got, testkit::bits(c.want)));
  }
  // The arguments stay double: as floats these bases would be exactly 1, giving 0 and 1.
  EXPECT_NEAR(geo::dlog(1.0 + 1e-10), 1e-10, 1e-16);
  EXPECT_NEAR(geo::dpow(1.0 + 1e-9, 1e6), 1.0010005, 1e-6);
}

}  // namespace
