// gdswiz01.cpp: Mercator grids (type 1) on a sphere of radius 6371200 m, columns equally spaced
// in longitude and rows equally spaced in the Mercator ordinate ln(tan((lat + 90) / 2)).
//
//   grid -> earth:  elon = mod(lon1 + dlon (gx - 1) + 3600, 360),
//                   elat = 2 atan(exp(dpsi (gy - yeq))) - 90;
//   earth -> grid:  gx = 1 + sx mod(sx (elon - lon1) + 3600, 360) / dlon,
//                   gy = yeq + ln(tan((elat + 90) / 2)) / dpsi, the poles excluded.
// dlon = sx (mod(sx (lon2 - lon1) - 1 + 3600, 360) + 1) / (nx - 1) as for type 0;
// dpsi = sy dy / (R cos latt), the ordinate step of one row in radians, its sign that of the
// row direction; yeq = 1 - ln(tan((lat1 + 90) / 2)) / dpsi, the grid row of the equator.
// Valid range 0 <= gx <= xmax, 0 <= gy <= ny + 1, xmax = nx + 2 when the columns close the
// circle (nint(360 / |dlon|) = nx), otherwise nx + 1. The rotation is always the identity.
// Block words read: 1 (type), 2 nx, 3 ny, 4 lat1, 5 lon1, 8 lon2, 9 latt (true scale), 11 (value
// 128: columns run westward; value 64: rows run northward), 13 dy in metres at latt.
//
// Every named quantity is a float; each formula is evaluated in double and rounded once, where
// its result is stored; every library result is a float.
//
// A block with one column, a zero dy or a first point at the south pole has no usable column
// step, row step or equator row (infinite, undefined or zero): it converts no point, every point
// gets fill.
#include <cmath>
#include <cstdint>

#include "gdswiz.hpp"
#include "numerics.hpp"
#include "transform.hpp"

using namespace geo;

namespace {

struct mercator {   // derived from the block once per call; the loops only read it
  float sx;         // +1 columns run eastward, -1 westward
  float lon1;
  float dlon, dpsi, yeq;
  float xmax, ymax;
  bool ok;          // the steps are finite and not zero, the equator row finite
};

mercator setup(const griddesc& g) {
  using d = double;
  mercator c{};
  const std::int64_t nx = g.word(2), ny = g.word(3);
  const float lat1 = angle(g.word(4));
  c.lon1 = angle(g.word(5));
  const float lon2 = angle(g.word(8)), latt = angle(g.word(9));
  c.sx = flag(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  const float sy = flag(g.word(11), 64) != 0 ? 1.0f : -1.0f;
  const float dy = float(g.word(13));
  const float span = dreduce360(d(c.sx) * (d(lon2) - c.lon1) - 1.0);
  c.dlon = float(c.sx * (d(span) + 1.0) / d(nx - 1));
  const float coslatt = dcosd(latt);
  c.dpsi = float(d(sy) * dy / (d(rerth) * coslatt));
  c.yeq = float(1.0 - d(flog(dtand((d(lat1) + 90.0) / 2.0))) / c.dpsi);
  // In double and never converted to an integer: an infinite or undefined quotient fails to match.
  c.xmax = float(std::round(360.0 / std::fabs(d(c.dlon))) == d(nx) ? nx + 2 : nx + 1);
  c.ymax = float(ny + 1);
  c.ok = std::isfinite(c.dlon) && c.dlon != 0 && std::isfinite(c.dpsi) && c.dpsi != 0 &&
         std::isfinite(c.yeq);
  return c;
}

// Written as a positive test so that an undefined coordinate falls outside.
bool inside(const mercator& c, float x, float y) {
  return x >= 0 && x <= c.xmax && y >= 0 && y <= c.ymax;
}

}  // namespace

void gdswiz01(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 1) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  const mercator c = setup(g);
  nvalid = 0;
  if (mode == 0 || mode == 1) {
    for (int n = 0; n < npoints; ++n) {
      if (!c.ok || !inside(c, gx[n], gy[n])) {
        elon[n] = elat[n] = fill;
        continue;
      }
      elon[n] = dreduce360(c.lon1 + double(c.dlon) * (double(gx[n]) - 1.0));
      const float e = dexp(double(c.dpsi) * (double(gy[n]) - c.yeq));
      elat[n] = float(2.0 * datand(e) - 90.0);
      ++nvalid;
      if (rot_flag == 1) rot_cos[n] = 1.0f, rot_sin[n] = 0.0f;
    }
  } else if (mode == -1) {
    for (int n = 0; n < npoints; ++n) {
      const float lon = elon[n], lat = elat[n];
      // Strictly inside the poles: they have no image on this projection.
      if (!c.ok || !(std::fabs(lon) <= 360.0f && std::fabs(lat) < 90.0f)) {
        gx[n] = gy[n] = fill;
        continue;
      }
      const float along = dreduce360(c.sx * (double(lon) - c.lon1));
      const float x = float(1.0 + c.sx * double(along) / c.dlon);
      const float t = dtand((double(lat) + 90.0) / 2.0);
      const float y = float(c.yeq + double(flog(t)) / c.dpsi);
      if (!inside(c, x, y)) {
        gx[n] = gy[n] = fill;
        continue;
      }
      gx[n] = x;
      gy[n] = y;
      ++nvalid;
      if (rot_flag == 1) rot_cos[n] = 1.0f, rot_sin[n] = 0.0f;
    }
  }
}
