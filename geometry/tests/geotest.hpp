// geotest.hpp: what the geometry tests share: bit comparison with a readable failure, and a set
// of point arrays for one call of a transform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <sstream>
#include <vector>

#include "gdswiz.hpp"
#include "testkit.hpp"

namespace geotest {

constexpr float fill = -9999.0f;

inline ::testing::AssertionResult same_bits(float got, std::uint32_t want) {
  if (testkit::bits(got) == want) return ::testing::AssertionSuccess();
  std::ostringstream s;
  s << std::hexfloat << got << " (0x" << std::hex << testkit::bits(got) << "), want 0x" << want;
  return ::testing::AssertionFailure() << s.str();
}
inline ::testing::AssertionResult same_bits(float got, float want) {
  return same_bits(got, testkit::bits(want));
}

// The arrays of one call, all npoints long; rotation entries start at a sentinel so that a test
// sees which ones the call wrote.
struct points {
  static constexpr float untouched = 12345.0f;
  std::vector<float> gx, gy, elon, elat, rc, rs;
  int nvalid = -7;
  explicit points(int n)
      : gx(n, untouched), gy(n, untouched), elon(n, untouched), elat(n, untouched),
        rc(n, untouched), rs(n, untouched) {}
  int size() const { return int(gx.size()); }
  using transform = void (*)(const griddesc&, int, int, float, float*, float*, float*, float*,
                             int&, int, float*, float*);
  void call(transform t, const griddesc& g, int mode, int rot_flag = 0) {
    t(g, mode, size(), fill, gx.data(), gy.data(), elon.data(), elat.data(), nvalid, rot_flag,
      rc.data(), rs.data());
  }
};

// One point converted grid -> earth or earth -> grid by transform t.
struct one {
  float a, b;  // elon, elat (to earth) or gx, gy (to grid)
  int nvalid;
  float rc, rs;
};
inline one to_earth(points::transform t, const griddesc& g, float gx, float gy, int rot = 0) {
  points p(1);
  p.gx[0] = gx, p.gy[0] = gy;
  p.call(t, g, 1, rot);
  return {p.elon[0], p.elat[0], p.nvalid, p.rc[0], p.rs[0]};
}
inline one to_grid(points::transform t, const griddesc& g, float elon, float elat, int rot = 0) {
  points p(1);
  p.elon[0] = elon, p.elat[0] = elat;
  p.call(t, g, -1, rot);
  return {p.gx[0], p.gy[0], p.nvalid, p.rc[0], p.rs[0]};
}

// A grid point with its earth position: references to 3 decimals, and the bit patterns of the
// earth position and of the grid point it converts back to.
struct reference {
  const char* why;
  float gx, gy, elon, elat;
  std::uint32_t lon, lat, bx, by;
};

// Converts the point both ways with transform t: the references hold, to the bit, and the way
// back lands within 1e-3 grid lengths.
inline void check_reference(points::transform t, const griddesc& g, const reference& c) {
  SCOPED_TRACE(c.why);
  const one e = to_earth(t, g, c.gx, c.gy);
  EXPECT_EQ(e.nvalid, 1);
  EXPECT_NEAR(e.a, c.elon, 5e-4);  // degrees
  EXPECT_NEAR(e.b, c.elat, 5e-4);
  EXPECT_TRUE(same_bits(e.a, c.lon));
  EXPECT_TRUE(same_bits(e.b, c.lat));
  const one back = to_grid(t, g, e.a, e.b);
  EXPECT_EQ(back.nvalid, 1);
  EXPECT_NEAR(back.a, c.gx, 1e-3);  // grid lengths
  EXPECT_NEAR(back.b, c.gy, 1e-3);
  EXPECT_TRUE(same_bits(back.a, c.bx));
  EXPECT_TRUE(same_bits(back.b, c.by));
}

// A grid point at or just beyond the valid range, converted grid -> earth with rotation values.
struct bound {
  const char* why;
  float gx, gy;
  bool valid;
};

// Inside: converted, counted, rotation written, latitude within (lat_lo, lat_hi). Outside: fill
// in both outputs, not counted, rotation entries untouched.
inline void check_bound(points::transform t, const griddesc& g, const bound& c, float lat_lo,
                        float lat_hi) {
  SCOPED_TRACE(c.why);
  const one r = to_earth(t, g, c.gx, c.gy, 1);
  EXPECT_EQ(r.nvalid, c.valid ? 1 : 0);
  if (c.valid) {
    EXPECT_TRUE(r.b > lat_lo && r.b < lat_hi) << r.b;
    EXPECT_NE(r.rc, points::untouched);
  } else {
    EXPECT_TRUE(same_bits(r.a, fill));
    EXPECT_TRUE(same_bits(r.b, fill));
    EXPECT_EQ(r.rc, points::untouched);
  }
}

// A block that converts no point: both directions give fill everywhere and count nothing.
inline void check_converts_nothing(points::transform t, const griddesc& g, const points& in) {
  for (int mode : {1, -1}) {
    SCOPED_TRACE(mode);
    points p = in;
    p.call(t, g, mode, 1);
    EXPECT_EQ(p.nvalid, 0);
    for (int n = 0; n < p.size(); ++n) {
      EXPECT_TRUE(same_bits(mode == 1 ? p.elon[n] : p.gx[n], fill));
      EXPECT_TRUE(same_bits(mode == 1 ? p.elat[n] : p.gy[n], fill));
      EXPECT_EQ(p.rc[n], points::untouched);
    }
  }
}

inline griddesc with(griddesc g, std::initializer_list<std::pair<int, std::int32_t>> words) {
  for (auto [k, v] : words) g.set(k, v);
  return g;
}

}  // namespace geotest
