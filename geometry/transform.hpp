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

}  // namespace geo
