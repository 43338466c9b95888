// numerics.hpp: the rounding rules every transform shares, written once so that all of them
// round the same way to the bit.
//
// Every quantity a transform derives, including each intermediate result, is a 32-bit float: a
// sum or product of two floats is rounded to float at once (the build never contracts a*b + c
// into one fused operation). The math library is called in double on the float argument, and
// its result is rounded to float before anything else is done with it. Angles are degrees; the
// conversion factor is the float degrees-per-radian below, never 180/pi.
#pragma once

#include <cmath>
#include <cstdint>

namespace geo {

constexpr float dpr = 57.2957763671875f;    // degrees per radian, one float ulp below 180/pi
constexpr float dpr2 = 114.591552734375f;   // 2 * dpr, exact in float
constexpr float rerth = 6371200.0f;         // radius of the spherical earth, metres
constexpr float milli = 0.001f;             // angle words hold thousandths of a degree

// An angle word in degrees: the product is formed in float, with 0.001 itself a float.
inline float angle(std::int32_t word) { return float(word) * milli; }

// flag(word, value) = (word div value) mod 2, both truncating toward zero, so a negative word
// yields 0 or -1. Each caller says whether -1 counts as set (!= 0) or only 1 does (== 1).
inline int flag(std::int32_t word, std::int32_t value) { return word / value % 2; }

// Nearest whole number, halves away from zero, exactly: truncating a float q + 0.5 would turn
// 0.49999997 into 1 and 8388609 into 8388610. The result stays a float so that no value,
// however large or NaN, is ever converted to an integer type out of its range.
inline float nint(float q) { return std::round(q); }

// mod(a + 3600, 360), the remainder with the sign of its dividend, for a longitude a already
// rounded to float. The remainder is taken in double, 3600 added there exactly, and the result
// rounded to float once: a float 3600 + a would keep only 2.4e-4 degrees of a (about 20 m). Every
// a above -3600 lands in [0, 360] - the top end only when a lies within 2^-16 below a multiple
// of 360 and the rounding carries it up, where it names the same meridian as 0.
inline float reduce360(float a) { return float(std::fmod(double(a) + 3600.0, 360.0)); }

// Trigonometry in degrees. The argument is divided by dpr in float before the call.
inline float sind(float deg) { return float(std::sin(double(deg / dpr))); }
inline float cosd(float deg) { return float(std::cos(double(deg / dpr))); }
inline float tand(float deg) { return float(std::tan(double(deg / dpr))); }

// Inverse trigonometry yielding degrees: the float result times dpr, in float.
inline float asind(float x) { return float(std::asin(double(x))) * dpr; }
inline float acosd(float x) { return float(std::acos(double(x))) * dpr; }
inline float atand(float x) { return float(std::atan(double(x))) * dpr; }
inline float atan2d(float y, float x) { return float(std::atan2(double(y), double(x))) * dpr; }

// The remaining library functions, in double on a float argument, rounded to float.
inline float flog(float x) { return float(std::log(double(x))); }
inline float fpow(float a, float b) { return float(std::pow(double(a), double(b))); }
inline float fsqrt(float x) { return float(std::sqrt(double(x))); }

// The same for formulas evaluated in double, where only a named quantity is kept as a float:
// the argument is a double expression, turned into radians in double, and the library result is
// rounded to float as every library result is. The inverse functions give that float result
// times dpr unrounded, and the remainder takes its dividend unrounded, so that the formula around
// them rounds once, where its result is stored.
inline float dsind(double deg) { return float(std::sin(deg / double(dpr))); }
inline float dcosd(double deg) { return float(std::cos(deg / double(dpr))); }
inline float dtand(double deg) { return float(std::tan(deg / double(dpr))); }
inline double dasind(double x) { return double(float(std::asin(x))) * double(dpr); }
inline double dacosd(double x) { return double(float(std::acos(x))) * double(dpr); }
inline double datand(double x) { return double(float(std::atan(x))) * double(dpr); }
inline float dsqrt(double x) { return float(std::sqrt(x)); }
inline float dexp(double x) { return float(std::exp(x)); }
inline float dreduce360(double a) { return float(std::fmod(a + 3600.0, 360.0)); }
inline double datan2d(double y, double x) {
  return double(float(std::atan2(y, x))) * double(dpr);
}
inline float dlog(double x) { return float(std::log(x)); }
inline float dpow(double a, double b) { return float(std::pow(a, b)); }

}  // namespace geo
