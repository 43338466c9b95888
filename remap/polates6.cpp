// polates6.cpp: neighbor-budget interpolation.
//
// Every output point is sampled at a square pattern of sub-points (5 x 5 at steps of a fifth of
// an output grid length by default). Each sub-point is carried to earth coordinates on the
// output grid and from there onto the input grid, where it takes the value of the nearest input
// point. Sub-points that land off the input grid or on a missing value drop out; the output
// value is the weighted mean of the rest, and it is valid only when they carry at least half of
// the pattern's total weight. So each output value stands for its whole output cell.
//
// The conversions run over whole arrays of output points, one sub-point at a time: two
// conversion calls per sub-point. The work storage is taken once per call from the heap.
// Each call tells on standard output what it found, in six lines (five without usable input),
// each written at the step that knows its values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "gdswiz.hpp"
#include "io.hpp"
#include "numerics.hpp"
#include "remap.hpp"

namespace {

constexpr float fill = -9999.0f;  // what the conversions store for a point they cannot convert

// Element number of the input point nearest to (x, y), or 0 when there is none. A coordinate
// too large for a grid index is off every grid.
std::int32_t nearest(float x, float y, const field_pos_params& p) {
  if (x == fill || y == fill) return 0;
  const float i = geo::nint(x), j = geo::nint(y);
  if (!(std::fabs(i) < 2147483648.0f && std::fabs(j) < 2147483648.0f)) return 0;
  return ijkgds1(std::int32_t(i), std::int32_t(j), p);
}

}  // namespace

void polates6(const std::int32_t opts[20], const griddesc& in_griddesc,
              const griddesc& out_griddesc, int in_capacity, int out_capacity, int nfields,
              const int* in_bitmap_flags, const bool* li, const float* gi, int& nout,
              float* rlat, float* rlon, int* out_bitmap_flags, bool* lo, float* go,
              int& interp_status) {
  interp_status = 0;
  const std::int64_t ocap = out_capacity > 0 ? out_capacity : 0;
  const std::int64_t icap = in_capacity > 0 ? in_capacity : 0;
  const int nf = nfields > 0 ? nfields : 0;

  // Work storage: the output points' grid coordinates, the sub-points' coordinates (on the
  // output grid, then on the input grid), their earth coordinates, their nearest input point,
  // and the weight sums. Left uninitialised: every element is written before it is read.
  std::unique_ptr<float[]> work(new float[std::size_t(6 * ocap)]);
  float* const x = work.get();
  float* const y = x + ocap;
  float* const xs = y + ocap;
  float* const ys = xs + ocap;
  float* const lons = ys + ocap;
  float* const lats = lons + ocap;
  std::unique_ptr<std::int32_t[]> q(new std::int32_t[std::size_t(ocap)]);
  std::unique_ptr<float[]> s(new float[std::size_t(ocap * nf)]);

  // Output points, in storage order.
  if (out_griddesc.word(1) < 0) {
    interp_status = 31;
  } else {
    gdswiz(out_griddesc, 0, int(ocap), fill, x, y, rlon, rlat, nout, 0, nullptr, nullptr);
    if (nout == 0) interp_status = 3;
  }
  // nout is the caller's after status 31 or for a type that is not converted: the points past
  // the arrays are never visited.
  const std::int64_t np = nout < 0 ? 0 : nout > ocap ? ocap : nout;

  // Three output points as a check on the grid; one past the arrays shows as 0.0.
  auto at = [ocap](const float* a, std::int64_t n) { return n <= ocap ? a[n - 1] : 0.0f; };
  write_diag({"in polates lat and lon ", at(rlon, 30), at(rlat, 30), at(rlon, 300),
              at(rlat, 300), at(rlon, 3000), at(rlat, 3000)});
  float gimax = 0.0f;
  if (nf > 0) {
    gimax = max_rule(gi, icap);
    bool usable = false;
    for (std::int64_t n = 0; n < icap && !usable; ++n) usable = li[n];
    if (usable) write_diag({"true bitmap"});
  }
  write_diag({"in polates gi max ", gimax, std::int32_t(nout)});

  // Options: the ring count and the weight of each ring.
  const std::int32_t ring_count = opts[0] == -1 ? 2 : opts[0];
  const bool equal = opts[1] == -1;
  if (interp_status == 0 && ring_count < 0) interp_status = 32;
  if (interp_status == 0 && !equal && ring_count > 18) interp_status = 32;
  // A pattern whose sub-point count passes a 32-bit integer cannot be counted (nor run).
  if (interp_status == 0 && ring_count > 23169) interp_status = 32;
  std::int32_t pattern_width = 0, nb3 = 0;
  std::int64_t weight_total = 0;
  if (interp_status == 0) {
    pattern_width = 2 * ring_count + 1;
    nb3 = pattern_width * pattern_width;
    weight_total = equal ? 1 : opts[1];
    for (std::int64_t r = 1; r <= ring_count; ++r) weight_total += 8 * r * (equal ? 1 : opts[r + 1]);
  }

  for (int k = 0; k < nf; ++k)
    for (std::int64_t n = 0; n < np; ++n) {
      go[k * ocap + n] = 0.0f;
      s[std::size_t(k * ocap + n)] = 0.0f;
    }
  const field_pos_params pos = ijkgds0(in_griddesc);
  write_diag({"nb3 is ", nb3, pattern_width, ring_count});

  for (std::int32_t p = 1; p <= nb3; ++p) {
    const std::int32_t jb = (p - 1) / pattern_width - ring_count;
    const std::int32_t ib = (p - 1) - (jb + ring_count) * pattern_width - ring_count;
    const std::int32_t ring = std::max(std::abs(ib), std::abs(jb));
    const float w = equal ? 1.0f : float(opts[ring + 1]);
    if (w == 0.0f) continue;  // a ring without weight costs nothing
    const double dx = double(ib) / double(pattern_width), dy = double(jb) / double(pattern_width);
    for (std::int64_t n = 0; n < np; ++n) {
      xs[n] = float(double(x[n]) + dx);
      ys[n] = float(double(y[n]) + dy);
    }
    int v = 0;
    gdswiz(out_griddesc, 1, int(np), fill, xs, ys, lons, lats, v, 0, nullptr, nullptr);
    gdswiz(in_griddesc, -1, int(np), fill, xs, ys, lons, lats, v, 0, nullptr, nullptr);
    if (interp_status == 0 && v == 0 && ring == 0) interp_status = 2;
    for (std::int64_t n = 0; n < np; ++n) {
      const std::int32_t e = nearest(xs[n], ys[n], pos);
      q[n] = e <= icap ? e : 0;  // a grid larger than the field has no values past its end
    }
    for (int k = 0; k < nf; ++k) {
      const bool* lk = li + k * icap;
      const float* gk = gi + k * icap;
      float* ok = go + k * ocap;
      float* sk = s.get() + k * ocap;
      const bool all = in_bitmap_flags[k] == 0;
      for (std::int64_t n = 0; n < np; ++n) {
        const std::int32_t e = q[n];
        if (e > 0 && (all || lk[e - 1])) {
          ok[n] = float(double(ok[n]) + double(w) * double(gk[e - 1]));
          sk[n] = float(double(sk[n]) + double(w));
        }
      }
    }
  }

  const bool none = interp_status == 31 || interp_status == 32;  // no sub-point was processed
  const double budget = 0.5 * double(weight_total);
  for (int k = 0; k < nf; ++k) {
    out_bitmap_flags[k] = none ? 1 : in_bitmap_flags[k];
    bool* lk = lo + k * ocap;
    float* ok = go + k * ocap;
    const float* sk = s.get() + k * ocap;
    for (std::int64_t n = 0; n < np; ++n) {
      lk[n] = !none && double(sk[n]) >= budget;
      if (lk[n]) {
        ok[n] = float(double(ok[n]) / double(sk[n]));
      } else {
        out_bitmap_flags[k] = 1;
        ok[n] = 0.0f;
      }
    }
  }

  write_diag({"ppmax in ipolates is ", nf > 0 ? max_rule(go, ocap) : 0.0f,
              std::int32_t(interp_status)});
  if (out_griddesc.word(1) == 0)
    polfixs(int(np), int(ocap), nf, rlat, rlon, out_bitmap_flags, lo, go);
  write_diag({"ppmax in ipolates is ", nf > 0 ? max_rule(go, ocap) : 0.0f, std::int32_t(nout)});
}
