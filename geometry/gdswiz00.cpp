// gdswiz00.cpp: equidistant cylindrical grids (type 0), columns equally spaced in longitude and
// rows equally spaced in latitude.
//
//   grid -> earth:  elon = mod(lon1 + dlon (gx - 1) + 3600, 360),  elat = lat1 + dlat (gy - 1),
//                   the latitude held at the poles for rows beyond them;
//   earth -> grid:  gx = 1 + sx mod(sx (elon - lon1) + 3600, 360) / dlon,
//                   gy = 1 + (elat - lat1) / dlat.
// The columns are those of columns.hpp; dlat = (lat2 - lat1) / (ny - 1), so the rows run from
// the first latitude to the last whatever the y scanning flag says. Valid range
// 0 <= gx <= xmax, 0 <= gy <= ny + 1. The rotation is always the identity.
// Block words read: 1 (type), 2 nx, 3 ny, 4 lat1, 5 lon1, 7 lat2, 8 lon2, 11 (value 128: columns
// run westward).
// Every named quantity is a float; each formula is evaluated in double and rounded once, where
// its result is stored.
//
// A block with one column or one row, or equal first and last latitudes, has no usable spacing
// (infinite, undefined or zero): it converts no point, every point gets fill.
#include <cmath>
#include <cstdint>

#include "columns.hpp"
#include "gdswiz.hpp"
#include "numerics.hpp"
#include "transform.hpp"

using namespace geo;

namespace {

struct cylinder {   // derived from the block once per call; the loops only read it
  columns col;
  float lat1, dlat;
  float xmax, ymax;
  bool finite;      // the spacings are finite and not zero

  bool earth(float gx, float gy, float& lon, float& lat) const {
    lon = column_lon(col, gx);
    const float l = float(lat1 + double(dlat) * (double(gy) - 1.0));
    lat = l < -90.0f ? -90.0f : l > 90.0f ? 90.0f : l;  // rows beyond a pole stay at the pole
    return true;
  }
  bool grid(float lon, float lat, float& gx, float& gy) const {
    if (!(std::fabs(lon) <= 360.0f && std::fabs(lat) <= 90.0f)) return false;
    gx = lon_column(col, lon);
    gy = float(1.0 + (double(lat) - lat1) / dlat);
    return true;
  }
  void rotation(float, float& rc, float& rs) const { rc = 1.0f, rs = 0.0f; }
};

cylinder setup(const griddesc& g) {
  cylinder c{};
  const std::int64_t ny = g.word(3);
  c.col = columns_of(g.word(2), angle(g.word(5)), angle(g.word(8)), g.word(11));
  c.lat1 = angle(g.word(4));
  c.dlat = float((double(angle(g.word(7))) - c.lat1) / double(ny - 1));
  c.xmax = c.col.xmax;
  c.ymax = float(ny + 1);
  c.finite = std::isfinite(c.col.dlon) && c.col.dlon != 0 && std::isfinite(c.dlat) && c.dlat != 0;
  return c;
}

}  // namespace

void gdswiz00(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 0) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  plane_loops(setup(g), mode, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos,
              rot_sin);
}
