// transform_call.hpp: what the transform tests share: building a block from a few words and
// converting one point, with the rotation arrays primed so that an untouched entry shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>
#include <sstream>
#include <utility>

#include "gdswiz.hpp"
#include "testkit.hpp"

namespace tcall {

using transform = void (*)(const griddesc&, int, int, float, float*, float*, float*, float*, int&,
                           int, float*, float*);

constexpr float fill = -9999.0f;
constexpr float untouched = 7.0f;  // primes the rotation and output arrays: no transform writes it

// A block with the given (word, value) pairs, every other word 0.
inline griddesc block(std::initializer_list<std::pair<int, std::int32_t>> words) {
  griddesc g;
  for (const auto& [k, v] : words) g.set(k, v);
  return g;
}

// The rotated test grids. Type 202: a 101 x 81 frame about 50 N 260 E, half a degree apart,
// first point 25.63 N 233.866 E.
inline griddesc rot202(std::int32_t lat1 = 25630, std::int32_t lon1 = 233866,
                       std::int32_t scan = 64, std::int32_t w6 = 8) {
  return block({{1, 202}, {4, lat1}, {5, lon1}, {6, w6}, {7, 101}, {8, 81}, {9, 500}, {10, 500},
                {11, scan}});
}

// The same frame, every other point of it (m = 51).
inline griddesc rot201(std::int32_t scan = 64) {
  return block({{1, 201}, {4, 25630}, {5, 233866}, {6, 8}, {7, 51}, {8, 81}, {9, 500},
                {10, 500}, {11, scan}});
}

// The same staggered frame given by its centre.
inline griddesc rot203(std::int32_t scan = 64, std::int32_t latc = 50000,
                       std::int32_t lonc = 260000) {
  return block({{1, 203}, {2, 51}, {3, 81}, {4, 25630}, {5, 233866}, {6, 8}, {7, latc},
                {8, lonc}, {11, scan}});
}

// One point through a transform: for mode +1 (a, b) = (gx, gy) in and (elon, elat) out, for
// mode -1 the other way round. out.a, out.b are the outputs, rc, rs the rotation values.
struct point {
  float a = untouched, b = untouched, rc = untouched, rs = untouched;
  int nvalid = -1;
};

inline point one(transform t, const griddesc& g, int mode, float a, float b, int rot_flag = 1) {
  float gx = untouched, gy = untouched, elon = untouched, elat = untouched;
  if (mode == -1) elon = a, elat = b;
  else gx = a, gy = b;
  point p;
  t(g, mode, 1, fill, &gx, &gy, &elon, &elat, p.nvalid, rot_flag, &p.rc, &p.rs);
  if (mode == -1) p.a = gx, p.b = gy;
  else p.a = elon, p.b = elat;
  return p;
}

// A value the transform stores bit for bit: fill, or a rotation entry it must leave alone.
inline ::testing::AssertionResult same_bits(float got, float want) {
  if (testkit::bits(got) == testkit::bits(want)) return ::testing::AssertionSuccess();
  std::ostringstream s;
  s << std::hexfloat << got << " is not " << want;
  return ::testing::AssertionFailure() << s.str();
}

// One point of a table: inputs (a, b) and, when it converts, the outputs it should give within
// tol (the references hold to a few decimals, up to float rounding); otherwise fill in both
// outputs, nvalid 0 and the rotation entries untouched.
struct expect {
  const char* why;
  float a, b;
  bool ok;
  double want_a, want_b;
};

inline void check(transform t, const griddesc& g, int mode, const expect& c, double tol) {
  SCOPED_TRACE(c.why);
  const point p = one(t, g, mode, c.a, c.b);
  if (c.ok) {
    EXPECT_EQ(p.nvalid, 1);
    EXPECT_NEAR(p.a, c.want_a, tol);
    EXPECT_NEAR(p.b, c.want_b, tol);
  } else {
    EXPECT_EQ(p.nvalid, 0);
    EXPECT_TRUE(same_bits(p.a, fill));
    EXPECT_TRUE(same_bits(p.b, fill));
    EXPECT_TRUE(same_bits(p.rc, untouched));
    EXPECT_TRUE(same_bits(p.rs, untouched));
  }
}

// A transform given a block of another type converts nothing: fill into elon, elat for mode >= 0
// and into gx, gy for mode <= 0 (both for mode 0), the other arrays, nvalid and the rotation
// entries left as they were.
inline void check_refuses(transform t, const griddesc& g) {
  for (int mode : {1, 0, -1}) {
    SCOPED_TRACE(::testing::Message() << "type " << g.word(1) << ", mode " << mode);
    float gx[2] = {1, 2}, gy[2] = {1, 2}, elon[2] = {untouched, 240}, elat[2] = {untouched, 30};
    float rc[2] = {untouched, untouched}, rs[2] = {untouched, untouched};
    int nvalid = -5;
    t(g, mode, 2, fill, gx, gy, elon, elat, nvalid, 1, rc, rs);
    EXPECT_EQ(nvalid, -5);
    for (int n = 0; n < 2; ++n) {
      EXPECT_TRUE(same_bits(elon[n], mode >= 0 ? fill : n == 0 ? untouched : 240.0f));
      EXPECT_TRUE(same_bits(elat[n], mode >= 0 ? fill : n == 0 ? untouched : 30.0f));
      EXPECT_TRUE(same_bits(gx[n], mode <= 0 ? fill : float(n + 1)));
      EXPECT_TRUE(same_bits(gy[n], mode <= 0 ? fill : float(n + 1)));
      EXPECT_TRUE(same_bits(rc[n], untouched));
      EXPECT_TRUE(same_bits(rs[n], untouched));
    }
  }
}

// Grid -> earth -> grid for each (gx, gy) of pts: both ways convert, and the point comes back
// within tol grid lengths.
inline void check_round_trips(transform t, const griddesc& g,
                              const std::vector<std::pair<float, float>>& pts, double tol) {
  for (const auto& [x, y] : pts) {
    SCOPED_TRACE(::testing::Message() << "round trip of " << x << ", " << y);
    const point e = one(t, g, 1, x, y);
    ASSERT_EQ(e.nvalid, 1);
    const point back = one(t, g, -1, e.a, e.b);
    ASSERT_EQ(back.nvalid, 1);
    EXPECT_NEAR(back.a, x, tol);
    EXPECT_NEAR(back.b, y, tol);
  }
}

// The identity rotation of types without one, and the modes that convert nothing: (gx0, gy0)
// converts, (gx1, gy1) does not. The neutral pair goes to converted points only; with rot_flag
// other than 1 the rotation arrays are not touched (they may be null); mode 2 writes nothing.
inline void check_identity_rotation(transform t, const griddesc& g, float gx0, float gy0,
                                    float gx1, float gy1) {
  float gx[] = {gx0, gx1}, gy[] = {gy0, gy1}, elon[2], elat[2];
  float rc[] = {untouched, untouched}, rs[] = {untouched, untouched};
  int nvalid = -1;
  t(g, 1, 2, fill, gx, gy, elon, elat, nvalid, 1, rc, rs);
  EXPECT_EQ(nvalid, 1);
  EXPECT_TRUE(same_bits(rc[0], 1.0f));
  EXPECT_TRUE(same_bits(rs[0], 0.0f));
  EXPECT_TRUE(same_bits(rc[1], untouched));
  EXPECT_TRUE(same_bits(rs[1], untouched));
  EXPECT_TRUE(same_bits(elon[1], fill));
  const point back = one(t, g, -1, elon[0], elat[0]);
  EXPECT_TRUE(same_bits(back.rc, 1.0f));
  EXPECT_TRUE(same_bits(back.rs, 0.0f));
  nvalid = -1;
  t(g, 1, 2, fill, gx, gy, elon, elat, nvalid, 0, nullptr, nullptr);
  EXPECT_EQ(nvalid, 1);
  const point p = one(t, g, 2, gx0, gy0);
  EXPECT_EQ(p.nvalid, 0);
  for (float v : {p.a, p.b, p.rc, p.rs}) EXPECT_TRUE(same_bits(v, untouched));
}

}  // namespace tcall
