// gdswiz03.cpp: Lambert conformal conic grids (type 3) on a sphere of radius 6371200 m, secant
// at the standard latitudes of words 12 and 13 (tangent when they are equal), apex at the pole
// that word 10 names. Words read: 1 to 13.
//
// The map plane is polar: a point at distance rho = D tan((90 - s lat)/2)^n from the apex and
// at angle n delta from the orientation meridian, delta its longitude centred on that meridian,
// so the seam of the cone lies on the opposite meridian. Grid coordinates are that plane
// shifted to the apex's grid position and divided by the signed grid lengths.
//
//   set-up:         n = ln(cos lata / cos latb) / ln(tan((90 s - lata)/2) / tan((90 s - latb)/2))
//                   (sin(s lata) when the words are equal), D = R cos lata tan((s lata + 90)/2)^n
//                   / n, rho1 = D / tan((s lat1 + 90)/2)^n, delta1 = delta(lon1),
//                   xpole = 1 - s sin(n delta1) rho1 / dx, ypole = 1 + cos(n delta1) rho1 / dy,
//                   e = 1 / (2 n), D2 = D D;
//   grid -> earth:  elon = mod(lon0 + (s / n) atan2(u, -v) + 3600, 360),
//                   elat = s (2 atan((D2 / r2)^e) - 90);
//   earth -> grid:  gx = xpole + s sin(n delta) rho / dx, gy = ypole - cos(n delta) rho / dy.
// Every named quantity (n, D, rho1, delta1, xpole, ypole, e, D2, u, v, r2, rho, delta and the
// results) is a float; each formula is evaluated in double and rounded once, where its result is
// stored, and every library result is rounded to float before the formula goes on with it.
//
// A block whose set-up has no finite result (zero grid lengths, a cone factor of zero or not a
// number, a first point at the pole opposite the apex) converts no point: every point gets fill.
#include <cmath>

#include "gdswiz.hpp"
#include "numerics.hpp"
#include "transform.hpp"

namespace {

using namespace geo;

// Longitude centred on the orientation meridian, in [-180, 180): the remainder is a float, the
// difference rounded once more where it is stored.
inline float centred(float lon, float lon0) {
  return float(double(dreduce360(double(lon) - lon0 + 180.0)) - 180.0);
}

struct lambert : plane {  // derived from the block once per call; the loops only read it
  float lon0;      // orientation meridian, degrees east
  float cone;      // cone factor n
  double sn;       // s / n, turning map-plane angles into longitude, part of the elon formula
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
    lon = dreduce360(lon0 + sn * datan2d(u, -double(v)));
    lat = float(s * (2.0 * datand(dpow(double(d2) / r2, e)) - 90.0));
    return !std::isnan(lon) && !std::isnan(lat);  // beyond float range: no earth position
  }

  bool grid(float lon, float lat, float& x, float& y) const {
    // The pole opposite the apex has no image; NaN fails the range tests.
    if (!(std::fabs(lon) <= 360.0f && std::fabs(lat) <= 90.0f) || s * lat == -90.0f) return false;
    const float rho = float(double(d) * dpow(dtand((90.0 - double(s) * lat) / 2.0), cone));
    const float delta = centred(lon, lon0);
    x = float(xpole + double(s) * dsind(double(cone) * delta) * rho / dx);
    y = float(ypole - double(dcosd(double(cone) * delta)) * rho / dy);
    return true;
  }

  void rotation(float lon, float& rc, float& rs) const {
    if (!rot) {
      rc = 1.0f;
      rs = 0.0f;
      return;
    }
    const float delta = centred(lon, lon0);
    rc = float(double(s) * dcosd(double(cone) * delta));
    rs = dsind(double(cone) * delta);
  }
};

lambert setup(const griddesc& g) {
  using d = double;
  lambert c{};
  static_cast<plane&>(c) = plane_of(g);
  c.lon0 = angle(g.word(7));
  const float lat1 = angle(g.word(4)), lon1 = angle(g.word(5));
  const float lata = angle(g.word(12)), latb = angle(g.word(13));
  if (g.word(12) == g.word(13)) {
    c.cone = dsind(d(c.s) * lata);
  } else {
    const float ratio_cos = dlog(d(dcosd(lata)) / dcosd(latb));
    const float ratio_tan =
        dlog(d(dtand((90.0 * c.s - lata) / 2.0)) / dtand((90.0 * c.s - latb) / 2.0));
    c.cone = float(d(ratio_cos) / ratio_tan);
  }
  c.sn = d(c.s) / c.cone;
  c.d = float(d(rerth) * dcosd(lata) * dpow(dtand((d(c.s) * lata + 90.0) / 2.0), c.cone) /
              c.cone);
  if (g.word(4) == 90000 * int(c.s)) {
    c.xpole = c.ypole = 1.0f;
  } else {
    const float rho1 = float(d(c.d) / dpow(dtand((d(c.s) * lat1 + 90.0) / 2.0), c.cone));
    const float delta1 = centred(lon1, c.lon0);
    c.xpole = float(1.0 - d(c.s) * dsind(d(c.cone) * delta1) * rho1 / c.dx);
    c.ypole = float(1.0 + d(dcosd(d(c.cone) * delta1)) * rho1 / c.dy);
  }
  c.e = float(1.0 / (2.0 * c.cone));
  c.d2 = float(d(c.d) * c.d);
  c.near2 = 1e-6 * c.d2;  // closer than D / 1000 to the pole is the pole itself
  c.xmax = float(d(g.word(2)) + 1.0);
  c.ymax = float(d(g.word(3)) + 1.0);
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

void gdswiz03_plane(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
                    float* elon, float* elat, int& nvalid) {
  nvalid = 0;
  if (mode != 1 && mode != -1) return;
  const lambert c = setup(g);
  const bool usable = g.word(1) == 3 && c.finite;
  int valid = 0;
  for (int n = 0; n < npoints; ++n) {
    if (mode == 1) {
      float lon, lat;
      if (!usable || !std::isfinite(gx[n]) || !std::isfinite(gy[n]) ||
          !c.earth(gx[n], gy[n], lon, lat)) {
        elon[n] = elat[n] = fill;
        continue;
      }
      elon[n] = lon;
      elat[n] = lat;
    } else {
      float x, y;
      if (!usable || !c.grid(elon[n], elat[n], x, y) || !std::isfinite(x) || !std::isfinite(y)) {
        gx[n] = gy[n] = fill;
        continue;
      }
      gx[n] = x;
      gy[n] = y;
    }
    ++valid;
  }
  nvalid = valid;
}
