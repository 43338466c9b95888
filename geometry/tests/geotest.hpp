// geotest.hpp: what the geometry tests share: bit comparison with a readable failure, and a set
// of point arrays for one call of a transform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace geotest
