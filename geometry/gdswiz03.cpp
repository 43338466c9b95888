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

struct lambert {   // derived from the block once per call; the loops only read it
  float s;         // +1 apex at the north pole, -1 at the south pole
  float dx, dy;    // grid lengths signed by the scanning directions, metres
  float lon0;      // orientation meridian, degrees east
  float cone;      // cone factor n
  float sn;        // s / n, turning map-plane angles into longitude
  float d;         // map scale distance D, metres
  float d2;        // D * D
  float near2;     // 1e-6 D^2: closer than D / 1000 to the apex is the pole itself
  float e;         // 1 / (2 n)
  float xpole, ypole;
  float xmax, ymax;  // valid grid range, from 0
  bool rot;          // word 6 asks for rotation values (flag(8) = 1)
  bool finite;       // the set-up has a finite result: the block can be converted
};

// Longitude centred on the orientation meridian, in [-180, 180).
inline float centred(float lon, float lon0) { return reduce360(lon - lon0 + 180.0f) - 180.0f; }

lambert setup(const griddesc& g) {
  lambert c{};
  c.s = flag(g.word(10), 128) != 0 ? -1.0f : 1.0f;
  const float sx = flag(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  const float sy = flag(g.word(11), 64) != 0 ? 1.0f : -1.0f;
  c.dx = float(g.word(8)) * sx;
  c.dy = float(g.word(9)) * sy;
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
  c.near2 = 1e-6f * c.d2;
  c.xmax = float(double(g.word(2)) + 1.0);
  c.ymax = float(double(g.word(3)) + 1.0);
  c.rot = flag(g.word(6), 8) == 1;
  c.finite = c.dx != 0.0f && c.dy != 0.0f && c.cone != 0.0f && std::isfinite(c.cone) &&
             std::isfinite(c.sn) && std::isfinite(c.e) && c.d != 0.0f && std::isfinite(c.d2) &&
             std::isfinite(c.xpole) && std::isfinite(c.ypole);
  return c;
}

// Rotation values of a valid point of longitude lon.
inline void rotation(const lambert& c, float lon, float& rc, float& rs) {
  if (!c.rot) {
    rc = 1.0f;
    rs = 0.0f;
    return;
  }
  const float a = c.cone * centred(lon, c.lon0);
  rc = c.s * cosd(a);
  rs = sind(a);
}

void to_earth(const lambert& c, int npoints, float fill, const float* gx, const float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  int valid = 0;
  for (int n = 0; n < npoints; ++n) {
    if (!inside(gx[n], gy[n], c.xmax, c.ymax)) {
      elon[n] = elat[n] = fill;
      continue;
    }
    const float u = (gx[n] - c.xpole) * c.dx;
    const float v = (gy[n] - c.ypole) * c.dy;
    const float r2 = u * u + v * v;
    float lon, lat;
    if (r2 < c.near2) {
      lon = 0.0f;
      lat = 90.0f * c.s;
    } else {
      lon = reduce360(c.lon0 + c.sn * atan2d(u, -v));
      lat = c.s * (float(std::atan(double(fpow(c.d2 / r2, c.e)))) * dpr2 - 90.0f);
      if (std::isnan(lon) || std::isnan(lat)) {  // beyond float range: no earth position
        elon[n] = elat[n] = fill;
        continue;
      }
    }
    elon[n] = lon;
    elat[n] = lat;
    ++valid;
    if (rot_flag == 1) rotation(c, lon, rot_cos[n], rot_sin[n]);
  }
  nvalid = valid;
}

void to_grid(const lambert& c, int npoints, float fill, float* gx, float* gy, const float* elon,
             const float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin) {
  int valid = 0;
  for (int n = 0; n < npoints; ++n) {
    const float lon = elon[n], lat = elat[n];
    // The pole opposite the apex has no image; NaN fails the range tests.
    if (!(std::fabs(lon) <= 360.0f && std::fabs(lat) <= 90.0f) || c.s * lat == -90.0f) {
      gx[n] = gy[n] = fill;
      continue;
    }
    const float rho = c.d * fpow(tand((90.0f - c.s * lat) / 2.0f), c.cone);
    const float a = c.cone * centred(lon, c.lon0);
    const float x = c.xpole + c.s * sind(a) * rho / c.dx;
    const float y = c.ypole - cosd(a) * rho / c.dy;
    if (!inside(x, y, c.xmax, c.ymax)) {
      gx[n] = gy[n] = fill;
      continue;
    }
    gx[n] = x;
    gy[n] = y;
    ++valid;
    if (rot_flag == 1) rotation(c, lon, rot_cos[n], rot_sin[n]);
  }
  nvalid = valid;
}

}  // namespace

void gdswiz03(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 3) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  nvalid = 0;
  if (mode != 0 && mode != 1 && mode != -1) return;
  const lambert c = setup(g);
  if (!c.finite) {
    if (mode == -1) fill_all(npoints, fill, gx, gy);
    else fill_all(npoints, fill, elon, elat);
    return;
  }
  if (mode == -1) to_grid(c, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos, rot_sin);
  else to_earth(c, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos, rot_sin);
}
