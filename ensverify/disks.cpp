// disks.cpp: building the neighborhood disks and averaging fields over them.
#include "disks.hpp"

#include <cmath>
#include <cstddef>

namespace {

void append(disks& d, int r, float x, float y) {
  float& size = d.disk_size[r - 1];
  if (int(size) >= disk_capacity) return;
  size = size + 1.0f;
  d.disk_xoff[r - 1][int(size) - 1] = x;
  d.disk_yoff[r - 1][int(size) - 1] = y;
}

}  // namespace

void build_disk(disks& d, int r) {
  if (r < 1 || r > nradii) return;
  const double g = double(d.radii[r - 1]) / delta_x;
  // halves away from zero
  d.disk_points[r - 1] = float(g >= 0 ? std::floor(g + 0.5) : -std::floor(0.5 - g));
  d.disk_size[r - 1] = 0.0f;
  const int top = int(d.disk_points[r - 1]);
  for (int a = 0; a <= top; ++a)
    for (int b = 0; b <= top; ++b) {
      const float dx = float(a * double(delta_x));
      const float dy = float(b * double(delta_x));
      const float dx2 = float(std::pow(double(dx), 2.0));
      const float dy2 = float(std::pow(double(dy), 2.0));
      const float dist = float(std::sqrt(double(dx2) + double(dy2)));
      // The distance is cut to whole km before the comparison: (3, 3) at 16.97 km lies in
      // the 16 km disk.
      if (!(d.radii[r - 1] >= float(int(dist)))) continue;
      const float fa = float(a), fb = float(b);
      append(d, r, fa, fb);
      if (a == 0 && b != 0) {
        append(d, r, 0.0f, -fb);
      } else if (a != 0 && b == 0) {
        append(d, r, -fa, 0.0f);
      } else if (a != 0 && b != 0) {
        append(d, r, -fa, fb);
        append(d, r, fa, -fb);
        append(d, r, -fa, -fb);
      }
    }
}

void build_disks(disks& d) {
  for (int r = 1; r <= nradii; ++r) build_disk(d, r);
}

void average_field(const disks& d, int r, const float* raw, float* prec) {
  if (r < 1 || r > nradii) return;
  const int size = int(d.disk_size[r - 1]);
  const float divisor = d.disk_size[r - 1];
  std::ptrdiff_t off[disk_capacity];
  for (int k = 0; k < size; ++k)
    off[k] = std::ptrdiff_t(d.disk_yoff[r - 1][k]) * nx + std::ptrdiff_t(d.disk_xoff[r - 1][k]);
  // One row of the window at a time, the offsets outermost: each point still adds its values
  // in the disk's order, so the sums are those of a point-by-point walk, and the inner loop
  // runs over contiguous columns.
  constexpr int width = win_i1 - win_i0 + 1;
  float acc[width];
  for (int j = win_j0; j <= win_j1; ++j) {
    const std::ptrdiff_t row = std::ptrdiff_t(j - 1) * nx + (win_i0 - 1);
    for (int n = 0; n < width; ++n) acc[n] = 0.0f;
    for (int k = 0; k < size; ++k) {
      const float* src = raw + row + off[k];
      for (int n = 0; n < width; ++n) acc[n] = acc[n] + src[n];
    }
    float* out = prec + row;
    for (int n = 0; n < width; ++n) out[n] = acc[n] / divisor;
  }
}
