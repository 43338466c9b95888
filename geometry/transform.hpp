// transform.hpp: what the transforms share.
#pragma once

#include "griddesc.hpp"
#include "numerics.hpp"

// The unsupported-type rule: fill into elon, elat when mode >= 0 and into gx, gy when mode <= 0,
// for all npoints; nvalid and the rotation arrays are not written.
void unsupported(int mode, int npoints, float fill, float* gx, float* gy, float* elon, float* elat);

namespace geo {

// The valid grid range 0 <= x <= xmax, 0 <= y <= ymax, bounds inclusive. Written so that a NaN
// coordinate lies outside: it is never converted.
inline bool inside(float x, float y, float xmax, float ymax) {
  return x >= 0.0f && x <= xmax && y >= 0.0f && y <= ymax;
}

// Stores fill into both arrays of one direction for all npoints: the answer for a block that
// converts no point at all.
inline void fill_all(int npoints, float fill, float* a, float* b) {
  for (int n = 0; n < npoints; ++n) a[n] = b[n] = fill;
}

// The polar map plane of types 3 and 5: which pole the projection is about (word 10) and the
// grid lengths of words 8 and 9 signed by the scanning directions of word 11. A flag of -1
// selects the same sign as 1.
struct plane {
  float s;       // +1 about the north pole, -1 about the south pole
  float dx, dy;  // metres; dx < 0 when i runs toward negative x, dy < 0 unless j runs toward +y
  float xpole, ypole;  // grid coordinates of the pole
  double near2;        // squared distance below which a point is the pole itself, unrounded
};

inline plane plane_of(const griddesc& g) {
  plane p{};
  p.s = flag(g.word(10), 128) != 0 ? -1.0f : 1.0f;
  p.dx = float(g.word(8)) * (flag(g.word(11), 128) != 0 ? -1.0f : 1.0f);
  p.dy = float(g.word(9)) * (flag(g.word(11), 64) != 0 ? 1.0f : -1.0f);
  return p;
}

// Map-plane offsets u, v of grid point (gx, gy) from the pole, metres, and their squared length,
// each a float formed in double and rounded once; true when the point lies so close to the pole
// that it is the pole itself.
inline bool at_pole(const plane& p, float gx, float gy, float& u, float& v, float& r2) {
  u = float((double(gx) - p.xpole) * p.dx);
  v = float((double(gy) - p.ypole) * p.dy);
  r2 = float(double(u) * u + double(v) * v);
  return r2 < p.near2;
}

// The loops of the transforms of types 0, 1, 3 and 5, after the type is checked: nvalid
// from 0, modes 0 and +1 grid -> earth, -1 earth -> grid, any other converts nothing. A point
// outside the valid range, or one the projection has no image for, gets fill in both outputs of
// its direction and keeps its rotation entries; a converted point is counted and, when rot_flag
// is 1, gets its rotation values. A projection without a finite set-up converts no point. P
// provides:
//   bool finite; float xmax, ymax;                              the set-up and the valid range
//   bool earth(float gx, float gy, float& lon, float& lat);     false: no earth position
//   bool grid(float lon, float lat, float& gx, float& gy);      false: no image
//   void rotation(float lon, float& rot_cos, float& rot_sin);   at a converted point
template <class P>
void plane_loops(const P& c, int mode, int npoints, float fill, float* gx, float* gy, float* elon,
                 float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin) {
  nvalid = 0;
  if (mode != 0 && mode != 1 && mode != -1) return;
  if (!c.finite) {
    if (mode == -1) fill_all(npoints, fill, gx, gy);
    else fill_all(npoints, fill, elon, elat);
    return;
  }
  int valid = 0;
  if (mode == -1) {
    for (int n = 0; n < npoints; ++n) {
      float x, y;
      if (!c.grid(elon[n], elat[n], x, y) || !inside(x, y, c.xmax, c.ymax)) {
        gx[n] = gy[n] = fill;
        continue;
      }
      gx[n] = x;
      gy[n] = y;
      ++valid;
      if (rot_flag == 1) c.rotation(elon[n], rot_cos[n], rot_sin[n]);
    }
  } else {
    for (int n = 0; n < npoints; ++n) {
      float lon, lat;
      if (!inside(gx[n], gy[n], c.xmax, c.ymax) || !c.earth(gx[n], gy[n], lon, lat)) {
        elon[n] = elat[n] = fill;
        continue;
      }
      elon[n] = lon;
      elat[n] = lat;
      ++valid;
      if (rot_flag == 1) c.rotation(lon, rot_cos[n], rot_sin[n]);
    }
  }
  nvalid = valid;
}

}  // namespace geo
