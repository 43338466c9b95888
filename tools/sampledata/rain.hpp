// rain.hpp: deterministic fields that look like daily precipitation, for the sample data.
//
// A field is a sum of elliptical rain cells with heavy-tailed peak amounts (log-normal), less a
// dry offset, so that most points are exactly 0.0 and the rest form correlated rain areas with
// a long upper tail. Same seed, same bytes: the random numbers come from splitmix64 and the
// arithmetic is plain double rounded once to float. The shapes call exp, log, sin and cos, so
// another C library may give a value a last bit apart; with the same one the files are equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sample {

struct rng {
  std::uint64_t s;
  explicit rng(std::uint64_t seed) : s(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double uniform() { return double(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double normal();                                                // standard normal
};

struct cell {
  double x, y;       // centre, in grid points (1-based)
  double a, b, c;    // quadratic form of the ellipse, in 1/points^2
  double peak;       // amount at the centre before the dry offset, mm
};

// Draws `count` rain cells over an nx x ny grid.
std::vector<cell> draw_cells(rng& r, int nx, int ny, int count, double mean_radius,
                             double peak_median);

// Moves every cell by (dx, dy) points and scales its peak: members that differ from each other
// but share the same weather.
std::vector<cell> perturb(rng& r, const std::vector<cell>& cells, double shift, double scale_sd);

// Evaluates the field at every point (i fastest): the sum of the cells less `dry`, clipped at 0.0
// (exactly zero where it is dry), in mm.
void render(const std::vector<cell>& cells, int nx, int ny, double dry, float* out);

// The same field at n points anywhere on the plane the cells are drawn on, (x[k], y[k]) in grid
// points; a point whose x is `nowhere` gets 0.0 (a point off the plane is dry), in mm.
void render_at(const std::vector<cell>& cells, int n, const float* x, const float* y, float nowhere,
               double dry, double* out);

// One record of a Record file holding the n reals of `v`: the length word 4n, the reals and the
// length word again, all little-endian, whatever the machine's byte order.
std::string record_bytes(const float* v, std::size_t n);

}  // namespace sample
