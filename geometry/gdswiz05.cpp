// gdswiz05.cpp: polar stereographic grids (type 5) on a sphere of radius 6371200 m, true at
// latitude 60 on the side of the pole that word 10 names. Words read: 1 to 11.
//
// The map plane is polar about the pole: a point lies at distance rho = D tan((90 - s lat)/2)
// from it, D = (1 + sin 60) R, along its own meridian measured from the orientation meridian.
// Grid coordinates are that plane shifted to the pole's grid position and divided by the signed
// grid lengths. Every quantity is a float, rounded after each operation; the library functions
// run in double on float arguments.
//
// A block whose set-up has no finite result (zero grid lengths, a first point at the pole
// opposite the projection centre) converts no point: every point gets fill.
#include <cmath>

#include "gdswiz.hpp"
#include "numerics.hpp"
#include "transform.hpp"

namespace {

using namespace geo;

struct polar {    // derived from the block once per call; the loops only read it
  float s;        // +1 about the north pole, -1 about the south pole
  float dx, dy;   // grid lengths signed by the scanning directions, metres
  float lon0;     // orientation meridian, degrees east
  float d;        // map scale distance D, metres
  float d2;       // D * D
  float near2;    // 1e-6 D^2: closer than D / 1000 to the pole is the pole itself
  float xpole, ypole;
  float xmax, ymax;  // valid grid range, from 0
  bool rot;          // word 6 asks for rotation values (flag(8) = 1)
  bool finite;       // the set-up has a finite result: the block can be converted
};

polar setup(const griddesc& g) {
  polar c{};
  c.s = flag(g.word(10), 128) != 0 ? -1.0f : 1.0f;
  const float sx = flag(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  const float sy = flag(g.word(11), 64) != 0 ? 1.0f : -1.0f;
  c.dx = float(g.word(8)) * sx;
  c.dy = float(g.word(9)) * sy;
  c.lon0 = angle(g.word(7));
  const float lat1 = angle(g.word(4)), lon1 = angle(g.word(5));
  c.d = (1.0f + sind(60.0f)) * rerth;
  const float rho1 = c.d * cosd(lat1) / (1.0f + c.s * sind(lat1));
  c.xpole = 1.0f - c.s * sind(lon1 - c.lon0) * rho1 / c.dx;
  c.ypole = 1.0f + cosd(lon1 - c.lon0) * rho1 / c.dy;
  c.d2 = c.d * c.d;
  c.near2 = 1e-6f * c.d2;
  c.xmax = float(double(g.word(2)) + 1.0);
  c.ymax = float(double(g.word(3)) + 1.0);
  c.rot = flag(g.word(6), 8) == 1;
  c.finite = c.dx != 0.0f && c.dy != 0.0f && std::isfinite(c.xpole) && std::isfinite(c.ypole);
  return c;
}

// Rotation values of a valid point of longitude lon.
inline void rotation(const polar& c, float lon, float& rc, float& rs) {
  if (!c.rot) {
    rc = 1.0f;
    rs = 0.0f;
    return;
  }
  rc = c.s * cosd(lon - c.lon0);
  rs = sind(lon - c.lon0);
}

void to_earth(const polar& c, int npoints, float fill, const float* gx, const float* gy,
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
      lon = reduce360(c.lon0 + c.s * atan2d(u, -v));
      lat = c.s * asind((c.d2 - r2) / (c.d2 + r2));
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

void to_grid(const polar& c, int npoints, float fill, float* gx, float* gy, const float* elon,
             const float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin) {
  int valid = 0;
  for (int n = 0; n < npoints; ++n) {
    const float lon = elon[n], lat = elat[n];
    // The opposite pole has no image; NaN fails the range tests. The longitude is not reduced:
    // sine and cosine take any turn of it alike.
    if (!(std::fabs(lon) <= 360.0f && std::fabs(lat) <= 90.0f) || c.s * lat == -90.0f) {
      gx[n] = gy[n] = fill;
      continue;
    }
    const float rho = c.d * tand((90.0f - c.s * lat) / 2.0f);
    const float a = lon - c.lon0;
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

void gdswiz05(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 5) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  nvalid = 0;
  if (mode != 0 && mode != 1 && mode != -1) return;
  const polar c = setup(g);
  if (!c.finite) {
    if (mode == -1) fill_all(npoints, fill, gx, gy);
    else fill_all(npoints, fill, elon, elat);
    return;
  }
  if (mode == -1) to_grid(c, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos, rot_sin);
  else to_earth(c, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos, rot_sin);
}
