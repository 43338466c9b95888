// proj_check_test.cpp: Lambert conformal and polar stereographic grids against PROJ on the same
// sphere, every point of the Verification and the Observation grid, both directions. Differences
// are measured on the grid, in grid lengths, so both directions compare alike: grid -> earth
// takes our earth point back through PROJ to the grid; earth -> grid starts from PROJ's earth
// point of each grid point, rounded to float as our input is, and compares the two grid points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gdswiz.hpp"
#include "projref.hpp"

namespace {

struct worst {
  double d = 0;
  int at = -1;
  void see(double gx, double gy, double rx, double ry, int n) {
    const double e = std::hypot(gx - rx, gy - ry);
    if (!(e <= d)) d = e, at = n;  // a NaN counts as the worst
  }
};

TEST(proj_check, both_grids_both_directions) {
  struct Case { const char* why; griddesc g; int n; };
  const Case cases[] = {
      {"Verification grid, Lambert conformal", verification_grid(), verification_points},
      {"Observation grid, polar stereographic", observation_grid(), observation_points},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const projref::grid ref(c.g);
    const int n = c.n;
    std::vector<float> gx(n), gy(n), elon(n), elat(n);
    int nvalid = 0;
    gdswiz(c.g, 0, n, -9999, gx.data(), gy.data(), elon.data(), elat.data(), nvalid, 0, nullptr,
           nullptr);
    ASSERT_EQ(nvalid, n);

    // Grid -> earth: our earth point, back to the grid through PROJ.
    std::vector<double> x(elon.begin(), elon.end()), y(elat.begin(), elat.end());
    ref.to_grid(x.data(), y.data(), x.size());
    worst to_earth;
    for (int k = 0; k < n; ++k) to_earth.see(x[k], y[k], gx[k], gy[k], k);

    // Earth -> grid: PROJ's earth point of each grid point, as a float east longitude in
    // [0, 360] as the suite's longitudes are, converted both ways.
    std::vector<double> lon(gx.begin(), gx.end()), lat(gy.begin(), gy.end());
    ref.to_earth(lon.data(), lat.data(), lon.size());
    std::vector<float> flon(n), flat(n), ox(n), oy(n);
    for (int k = 0; k < n; ++k)
      flon[k] = float(lon[k] < 0 ? lon[k] + 360 : lon[k]), flat[k] = float(lat[k]);
    std::vector<double> rx(flon.begin(), flon.end()), ry(flat.begin(), flat.end());
    ref.to_grid(rx.data(), ry.data(), rx.size());
    gdswiz(c.g, -1, n, -9999, ox.data(), oy.data(), flon.data(), flat.data(), nvalid, 0, nullptr,
           nullptr);
    EXPECT_EQ(nvalid, n);
    worst to_grid;
    for (int k = 0; k < n; ++k) to_grid.see(ox[k], oy[k], rx[k], ry[k], k);

    std::printf("%s: largest difference grid->earth %.3g, earth->grid %.3g grid lengths\n",
                c.why, to_earth.d, to_grid.d);
    EXPECT_LT(to_earth.d, 1e-3) << "at grid point (" << gx[to_earth.at] << ", "
                                << gy[to_earth.at] << ")";
    EXPECT_LT(to_grid.d, 1e-3) << "at grid point (" << gx[to_grid.at] << ", " << gy[to_grid.at]
                               << ")";
  }
}

}  // namespace
