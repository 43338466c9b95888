// degrib.cpp: "degrib1d.dat", one observed daily precipitation analysis on the 1121 x 881
// Observation grid, written as one record (length word, little-endian reals, length word).
//
// The analysis covers an irregular area, a blob with a wavy coast and a few gaps inside it (as
// if radars were down); every point outside it holds the missing code 9.999e20. Inside, most
// points are dry (exactly 0.0) and rain falls in correlated areas with a heavy upper tail. One
// point inside the area holds exactly 1.0e10, the largest value that still counts as usable.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "rain.hpp"
#include "sampledata.hpp"

namespace sample {

namespace {

constexpr int nx = 1121, ny = 881;
constexpr std::size_t npoints = std::size_t(nx) * ny;
constexpr float missing = 9.999e20f;
constexpr double two_pi = 6.283185307179586;

// The covered area: inside an ellipse whose radius wavers with direction, less a few discs.
struct coverage {
  double cx, cy, ax, ay;
  double amp[6], phase[6];  // waves 2 to 7 round the coast
  double hx[4], hy[4], hr[4];
  bool inside(int i, int j) const {
    const double dx = (i - cx) / ax, dy = (j - cy) / ay;
    const double th = std::atan2(dy, dx);
    double edge = 1.0;
    for (int m = 0; m < 6; ++m) edge += amp[m] * std::cos((m + 2) * th + phase[m]);
    if (dx * dx + dy * dy >= edge * edge) return false;
    for (int h = 0; h < 4; ++h)
      if ((i - hx[h]) * (i - hx[h]) + (j - hy[h]) * (j - hy[h]) < hr[h] * hr[h]) return false;
    return true;
  }
};

coverage draw_coverage(rng& r) {
  coverage c;
  c.cx = nx * (0.45 + 0.1 * r.uniform());
  c.cy = ny * (0.45 + 0.1 * r.uniform());
  c.ax = nx * (0.44 + 0.04 * r.uniform());
  c.ay = ny * (0.42 + 0.04 * r.uniform());
  for (int m = 0; m < 6; ++m) {
    c.amp[m] = 0.12 * r.uniform() / (m + 1);
    c.phase[m] = two_pi * r.uniform();
  }
  for (int h = 0; h < 4; ++h) {
    c.hx[h] = c.cx + c.ax * (r.uniform() - 0.5);
    c.hy[h] = c.cy + c.ay * (r.uniform() - 0.5);
    c.hr[h] = 6 + 18 * r.uniform();
  }
  return c;
}

}  // namespace

void write_degrib(const options& o) {
  rng r(o.seed * 0x9e3779b97f4a7c15ULL + 0x6465677269623164ULL);
  const coverage area = draw_coverage(r);
  std::vector<float> field(npoints);
  render(draw_cells(r, nx, ny, 110, 24.0, 6.0), nx, ny, 1.5, field.data());
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i)
      if (!area.inside(i, j)) field[std::size_t(j - 1) * nx + std::size_t(i - 1)] = missing;
  // The 1e10 point: the first drawn position inside the area (100 draws all but surely find one).
  int pi = int(area.cx), pj = int(area.cy);
  for (int tries = 0; tries < 100; ++tries) {
    const int i = 1 + int(r.uniform() * nx), j = 1 + int(r.uniform() * ny);
    if (area.inside(i, j)) {
      pi = i, pj = j;
      break;
    }
  }
  field[std::size_t(pj - 1) * nx + std::size_t(pi - 1)] = 1.0e10f;

  write_text_file(o, "degrib1d.dat", record_bytes(field.data(), npoints));
}

}  // namespace sample
