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
  float ymax;
  bool ok;          // the spacings are finite and not zero
};

cylinder setup(const griddesc& g) {
  cylinder c{};
  const std::int64_t ny = g.word(3);
  c.col = columns_of(g.word(2), angle(g.word(5)), angle(g.word(8)), g.word(11));
  c.lat1 = angle(g.word(4));
  c.dlat = float((double(angle(g.word(7))) - c.lat1) / double(ny - 1));
  c.ymax = float(ny + 1);
  c.ok = std::isfinite(c.col.dlon) && c.col.dlon != 0 && std::isfinite(c.dlat) && c.dlat != 0;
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
  const cylinder c = setup(g);
  nvalid = 0;
  if (mode == 0 || mode == 1) {
    if (!c.ok) return fill_all(npoints, fill, elon, elat);
    for (int n = 0; n < npoints; ++n) {
      if (!inside(gx[n], gy[n], c.col.xmax, c.ymax)) {
        elon[n] = elat[n] = fill;
        continue;
      }
      elon[n] = column_lon(c.col, gx[n]);
      const float lat = float(c.lat1 + double(c.dlat) * (double(gy[n]) - 1.0));
      elat[n] = lat < -90.0f ? -90.0f : lat > 90.0f ? 90.0f : lat;
      ++nvalid;
      if (rot_flag == 1) rot_cos[n] = 1.0f, rot_sin[n] = 0.0f;
    }
  } else if (mode == -1) {
    if (!c.ok) return fill_all(npoints, fill, gx, gy);
    for (int n = 0; n < npoints; ++n) {
      const float lon = elon[n], lat = elat[n];
      if (!(std::fabs(lon) <= 360.0f && std::fabs(lat) <= 90.0f)) {
        gx[n] = gy[n] = fill;
        continue;
      }
      const float x = lon_column(c.col, lon);
      const float y = float(1.0 + (double(lat) - c.lat1) / c.dlat);
      if (!inside(x, y, c.col.xmax, c.ymax)) {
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
