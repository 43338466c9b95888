// transform.hpp: what the transforms share.
#pragma once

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

// The loops of the transforms on a map plane (types 3 and 5), after the type is checked: nvalid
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
