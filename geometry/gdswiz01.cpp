// gdswiz01.cpp: Mercator grids (type 1) on a sphere of radius 6371200 m, columns equally spaced
// in longitude and rows equally spaced in the Mercator ordinate ln(tan((lat + 90) / 2)).
//
//   grid -> earth:  elon = mod(lon1 + dlon (gx - 1) + 3600, 360),
//                   elat = 2 atan(exp(dpsi (gy - yeq))) - 90;
//   earth -> grid:  gx = 1 + sx mod(sx (elon - lon1) + 3600, 360) / dlon,
//                   gy = yeq + ln(tan((elat + 90) / 2)) / dpsi, the poles excluded.
// The columns are those of columns.hpp; dpsi = sy dy / (R cos latt), the ordinate step of one row
// in radians, its sign that of the row direction; yeq = 1 - ln(tan((lat1 + 90) / 2)) / dpsi, the
// grid row of the equator. Valid range 0 <= gx <= xmax, 0 <= gy <= ny + 1. The rotation is always
// the identity.
// Block words read: 1 (type), 2 nx, 3 ny, 4 lat1, 5 lon1, 8 lon2, 9 latt (true scale), 11 (value
// 128: columns run westward; value 64: rows run northward), 13 dy in metres at latt.
// Every named quantity is a float; each formula is evaluated in double and rounded once, where
// its result is stored; every library result is a float.
//
// A block with one column, a zero dy or a first point at a pole has no usable column step, row
// step or equator row (infinite, undefined or zero): it converts no point, every point gets fill.
#include <cmath>
#include <cstdint>

#include "columns.hpp"
#include "gdswiz.hpp"
#include "numerics.hpp"
#include "transform.hpp"

using namespace geo;

namespace {

struct mercator {   // derived from the block once per call; the loops only read it
  columns col;
  float dpsi, yeq;
  float xmax, ymax;
  bool finite;      // the steps are finite and not zero, the equator row finite

  bool earth(float gx, float gy, float& lon, float& lat) const {
    lon = column_lon(col, gx);
    const float e = dexp(double(dpsi) * (double(gy) - yeq));
    lat = float(2.0 * datand(e) - 90.0);
    return true;
  }
  bool grid(float lon, float lat, float& gx, float& gy) const {
    // Strictly inside the poles: they have no image on this projection.
    if (!(std::fabs(lon) <= 360.0f && std::fabs(lat) < 90.0f)) return false;
    gx = lon_column(col, lon);
    const float t = dtand((double(lat) + 90.0) / 2.0);
    gy = float(yeq + double(dlog(t)) / dpsi);
    return true;
  }
  void rotation(float, float& rc, float& rs) const { rc = 1.0f, rs = 0.0f; }
};

mercator setup(const griddesc& g) {
  using d = double;
  mercator c{};
  c.col = columns_of(g.word(2), angle(g.word(5)), angle(g.word(8)), g.word(11));
  const float lat1 = angle(g.word(4)), latt = angle(g.word(9));
  const float sy = flag(g.word(11), 64) != 0 ? 1.0f : -1.0f;
  const float dy = float(g.word(13));
  const float coslatt = dcosd(latt);
  c.dpsi = float(d(sy) * dy / (d(rerth) * coslatt));
  c.yeq = float(1.0 - d(dlog(dtand((d(lat1) + 90.0) / 2.0))) / c.dpsi);
  c.xmax = c.col.xmax;
  c.ymax = float(d(g.word(3)) + 1.0);
  c.finite = std::isfinite(c.col.dlon) && c.col.dlon != 0 && std::isfinite(c.dpsi) &&
             c.dpsi != 0 && std::isfinite(c.yeq);
  return c;
}

}  // namespace

void gdswiz01(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 1) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  plane_loops(setup(g), mode, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos,
              rot_sin);
}
