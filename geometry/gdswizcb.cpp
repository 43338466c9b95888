// gdswizcb.cpp: staggered rotated latitude-longitude grids given by their rotation centre
// (type 203): every other point of a rotated frame of 2 m - 1 columns and ny rows, addressed
// along the frame's diagonals as for type 201.
//
// The centre (latc, lonc) is read from the block and used as it stands (not rounded); the
// spacings follow from the first point and that centre alone (rotated.hpp, `place`):
// dlat = latr1 / -((ny - 1) div 2), dlon = lonr1 / -(m - 1), where (lonr1, latr1) is the first
// point's rotated position. The sign of dlat thus follows from the side of the centre the first
// point lies on, and the y scanning flag plays no part. Grid point (gx, gy) is frame point
// x = (gx - s) + gy, y = p + (gy - (gx - s)), p the stagger phase and s = (ny + 1) div 2 when
// p = 0, otherwise ny div 2; the valid range applies to the frame point, 0 <= x <= xmax,
// 0 <= y <= ny + 1, so that a row's last point at x = 2 m is still inside. In grid -> earth the
// side of the centre meridian is chosen by the frame column and the x scanning sign, in
// earth -> grid by the longitude: a block whose scanning flag disagrees with the side of its
// first point mirrors grid -> earth about the centre meridian.
// Block words read: 1 (type), 2 m, 3 ny, 4 lat1, 5 lon1, 6 (value 8: real rotation values),
// 7 latc, 8 lonc, 11 (value 128: x scanning sign; value 256: stagger phase).
#include <cstdint>

#include "gdswiz.hpp"
#include "rotated.hpp"
#include "transform.hpp"

void gdswizcb(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 203) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  const std::int64_t nx = 2 * std::int64_t(g.word(2)) - 1, ny = g.word(3);
  const geo::frame f = geo::centre_frame(g, nx, ny);
  geo::convert(f, geo::stagger_of(g, ny), mode, npoints, fill, gx, gy, elon, elat, nvalid,
               rot_flag, rot_cos, rot_sin);
}
