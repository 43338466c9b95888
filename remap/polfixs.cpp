// polfixs.cpp: one value per pole on grids that have several points at a pole.
//
// On an equidistant cylindrical output grid whose first or last row lies at latitude +-90, the
// interpolation gives every point of that row its own value although they are one place. Here
// they all get the mean of the usable ones, or, when fewer than half of them are usable, 0.0
// and (with the bitmap applying) all become invalid.
#include "remap.hpp"

namespace {

// The float nearest 89.9995: a latitude stored in float is a pole point from there on.
constexpr float pole_limit = 89.9995f;

struct pole_sums {
  float count = 0, usable = 0, total = 0;  // held in float, as the points are visited
};

void set_pole(const pole_sums& s, bool north, int nout, const float* rlat, int bitmap, bool* lo,
              float* go) {
  if (!(s.count > 1.0f)) return;  // a single point is already one value
  const bool good = double(s.usable) >= double(s.count) / 2.0;
  const float value = good ? float(double(s.total) / double(s.usable)) : 0.0f;
  for (int n = 0; n < nout; ++n) {
    if (!(north ? rlat[n] >= pole_limit : rlat[n] <= -pole_limit)) continue;
    if (bitmap != 0) lo[n] = good;
    go[n] = value;
  }
}

}  // namespace

void polfixs(int nout, int out_capacity, int nfields, const float* rlat, const float*,
             const int* out_bitmap_flags, bool* lo, float* go) {
  if (nout > out_capacity) nout = out_capacity;  // never past the arrays
  for (int k = 0; k < nfields; ++k) {
    bool* lk = lo + std::int64_t(k) * out_capacity;
    float* gk = go + std::int64_t(k) * out_capacity;
    const int bitmap = out_bitmap_flags[k];
    pole_sums north, south;
    for (int n = 0; n < nout; ++n) {
      pole_sums* s = rlat[n] >= pole_limit ? &north : rlat[n] <= -pole_limit ? &south : nullptr;
      if (!s) continue;
      s->count = float(double(s->count) + 1.0);
      if (bitmap == 0 || lk[n]) {
        s->usable = float(double(s->usable) + 1.0);
        s->total = float(double(s->total) + double(gk[n]));
      }
    }
    set_pole(north, true, nout, rlat, bitmap, lk, gk);
    set_pole(south, false, nout, rlat, bitmap, lk, gk);
  }
}
