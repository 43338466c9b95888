// gdswiz00.cpp: equidistant cylindrical grids (type 0), columns equally spaced in longitude and
// rows equally spaced in latitude.
//
//   grid -> earth:  elon = mod(lon1 + dlon (gx - 1) + 3600, 360),  elat = lat1 + dlat (gy - 1),
//                   the latitude held at the poles for rows beyond them;
//   earth -> grid:  gx = 1 + sx mod(sx (elon - lon1) + 3600, 360) / dlon,
//                   gy = 1 + (elat - lat1) / dlat.
// dlon = sx (mod(sx (lon2 - lon1) - 1 + 3600, 360) + 1) / (nx - 1): the span in the scanning
// direction lies in [1, 361), so equal first and last longitudes make a whole circle.
// dlat = (lat2 - lat1) / (ny - 1): the rows run from the first latitude to the last.
// Valid range 0 <= gx <= xmax, 0 <= gy <= ny + 1, xmax = nx + 2 when the columns close the
// circle (nint(360 / |dlon|) = nx), otherwise nx + 1. The rotation is always the identity.
// Block words read: 1 (type), 2 nx, 3 ny, 4 lat1, 5 lon1, 7 lat2, 8 lon2, 11 (value 128: columns
// run westward).
//
// Every named quantity is a float; each formula is evaluated in double and rounded once, where
// its result is stored; the remainder's result is a float like every library result.
//
// A block with one column or one row, or equal first and last latitudes, has no usable spacing
// (infinite, undefined or zero): it converts no point, every point gets fill.
#include <cmath>
#include <cstdint>

#include "gdswiz.hpp"
#include "numerics.hpp"
#include "transform.hpp"

using namespace geo;

namespace {

struct cylinder {   // derived from the block once per call; the loops only read it
  float sx;         // +1 columns run eastward, -1 westward
  float lat1, lon1;
  float dlon, dlat;
  float xmax, ymax;
  bool ok;          // the spacings are finite and not zero
};

cylinder setup(const griddesc& g) {
  using d = double;
  cylinder c{};
  const std::int64_t nx = g.word(2), ny = g.word(3);
  c.lat1 = angle(g.word(4));
  c.lon1 = angle(g.word(5));
  const float lat2 = angle(g.word(7)), lon2 = angle(g.word(8));
  c.sx = flag(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  const float span = dreduce360(d(c.sx) * (d(lon2) - c.lon1) - 1.0);
  c.dlon = float(c.sx * (d(span) + 1.0) / d(nx - 1));
  c.dlat = float((d(lat2) - c.lat1) / d(ny - 1));
  // In double and never converted to an integer: an infinite or undefined quotient fails to match.
  c.xmax = float(std::round(360.0 / std::fabs(d(c.dlon))) == d(nx) ? nx + 2 : nx + 1);
  c.ymax = float(ny + 1);
  c.ok = std::isfinite(c.dlon) && c.dlon != 0 && std::isfinite(c.dlat) && c.dlat != 0;
  return c;
}

// Written as a positive test so that an undefined coordinate falls outside.
bool inside(const cylinder& c, float x, float y) {
  return x >= 0 && x <= c.xmax && y >= 0 && y <= c.ymax;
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
    for (int n = 0; n < npoints; ++n) {
      if (!c.ok || !inside(c, gx[n], gy[n])) {
        elon[n] = elat[n] = fill;
        continue;
      }
      elon[n] = dreduce360(c.lon1 + double(c.dlon) * (double(gx[n]) - 1.0));
      float lat = float(c.lat1 + double(c.dlat) * (double(gy[n]) - 1.0));
      if (lat < -90.0f) lat = -90.0f;
      if (lat > 90.0f) lat = 90.0f;
      elat[n] = lat;
      ++nvalid;
      if (rot_flag == 1) rot_cos[n] = 1.0f, rot_sin[n] = 0.0f;
    }
  } else if (mode == -1) {
    for (int n = 0; n < npoints; ++n) {
      const float lon = elon[n], lat = elat[n];
      if (!c.ok || !(std::fabs(lon) <= 360.0f && std::fabs(lat) <= 90.0f)) {
        gx[n] = gy[n] = fill;
        continue;
      }
      const float along = dreduce360(c.sx * (double(lon) - c.lon1));
      const float x = float(1.0 + c.sx * double(along) / c.dlon);
      const float y = float(1.0 + (double(lat) - c.lat1) / c.dlat);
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
