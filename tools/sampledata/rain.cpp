// rain.cpp: rain cells, their perturbation and their rendering on a grid.
#include "rain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sample {

// Draws exactly two uniforms per call and returns only the cosine half of the Box-Muller pair, so
// each normal advances the stream by two draws.
double rng::normal() {
  // Box-Muller; one value per call keeps the stream simple to follow.
  double u1 = uniform();
  // uniform() can return 0.0, whose log is minus infinity; the clamp keeps the result finite, at
  // most about 37.2 in magnitude.
  if (u1 < 1e-300) u1 = 1e-300;
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

std::vector<cell> draw_cells(rng& r, int nx, int ny, int count, double mean_radius,
                             double peak_median) {
  std::vector<cell> cells;
  cells.reserve(std::size_t(count));
  for (int k = 0; k < count; ++k) {
    cell c;
    c.x = 1 + r.uniform() * (nx - 1);
    c.y = 1 + r.uniform() * (ny - 1);
    // The long axis ra is log-normal about mean_radius, the short axis rb is 0.3 to 1 times ra,
    // and th in [0, pi) covers every orientation because an ellipse is unchanged by a half turn.
    const double ra = mean_radius * std::exp(0.5 * r.normal());
    const double rb = ra * (0.3 + 0.7 * r.uniform());
    const double th = 3.141592653589793 * r.uniform();
    const double ct = std::cos(th), st = std::sin(th);
    // The rotated ellipse as a quadratic form, q = a dx^2 + b dx dy + c dy^2, which is 1 at
    // distance ra along th and rb across it; th = 0 gives a = 1/ra^2, b = 0, c = 1/rb^2.
    c.a = ct * ct / (ra * ra) + st * st / (rb * rb);
    c.b = 2 * ct * st * (1 / (ra * ra) - 1 / (rb * rb));
    c.c = st * st / (ra * ra) + ct * ct / (rb * rb);
    c.peak = peak_median * std::exp(1.1 * r.normal());  // log-normal: a heavy upper tail
    cells.push_back(c);
  }
  return cells;
}

std::vector<cell> perturb(rng& r, const std::vector<cell>& cells, double shift, double scale_sd) {
  std::vector<cell> out = cells;
  for (cell& c : out) {
    c.x += shift * r.normal();
    c.y += shift * r.normal();
    c.peak *= std::exp(scale_sd * r.normal());
  }
  return out;
}

namespace {

// Cells are cut off where they fall below 1% of their peak.
const double cutoff = std::log(100.0);

}  // namespace

void render(const std::vector<cell>& cells, int nx, int ny, double dry, float* out) {
  std::vector<double> acc(std::size_t(nx) * std::size_t(ny), 0.0);
  for (const cell& c : cells) {
    const double rmax = std::sqrt(cutoff / std::min(c.a, c.c)) * 1.5;
    // The search box is clipped to 1..nx and 1..ny, so a cell near or past an edge only touches
    // points on the grid.
    const int i0 = std::max(1, int(c.x - rmax)), i1 = std::min(nx, int(c.x + rmax) + 1);
    const int j0 = std::max(1, int(c.y - rmax)), j1 = std::min(ny, int(c.y + rmax) + 1);
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        const double dx = i - c.x, dy = j - c.y;
        const double q = c.a * dx * dx + c.b * dx * dy + c.c * dy * dy;
        // 1-based (i, j) maps to the 0-based index (j - 1) * nx + (i - 1), i fastest; overlapping
        // cells add up.
        if (q < cutoff) acc[std::size_t(j - 1) * std::size_t(nx) + std::size_t(i - 1)] += c.peak * std::exp(-q);
      }
  }
  for (std::size_t n = 0; n < acc.size(); ++n) {
    // With dry = 1.5, a point whose cells sum to 1.2 becomes exactly 0.0, one at 4.0 becomes 2.5.
    const double v = acc[n] - dry;
    out[n] = v > 0 ? float(v) : 0.0f;
  }
}

void render_at(const std::vector<cell>& cells, int n, const float* x, const float* y, float nowhere,
               double dry, double* out) {
  for (int k = 0; k < n; ++k) {
    double acc = 0.0;
    // A nowhere point skips every cell, so acc stays 0 and the output is 0.0.
    if (x[k] != nowhere)
      for (const cell& c : cells) {
        const double dx = double(x[k]) - c.x, dy = double(y[k]) - c.y;
        const double q = c.a * dx * dx + c.b * dx * dy + c.c * dy * dy;
        if (q < cutoff) acc += c.peak * std::exp(-q);
      }
    out[k] = acc - dry > 0 ? acc - dry : 0.0;
  }
}

// The record is 4n + 8 bytes: for n = 3, 20 bytes, with the length word 12 at offsets 0 and 16.
std::string record_bytes(const float* v, std::size_t n) {
  std::string bytes(4 * n + 8, '\0');
  const std::uint32_t len = std::uint32_t(4 * n);
  auto word = [&](std::size_t at, std::uint32_t w) {
    // Byte b holds bits 8b to 8b + 7, least significant first, whatever the host's byte order.
    for (int b = 0; b < 4; ++b) bytes[at + std::size_t(b)] = char(w >> (8 * b));
  };
  word(0, len);
  for (std::size_t k = 0; k < n; ++k) {
    std::uint32_t w;
    // memcpy copies the float's bit pattern into an integer without breaking aliasing rules.
    std::memcpy(&w, &v[k], 4);
    word(4 + 4 * k, w);
  }
  word(4 + 4 * n, len);
  return bytes;
}

}  // namespace sample
