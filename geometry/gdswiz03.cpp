// gdswiz03.cpp: Lambert conformal conic grids (type 3) on a sphere of radius 6371200 m, secant
// at the standard latitudes of words 12 and 13 (tangent when they are equal), apex at the pole
// that word 10 names. Words read: 1 to 13.
//
// The map plane is polar: a point at distance rho = D tan((90 - s lat)/2)^n from the apex and
// at angle n delta from the orientation meridian, delta its longitude centred on that meridian,
// so the seam of the cone lies on the opposite meridian. Grid coordinates are that plane
// shifted to the apex's grid position and divided by the signed grid lengths. Every quantity is
// a float, rounded after each operation; the library functions run in double on float
// arguments.
//
// A block whose set-up has no finite result (zero grid lengths, a cone factor of zero or not a
// number, a first point at the pole opposite the apex) converts no point: every point gets fill.
#include <cmath>

#include "gdswiz.hpp"
#include "numerics.hpp"
#include "transform.hpp"

namespace {

using namespace geo;

// Longitude centred on the orientation meridian, in [-180, 180).
inline float centred(float lon, float lon0) { return reduce360(lon - lon0 + 180.0f) - 180.0f; }

struct lambert : plane {  // derived from the block once per call; the loops only read it
  float lon0;      // orientation meridian, degrees east
  float cone;      // cone factor n
  float sn;        // s / n, turning map-plane angles into longitude
  float d;         // map scale distance D, metres
  float d2;        // D * D
  float e;         // 1 / (2 n)
  float xmax, ymax;  // valid grid range, from 0
  bool rot;          // word 6 asks for rotation values (flag(8) = 1)
  bool finite;       // the set-up has a finite result: the block can be converted

  bool earth(float gx, float gy, float& lon, float& lat) const {
    float u, v, r2;
    if (at_pole(*this, gx, gy, u, v, r2)) {
      lon = 0.0f;
      lat = 90.0f * s;
      return true;
    }
    lon = reduce360(lon0 + sn * atan2d(u, -v));
    lat = s * (float(std::atan(double(fpow(d2 / r2, e)))) * dpr2 - 90.0f);
    return !std::isnan(lon) && !std::isnan(lat);  // beyond float range: no earth position
  }

  bool grid(float lon, float lat, float& x, float& y) const {
    // The pole opposite the apex has no image; NaN fails the range tests.
    if (!(std::fabs(lon) <= 360.0f && std::fabs(lat) <= 90.0f) || s * lat == -90.0f) return false;
    const float rho = d * fpow(tand((90.0f - s * lat) / 2.0f), cone);
    const float a = cone * centred(lon, lon0);
    x = xpole + s * sind(a) * rho / dx;
    y = ypole - cosd(a) * rho / dy;
    return true;
  }

  void rotation(float lon, float& rc, float& rs) const {
    if (!rot) {
      rc = 1.0f;
      rs = 0.0f;
      return;
    }
    const float a = cone * centred(lon, lon0);
    rc = s * cosd(a);
    rs = sind(a);
  }
};

lambert setup(const griddesc& g) {
  lambert c{};
  static_cast<plane&>(c) = plane_of(g);
  c.lon0 = angle(g.word(7));
  const float lat1 = angle(g.word(4)), lon1 = angle(g.word(5));
  const float lata = angle(g.word(12)), latb = angle(g.word(13));
  if (g.word(12) == g.word(13))
    c.cone = sind(c.s * lata);
  else
    c.cone = flog(cosd(lata) / cosd(latb)) /
             flog(tand((90.0f * c.s - lata) / 2.0f) / tand((90.0f * c.s - latb) / 2.0f));
  c.sn = c.s / c.cone;
  c.d = rerth * cosd(lata) * fpow(tand((c.s * lata + 90.0f) / 2.0f), c.cone) / c.cone;
  if (g.word(4) == 90000 * int(c.s)) {
    c.xpole = c.ypole = 1.0f;
  } else {
    const float rho1 = c.d / fpow(tand((c.s * lat1 + 90.0f) / 2.0f), c.cone);
    const float delta1 = centred(lon1, c.lon0);
    c.xpole = 1.0f - c.s * sind(c.cone * delta1) * rho1 / c.dx;
    c.ypole = 1.0f + cosd(c.cone * delta1) * rho1 / c.dy;
  }
  c.e = 1.0f / (2.0f * c.cone);
  c.d2 = c.d * c.d;
  c.near2 = 1e-6f * c.d2;  // closer than D / 1000 to the pole is the pole itself
  c.xmax = float(double(g.word(2)) + 1.0);
  c.ymax = float(double(g.word(3)) + 1.0);
  c.rot = flag(g.word(6), 8) == 1;
  c.finite = c.dx != 0.0f && c.dy != 0.0f && c.cone != 0.0f && std::isfinite(c.cone) &&
             std::isfinite(c.sn) && std::isfinite(c.e) && c.d != 0.0f && std::isfinite(c.d2) &&
             std::isfinite(c.xpole) && std::isfinite(c.ypole);
  return c;
}

}  // namespace

void gdswiz03(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 3) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  plane_loops(setup(g), mode, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos,
              rot_sin);
}
