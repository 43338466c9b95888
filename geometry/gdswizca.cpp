// gdswizca.cpp: rotated latitude-longitude grids (type 202): columns equally spaced in rotated
// longitude and rows in rotated latitude, the grid coordinates being the rotated frame's own.
//
// The frame (rotated.hpp): its centre is the point that puts the first grid point at rotated
// position (-((nx - 1) div 2) dlon0, -((ny - 1) div 2) dlat0) with the nominal spacings dlon0,
// dlat0, rounded to whole degrees; the spacings are then derived anew from the first point, so
// that grid point (1, 1) stays at its earth position. Frame point (cx, cy) = ((nx + 1) div 2,
// (ny + 1) div 2) is the centre. Valid range 0 <= gx <= xmax (nx + 2 when the columns close the
// rotated circle, otherwise nx + 1), 0 <= gy <= ny + 1.
// Block words read: 1 (type), 4 lat1, 5 lon1, 6 (value 8: real rotation values), 7 nx, 8 ny,
// 9 dlon0, 10 dlat0, 11 (value 128: columns toward negative rotated longitude; value 64: rows
// toward positive rotated latitude).
#include <cstdint>

#include "gdswiz.hpp"
#include "rotated.hpp"
#include "transform.hpp"

void gdswizca(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
              float* rot_sin) {
  if (g.word(1) != 202) {
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  const geo::frame f = geo::nominal_frame(g, g.word(7), g.word(8));
  geo::convert(f, geo::direct{}, mode, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag,
               rot_cos, rot_sin);
}
