// rotated.cpp: the set-up of the rotated frame shared by the grid types 201, 202 and 203: the
// centre found from nominal spacings and rounded to whole degrees, and the spacings fixed anew
// from the first point so that frame point (1, 1) is that point whatever the nominal spacings.
#include "rotated.hpp"

#include <cmath>
#include <cstdint>

namespace geo {

frame nominal_frame(const griddesc& g, std::int64_t nx, std::int64_t ny) {
  frame f{};
  const float lat1 = angle(g.word(4)), lon1 = angle(g.word(5));
  f.rot = flag(g.word(6), 8) == 1;
  f.sx = flag(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  const float sy = flag(g.word(11), 64) != 0 ? 1.0f : -1.0f;
  const float dlon0 = f.sx * angle(g.word(9)), dlat0 = sy * angle(g.word(10));
  // Nominal rotated position of the first point: the quotient is whole before it is a float.
  const float lonn = float(-((nx - 1) / 2)) * dlon0, latn = float(-((ny - 1) / 2)) * dlat0;
  const float sinlat1 = sind(lat1), coslat1 = cosd(lat1);
  const float sinlonn = sind(lonn), coslonn = cosd(lonn);
  const float sinlatn = sind(latn), coslatn = cosd(latn);
  // The centre that puts the first point at (lonn, latn), before rounding.
  const float t = coslatn * sinlonn;
  const float d = 1.0f - t * t;
  const float sinc = (sinlat1 * coslatn * coslonn - fsqrt(d - sinlat1 * sinlat1) * sinlatn) / d;
  const float cosc = fsqrt(1.0f - sinc * sinc);
  const float lonc = lon1 + f.sx * acosd((cosc * coslatn * coslonn - sinc * sinlatn) / coslat1);
  // The centre on whole degrees; the spacings then follow from the first point.
  const float latc = nint(asind(sinc));
  f.sinc = sind(latc);
  f.cosc = fsqrt(1.0f - f.sinc * f.sinc);
  f.lonc = nint(lonc);
  place(f, lat1, lon1, nx, ny);
  return f;
}

void place(frame& f, float lat1, float lon1, std::int64_t nx, std::int64_t ny) {
  const float hf = reduce360(lon1 - f.lonc + 180.0f) - 180.0f >= 0.0f ? 1.0f : -1.0f;
  const float sinlat1 = sind(lat1), coslat1 = cosd(lat1);
  const float cosd1 = cosd(lon1 - f.lonc);
  const float sinr1 = f.cosc * sinlat1 - f.sinc * coslat1 * cosd1;
  const float cosr1 = fsqrt(1.0f - sinr1 * sinr1);
  const float coslonr1 = (f.cosc * coslat1 * cosd1 + f.sinc * sinlat1) / cosr1;
  const float latr1 = asind(sinr1), lonr1 = hf * acosd(coslonr1);
  f.dlat = latr1 / float(-((ny - 1) / 2));
  f.dlon = lonr1 / float(-((nx - 1) / 2));
  f.cx = float((nx + 1) / 2);
  f.cy = float((ny + 1) / 2);
  // nint stays a float, so an infinite or undefined quotient simply fails to match.
  const bool closes = double(nint(360.0f / std::fabs(f.dlon))) == double(nx);
  f.xmax = float(closes ? nx + 2 : nx + 1);
  f.ymax = float(ny + 1);
  f.coslonc = cosd(f.lonc);
  f.ok = std::isfinite(f.sinc) && std::isfinite(f.cosc) && std::isfinite(f.lonc) &&
         std::isfinite(f.dlon) && f.dlon != 0 && std::isfinite(f.dlat) && f.dlat != 0;
}

stagger stagger_of(const griddesc& g, std::int64_t ny) {
  const int p = flag(g.word(11), 256);
  return {float(p), float(p == 0 ? (ny + 1) / 2 : ny / 2)};
}

}  // namespace geo
