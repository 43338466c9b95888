// gdswiz05.cpp: polar stereographic grids (type 5) on a sphere of radius 6371200 m, true at
// latitude 60 on the side of the pole that word 10 names. Words read: 1 to 11.
//
// The map plane is polar about the pole: a point lies at distance rho = D tan((90 - s lat)/2)
// from it, D = (1 + sin 60) R, along its own meridian measured from the orientation meridian.
// Grid coordinates are that plane shifted to the pole's grid position and divided by the signed
// grid lengths.
//
//   set-up:         rho1 = D cos lat1 / (1 + s sin lat1),
//                   xpole = 1 - s sin(lon1 - lon0) rho1 / dx,
//                   ypole = 1 + cos(lon1 - lon0) rho1 / dy, D2 = D D;
//   grid -> earth:  elon = mod(lon0 + s atan2(u, -v) + 3600, 360),
//                   elat = s asin((D2 - r2) / (D2 + r2));
//   earth -> grid:  gx = xpole + s sin(elon - lon0) rho / dx,
//                   gy = ypole - cos(elon - lon0) rho / dy.
// Every named quantity (D, rho1, xpole, ypole, D2, u, v, r2, rho and the results) is a float;
// each formula is evaluated in double and rounded once, where its result is stored, and every
// library result is rounded to float before the formula goes on with it.
//
// A block whose set-up has no finite result (zero grid lengths, a first point at the pole
// opposite the projection centre) converts no point: every point gets fill.
#include <cmath>

#include "gdswiz.hpp"
#include "numerics.hpp"
#include "transform.hpp"

namespace {

using namespace geo;

struct polar : plane {  // derived from the block once per call; the loops only read it
  float lon0;     // orientation meridian, degrees east
  float d;        // map scale distance D, metres
  float d2;       // D * D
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
    lon = dreduce360(lon0 + double(s) * datan2d(u, -double(v)));
    lat = float(s * dasind((double(d2) - r2) / (double(d2) + r2)));
    return !std::isnan(lon) && !std::isnan(lat);  // beyond float range: no earth position
  }

  bool grid(float lon, float lat, float& x, float& y) const {
    // The opposite pole has no image; NaN fails the range tests. The longitude is not reduced:
    // sine and cosine take any turn of it alike.
    if (!(std::fabs(lon) <= 360.0f && std::fabs(lat) <= 90.0f) || s * lat == -90.0f) return false;
    const float rho = float(double(d) * dtand((90.0 - double(s) * lat) / 2.0));
    const double a = double(lon) - lon0;
    x = float(xpole + double(s) * dsind(a) * rho / dx);
    y = float(ypole - double(dcosd(a)) * rho / dy);
    return true;
  }

  void rotation(float lon, float& rc, float& rs) const {
    if (!rot) {
      rc = 1.0f;
      rs = 0.0f;
      return;
    }
    const double a = double(lon) - lon0;
    rc = float(double(s) * dcosd(a));
    rs = dsind(a);
  }
};

polar setup(const griddesc& g) {
  using d = double;
  polar c{};
  static_cast<plane&>(c) = plane_of(g);
  c.lon0 = angle(g.word(7));
  const float lat1 = angle(g.word(4)), lon1 = angle(g.word(5));
  c.d = float((1.0 + dsind(60.0)) * rerth);
  const float rho1 = float(d(c.d) * dcosd(lat1) / (1.0 + d(c.s) * dsind(lat1)));
  const d a1 = d(lon1) - c.lon0;
  c.xpole = float(1.0 - d(c.s) * dsind(a1) * rho1 / c.dx);
  c.ypole = float(1.0 + d(dcosd(a1)) * rho1 / c.dy);
  c.d2 = float(d(c.d) * c.d);
  c.near2 = 1e-6 * c.d2;  // closer than D / 1000 to the pole is the pole itself
  c.xmax = float(d(g.word(2)) + 1.0);
  c.ymax = float(d(g.word(3)) + 1.0);
  c.rot = flag(g.word(6), 8) == 1;
  c.finite = c.dx != 0.0f && c.dy != 0.0f && std::isfinite(c.xpole) && std::isfinite(c.ypole);
  return c;
}

}  // namespace

void gdswiz05(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 5) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  plane_loops(setup(g), mode, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos,
              rot_sin);
}
