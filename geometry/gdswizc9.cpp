// gdswizc9.cpp: staggered rotated latitude-longitude grids (type 201): every other point of a
// rotated frame of 2 m - 1 columns and ny rows, in a checkerboard, addressed along the frame's
// diagonals.
//
// The frame is that of type 202 (rotated.hpp) with nx = 2 m - 1: its centre is found from the
// first point and the nominal spacings and rounded to whole degrees, the spacings then derived
// from the first point. Grid point (gx, gy) is frame point x = (gx - s) + gy,
// y = p + (gy - (gx - s)), and back gx = (x - (y - p)) / 2 + s, gy = ((y - p) + x) / 2, where p
// is the stagger phase and s = (ny + 1) div 2 when p = 0, otherwise ny div 2; the stored points
// are those whose x + y has the parity of p. The valid range applies to the frame point:
// 0 <= x <= xmax (2 m + 1 when the columns close the rotated circle, otherwise 2 m),
// 0 <= y <= ny + 1; the grid coordinates themselves are not range-tested.
// Block words read: 1 (type), 4 lat1, 5 lon1, 6 (value 8: real rotation values), 7 m, 8 ny,
// 9 dlon0, 10 dlat0, 11 (value 128: columns toward negative rotated longitude; value 64: rows
// toward positive rotated latitude; value 256: stagger phase).
#include <cstdint>

#include "gdswiz.hpp"
#include "rotated.hpp"
#include "transform.hpp"

void gdswizc9(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 201) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  const std::int64_t nx = 2 * std::int64_t(g.word(7)) - 1, ny = g.word(8);
  const geo::frame f = geo::nominal_frame(g, nx, ny);
  geo::convert(f, geo::stagger_of(g, ny), mode, npoints, fill, gx, gy, elon, elat, nvalid,
               rot_flag, rot_cos, rot_sin);
}
