// ipolates.cpp: the interpolation driver, choosing the method by its number.
//
// Only the neighbor budget (method 6) is built. Methods 0 to 4 are known numbers without an
// implementation here and leave every output as the caller had it; any other number is refused
// with status 1 and outputs that claim nothing (no points, or every point invalid and 0.0).
#include <cstdint>

#include "remap.hpp"

void ipolates(int interp_method, const std::int32_t opts[20], const griddesc& in_griddesc,
              const griddesc& out_griddesc, int in_capacity, int out_capacity, int nfields,
              const int* in_bitmap_flags, const bool* li, const float* gi, int& nout,
              float* rlat, float* rlon, int* out_bitmap_flags, bool* lo, float* go,
              int& interp_status) {
  if (interp_method >= 0 && interp_method <= 4) return;
  if (interp_method == 6) {
    polates6(opts, in_griddesc, out_griddesc, in_capacity, out_capacity, nfields,
             in_bitmap_flags, li, gi, nout, rlat, rlon, out_bitmap_flags, lo, go, interp_status);
    return;
  }
  if (out_griddesc.word(1) >= 0) nout = 0;
  // With a negative type nout stays the caller's; the points past the arrays are not touched.
  const std::int64_t cap = out_capacity > 0 ? out_capacity : 0;
  const std::int64_t np = nout < 0 ? 0 : nout > cap ? cap : nout;
  for (int k = 0; k < nfields; ++k) {
    out_bitmap_flags[k] = 1;
    for (std::int64_t n = 0; n < np; ++n) {
      lo[k * cap + n] = false;
      go[k * cap + n] = 0.0f;
    }
  }
  interp_status = 1;
}
