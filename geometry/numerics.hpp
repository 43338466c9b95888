// numerics.hpp: the rounding rules every transform shares, written once so that all of them
// round the same way to the bit.
//
// A transform keeps every quantity it names (each block-derived value, each intermediate it
// stores, each result) as a 32-bit float. The formula that produces such a quantity is evaluated
// in double from the floats it reads, and rounded to float once, where its result is stored; the
// build never contracts a*b + c into one fused operation. The math library is called in double,
// and its result is rounded to float before the formula goes on with it. Angles are degrees; the
// conversion factor is the float degrees-per-radian below, never 180/pi.
#pragma once

#include <cmath>
#include <cstdint>

namespace geo {

constexpr float dpr = 57.2957763671875f;    // degrees per radian, one float ulp below 180/pi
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

// The math library in degrees. The argument is a double expression, turned into radians in
// double, and the library result is rounded to float as every library result is. The inverse
// functions give that float result times dpr unrounded, so that the formula around them rounds
// once, where its result is stored.
inline float dsind(double deg) { return float(std::sin(deg / double(dpr))); }
inline float dcosd(double deg) { return float(std::cos(deg / double(dpr))); }
inline float dtand(double deg) { return float(std::tan(deg / double(dpr))); }
inline double dasind(double x) { return double(float(std::asin(x))) * double(dpr); }
inline double dacosd(double x) { return double(float(std::acos(x))) * double(dpr); }
inline double datand(double x) { return double(float(std::atan(x))) * double(dpr); }
inline float dsqrt(double x) { return float(std::sqrt(x)); }
inline float dexp(double x) { return float(std::exp(x)); }
inline double datan2d(double y, double x) {
  return double(float(std::atan2(y, x))) * double(dpr);
}
inline float dlog(double x) { return float(std::log(x)); }
inline float dpow(double a, double b) { return float(std::pow(a, b)); }

// mod(a + 3600, 360), the remainder with the sign of its dividend, for a longitude a given as a
// double expression. 3600 is added in double, the remainder (exact) taken in double, and the
// result rounded to float once: a float 3600 + a would keep only 2.4e-4 degrees of a (about 20 m).
// Every a above -3600 lands in [0, 360], not [0, 360): 360 itself comes only by rounding, when
// the remainder lies within half a float step (2^-16) below 360, that is when a lies just below
// a multiple of 360; it names the same meridian as 0.
inline float dreduce360(double a) { return float(std::fmod(a + 3600.0, 360.0)); }

}  // namespace geo
