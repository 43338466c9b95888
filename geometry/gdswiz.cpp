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

using transform = void (*)(const griddesc&, int, int, float, float*, float*, float*, float*, int&,
                           int, float*, float*);

transform transform_of(const griddesc& g) {
  switch (g.word(1)) {
    case 0: return gdswiz00;
    case 1: return gdswiz01;
    case 3: return gdswiz03;
    case 5: return gdswiz05;
    case 201: return gdswizc9;
    case 202: return gdswizca;
    case 203: return gdswizcb;
    default: return nullptr;
  }
}

// The extent of the listing. Sizes come from the block as they are, so the arithmetic is 64-bit;
// a point count that does not fit in it counts as more than any capacity.
struct extent {
  int type;
  i64 nx, ny, yfast, phase, s;
  i64 count;  // N; zero or below lists nothing
  bool fits;
};

extent extent_of(const griddesc& g) {
  extent e{};
  e.type = g.word(1);
  e.yfast = geo::flag(g.word(11), 32);
  e.phase = geo::flag(g.word(11), 256);
  e.nx = g.word(2);
  e.ny = g.word(3);
  e.fits = true;
  if (e.type == 201) {
    e.nx = 2 * i64(g.word(7)) - 1;
    e.ny = g.word(8);
    i64 half = 0;
    e.fits = !__builtin_mul_overflow(e.phase == 0 ? e.nx / 2 + 1 : e.nx / 2, e.ny, &half);
    e.count = e.phase == 0 ? half - e.ny / 2 : half + e.ny / 2;
    e.s = e.phase == 0 ? (e.ny + 1) / 2 : e.ny / 2;
  } else {
    if (e.type == 202) e.nx = g.word(7), e.ny = g.word(8);
    e.fits = !__builtin_mul_overflow(e.nx, e.ny, &e.count);
    if (e.type == 203) e.s = e.phase == 0 ? (e.ny + 1) / 2 : e.ny / 2;
  }
  return e;
}

// Points first + 1 ... first + count of the listing. A positive point count needs nonzero
// extents, so nothing here divides by zero.
void list(const extent& e, i64 first, int count, float* gx, float* gy) {
  const i64 phase = e.phase;
  for (int k = 0; k < count; ++k) {
    const i64 n = first + k + 1;
    i64 i, j;
    if (e.type == 201) {
      const i64 m = 2 * n + phase - 1;
      if (e.yfast == 0) j = (m - 1) / e.nx + 1, i = m - (j - 1) * e.nx;
      else i = (m - 1) / e.ny + 1, j = m - (i - 1) * e.ny;
    } else if (e.type == 203) {
      if (e.yfast == 0) j = (n - 1) / e.nx + 1, i = 2 * (n - (j - 1) * e.nx) - (j + phase) % 2;
      else i = (n - 1) / e.ny + 1, j = 2 * (n - (i - 1) * e.ny) - (i + phase) % 2;
    } else {
      if (e.yfast == 0) j = (n - 1) / e.nx + 1, i = n - (j - 1) * e.nx;
      else i = (n - 1) / e.ny + 1, j = n - (i - 1) * e.ny;
      gx[k] = float(i);
      gy[k] = float(j);
      continue;
    }
    gx[k] = float((i - j + phase) / 2 + e.s);
    gy[k] = float((i + j - phase) / 2);
  }
}

// Mode 0's listing into gx, gy: points 1 ... N, then fill up to npoints; every entry is fill
// when npoints < N or N does not fit.
void enumerate(const griddesc& g, int npoints, float fill, float* gx, float* gy) {
  const extent e = extent_of(g);
  if (!e.fits || i64(npoints) < e.count) {
    for (int n = 0; n < npoints; ++n) gx[n] = gy[n] = fill;
    return;
  }
  const int listed = e.count < 0 ? 0 : int(e.count);
  list(e, 0, listed, gx, gy);
  for (int n = listed; n < npoints; ++n) gx[n] = gy[n] = fill;
}

}  // namespace

bool has_transform(const griddesc& g) { return transform_of(g) != nullptr; }

std::int64_t listed_points(const griddesc& g) {
  const extent e = extent_of(g);
  return !e.fits ? -1 : e.count < 0 ? 0 : e.count;
}

void list_points(const griddesc& g, std::int64_t first, int count, float* gx, float* gy) {
  list(extent_of(g), first, count, gx, gy);
}

void unsupported(int mode, int npoints, float fill, float* gx, float* gy, float* elon,
                 float* elat) {
  if (mode >= 0)
    for (int n = 0; n < npoints; ++n) elon[n] = elat[n] = fill;
  if (mode <= 0)
    for (int n = 0; n < npoints; ++n) gx[n] = gy[n] = fill;
}

void gdswiz(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
            float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin) {
  const transform t = transform_of(g);
  if (t == nullptr) {
    // The listing a mode-0 call would make is overwritten with fill at once: skip it.
    unsupported(mode, npoints, fill, gx, gy, elon, elat);
    return;
  }
  if (mode == 0) enumerate(g, npoints, fill, gx, gy);
  t(g, mode == 0 ? 1 : mode, npoints, fill, gx, gy, elon, elat, nvalid, rot_flag, rot_cos,
    rot_sin);
}
