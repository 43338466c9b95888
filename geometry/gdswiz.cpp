// gdswiz.cpp: the one entry point for every conversion between grid and earth coordinates.
// Mode 0 first lists every grid point in the storage order of a field on that grid (column
// fastest unless the scanning mode says rows run along j, with the staggered types 201 and 203
// keeping only every other point of their frame), then converts them grid -> earth. The block's
// type picks the transform; a type without one gets fill in the arrays of its direction.
#include "gdswiz.hpp"

#include <cstdint>

#include "numerics.hpp"
#include "transform.hpp"

namespace {

using i64 = std::int64_t;

// Lists the points of the grid into gx, gy: n = 1 ... N, then fill up to npoints; every entry
// is fill when npoints < N. Sizes come from the block as they are, so the arithmetic is 64-bit
// and an extent whose point count does not fit counts as too large.
void enumerate(const griddesc& g, int npoints, float fill, float* gx, float* gy) {
  const int type = g.word(1);
  const i64 yfast = geo::flag(g.word(11), 32);
  const i64 phase = geo::flag(g.word(11), 256);
  i64 nx = g.word(2), ny = g.word(3), s = 0, count = 0;
  bool fits = true;
  if (type == 201) {
    nx = 2 * i64(g.word(7)) - 1;
    ny = g.word(8);
    i64 half = 0;
    fits = !__builtin_mul_overflow(phase == 0 ? nx / 2 + 1 : nx / 2, ny, &half);
    count = phase == 0 ? half - ny / 2 : half + ny / 2;
    s = phase == 0 ? (ny + 1) / 2 : ny / 2;
  } else {
    if (type == 202) nx = g.word(7), ny = g.word(8);
    fits = !__builtin_mul_overflow(nx, ny, &count);
    if (type == 203) s = phase == 0 ? (ny + 1) / 2 : ny / 2;
  }
  if (!fits || i64(npoints) < count) {
    for (int n = 0; n < npoints; ++n) gx[n] = gy[n] = fill;
    return;
  }
  // count <= npoints here, and a positive count needs nonzero extents, so no division by zero.
  for (i64 n = 1; n <= count; ++n) {
    i64 i, j;
    if (type == 201) {
      const i64 m = 2 * n + phase - 1;
      if (yfast == 0) j = (m - 1) / nx + 1, i = m - (j - 1) * nx;
      else i = (m - 1) / ny + 1, j = m - (i - 1) * ny;
    } else if (type == 203) {
      if (yfast == 0) j = (n - 1) / nx + 1, i = 2 * (n - (j - 1) * nx) - (j + phase) % 2;
      else i = (n - 1) / ny + 1, j = 2 * (n - (i - 1) * ny) - (i + phase) % 2;
    } else {
      if (yfast == 0) j = (n - 1) / nx + 1, i = n - (j - 1) * nx;
      else i = (n - 1) / ny + 1, j = n - (i - 1) * ny;
      gx[n - 1] = float(i);
      gy[n - 1] = float(j);
      continue;
    }
    gx[n - 1] = float((i - j + phase) / 2 + s);
    gy[n - 1] = float((i + j - phase) / 2);
  }
  for (i64 n = count < 0 ? 0 : count; n < npoints; ++n) gx[n] = gy[n] = fill;
}

}  // namespace

void unsupported(int mode, int npoints, float fill, float* gx, float* gy, float* elon,
                 float* elat) {
  if (mode >= 0)
    for (int n = 0; n < npoints; ++n) elon[n] = elat[n] = fill;
  if (mode <= 0)
    for (int n = 0; n < npoints; ++n) gx[n] = gy[n] = fill;
}

void gdswiz(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
            float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin) {
  using transform = void (*)(const griddesc&, int, int, float, float*, float*, float*, float*,
                             int&, int, float*, float*);
  transform t = nullptr;
  switch (g.word(1)) {
    case 0: t = gdswiz00; break;
    case 1: t = gdswiz01; break;
    case 3: t = gdswiz03; break;
    case 5: t = gdswiz05; break;
    case 201: t = gdswizc9; break;
    case 202: t = gdswizca; break;
    case 203: t = gdswizcb; break;
    default: break;
  }
  if (t == nullptr) {
    // The listing a mode-0 call would make is overwritten with fill at once: skip it.
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  if (mode == 0) enumerate(g, npoints, fill, gx, gy);
  t(g, mode == 0 ? 1 : mode, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos,
    rot_sin);
}
