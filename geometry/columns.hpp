// columns.hpp: the columns of the cylindrical grids (types 0 and 1), equally spaced in longitude
// from the first point's in the scanning direction, written once for both.
//
//   dlon = sx (mod(sx (lon2 - lon1) - 1 + 3600, 360) + 1) / (nx - 1): the span from the first to
//          the last longitude in the scanning direction lies in [1, 361] (361 only when the
//          remainder rounds up to 360), so equal longitudes make a whole circle and a span under
//          1 degree one more turn;
//   elon = mod(lon1 + dlon (gx - 1) + 3600, 360);
//   gx   = 1 + sx mod(sx (elon - lon1) + 3600, 360) / dlon: the longitude is measured from lon1
//          in the scanning direction, so one a little behind lon1 lands near the far end.
// xmax = nx + 2 when the columns close the circle (nint(360 / |dlon|) = nx), otherwise nx + 1.
// Formulas run in double and round once, where stored; the remainder's result is a float.
#pragma once

#include <cmath>
#include <cstdint>

#include "numerics.hpp"

namespace geo {

struct columns {
  float sx;    // +1 columns run eastward, -1 westward
  float lon1;  // longitude of column 1, degrees
  float dlon;  // longitude step per column, signed like sx; not finite when nx is 1
  float xmax;  // largest valid gx
};

// nx columns from lon1 to lon2; scan is word 11, whose value-128 flag (1 or -1) runs them west.
inline columns columns_of(std::int64_t nx, float lon1, float lon2, std::int32_t scan) {
  columns c{};
  c.sx = flag(scan, 128) != 0 ? -1.0f : 1.0f;
  c.lon1 = lon1;
  const float span = dreduce360(double(c.sx) * (double(lon2) - lon1) - 1.0);
  c.dlon = float(c.sx * (double(span) + 1.0) / double(nx - 1));
  // In double and never converted to an integer: an infinite or undefined quotient fails to match.
  const bool closes = std::round(360.0 / std::fabs(double(c.dlon))) == double(nx);
  c.xmax = float(closes ? nx + 2 : nx + 1);
  return c;
}

inline float column_lon(const columns& c, float gx) {
  return dreduce360(c.lon1 + double(c.dlon) * (double(gx) - 1.0));
}

inline float lon_column(const columns& c, float lon) {
  const float along = dreduce360(c.sx * (double(lon) - c.lon1));
  return float(1.0 + c.sx * double(along) / c.dlon);
}

}  // namespace geo
