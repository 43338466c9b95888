// rotated.cpp: the set-up of the rotated frame shared by the grid types 201, 202 and 203: the
// centre found from nominal spacings and rounded to whole degrees (201, 202) or read from the
// block (203), and the spacings fixed anew from the first point so that frame point (1, 1) is
// that point whatever the nominal spacings.
#include "rotated.hpp"

#include <cmath>
#include <cstdint>

namespace geo {

frame nominal_frame(const griddesc& g, std::int64_t nx, std::int64_t ny) {
  using d = double;
  frame f{};
  const float lat1 = angle(g.word(4)), lon1 = angle(g.word(5));
  f.rot = flag(g.word(6), 8) == 1;
  f.sx = flag(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  const float sy = flag(g.word(11), 64) != 0 ? 1.0f : -1.0f;
  const float dlon0 = f.sx * angle(g.word(9)), dlat0 = sy * angle(g.word(10));
  // Nominal rotated position of the first point: the quotient is whole before it is a float.
  const float lonn = float(d(-((nx - 1) / 2)) * dlon0), latn = float(d(-((ny - 1) / 2)) * dlat0);
  const float sinlat1 = dsind(lat1), coslat1 = dcosd(lat1);
  const float sinlonn = dsind(lonn), coslonn = dcosd(lonn);
  const float sinlatn = dsind(latn), coslatn = dcosd(latn);
  // The centre that puts the first point at (lonn, latn), before rounding.
  const float dd = float(1.0 - (d(coslatn) * sinlonn) * (d(coslatn) * sinlonn));
  const float root = dsqrt(d(dd) - d(sinlat1) * sinlat1);
  const float sinc = float((d(sinlat1) * coslatn * coslonn - d(root) * sinlatn) / dd);
  const float cosc = dsqrt(1.0 - d(sinc) * sinc);
  const float lonc =
      float(lon1 + f.sx * dacosd((d(cosc) * coslatn * coslonn - d(sinc) * sinlatn) / coslat1));
  // The centre on whole degrees; the spacings then follow from the first point.
  const float latc = nint(float(dasind(sinc)));
  f.sinc = dsind(latc);
  f.cosc = dsqrt(1.0 - d(f.sinc) * f.sinc);
  f.lonc = nint(lonc);
  place(f, lat1, lon1, nx, ny);
  return f;
}

frame centre_frame(const griddesc& g, std::int64_t nx, std::int64_t ny) {
  frame f{};
  f.rot = flag(g.word(6), 8) == 1;
  f.sx = flag(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  const float latc = angle(g.word(7));
  f.sinc = dsind(latc);
  f.cosc = dcosd(latc);  // the cosine itself, not a root of 1 - sin^2
  f.lonc = angle(g.word(8));
  place(f, angle(g.word(4)), angle(g.word(5)), nx, ny);
  return f;
}

void place(frame& f, float lat1, float lon1, std::int64_t nx, std::int64_t ny) {
  using d = double;
  const float hf = dreduce360(d(lon1) - f.lonc + 180.0) - 180.0 >= 0 ? 1.0f : -1.0f;
  const float sinlat1 = dsind(lat1), coslat1 = dcosd(lat1);
  const float cosd1 = dcosd(d(lon1) - f.lonc);
  const float sinr1 = float(d(f.cosc) * sinlat1 - d(f.sinc) * coslat1 * cosd1);
  const float cosr1 = dsqrt(1.0 - d(sinr1) * sinr1);
  const float coslonr1 = float((d(f.cosc) * coslat1 * cosd1 + d(f.sinc) * sinlat1) / cosr1);
  const float latr1 = float(dasind(sinr1)), lonr1 = float(hf * dacosd(coslonr1));
  f.dlat = float(latr1 / d(-((ny - 1) / 2)));
  f.dlon = float(lonr1 / d(-((nx - 1) / 2)));
  f.cx = float((nx + 1) / 2);
  f.cy = float((ny + 1) / 2);
  // In double and never converted to an integer: an infinite or undefined quotient fails to match.
  const bool closes = std::round(360.0 / std::fabs(d(f.dlon))) == d(nx);
  f.xmax = float(closes ? nx + 2 : nx + 1);
  f.ymax = float(ny + 1);
  f.coslonc = dcosd(f.lonc);
  f.ok = std::isfinite(f.sinc) && std::isfinite(f.cosc) && std::isfinite(f.lonc) &&
         std::isfinite(f.dlon) && f.dlon != 0 && std::isfinite(f.dlat) && f.dlat != 0;
}

stagger stagger_of(const griddesc& g, std::int64_t ny) {
  const int p = flag(g.word(11), 256);
  return {float(p), float(p == 0 ? (ny + 1) / 2 : ny / 2)};
}

}  // namespace geo
