// projref.hpp: the outside reference for Lambert conformal and polar stereographic grids, built
// with PROJ from the same description block: one pipeline from grid coordinates (gx, gy) to
// earth coordinates in degrees, on a sphere of radius 6371200 m, run forward for grid -> earth
// and inverse for earth -> grid. Everything is double; the block's angles are taken as the exact
// decimal millidegrees. Used by the tests and the benchmark only.
#pragma once

#include <proj.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "griddesc.hpp"

namespace projref {

class grid {
 public:
  explicit grid(const griddesc& g) {
    ctx_ = proj_context_create();
    const double s = g.word(10) / 128 % 2 != 0 ? -1 : 1;
    const double sx = g.word(11) / 128 % 2 != 0 ? -1 : 1;
    const double sy = g.word(11) / 64 % 2 != 0 ? 1 : -1;
    const double dx = g.word(8) * sx, dy = g.word(9) * sy;
    auto deg = [&](int k) { return std::to_string(g.word(k) * 1e-3); };
    std::string proj;
    if (g.word(1) == 3)
      proj = "+proj=lcc +lat_1=" + deg(12) + " +lat_2=" + deg(13) + " +lat_0=" +
             (s > 0 ? "90" : "-90") + " +lon_0=" + deg(7);
    else if (g.word(1) == 5)
      proj = std::string("+proj=stere +lat_0=") + (s > 0 ? "90 +lat_ts=60" : "-90 +lat_ts=-60") +
             " +lon_0=" + deg(7);
    else
      throw std::runtime_error("projref: only types 3 and 5");
    proj += " +R=6371200";
    // The first point's map position fixes the offset of the grid.
    PJ* p = make(proj);
    PJ_COORD first = proj_coord(proj_torad(g.word(5) * 1e-3), proj_torad(g.word(4) * 1e-3), 0, 0);
    first = proj_trans(p, PJ_FWD, first);
    proj_destroy(p);
    char affine[256];
    std::snprintf(affine, sizeof affine,
                  "+proj=affine +xoff=%.17g +yoff=%.17g +s11=%.17g +s22=%.17g", first.xy.x - dx,
                  first.xy.y - dy, dx, dy);
    pj_ = make(std::string("+proj=pipeline +step ") + affine + " +step +inv " + proj +
               " +step +proj=unitconvert +xy_in=rad +xy_out=deg");
  }
  ~grid() {
    proj_destroy(pj_);
    proj_context_destroy(ctx_);
  }
  grid(const grid&) = delete;
  grid& operator=(const grid&) = delete;

  // In place: (x, y) = (gx, gy) -> (elon, elat), or the inverse.
  void to_earth(double* x, double* y, std::size_t n) const { trans(PJ_FWD, x, y, n); }
  void to_grid(double* x, double* y, std::size_t n) const { trans(PJ_INV, x, y, n); }

 private:
  PJ* make(const std::string& def) {
    PJ* p = proj_create(ctx_, def.c_str());
    if (!p) throw std::runtime_error("projref: PROJ refuses " + def);
    return p;
  }
  void trans(PJ_DIRECTION d, double* x, double* y, std::size_t n) const {
    proj_trans_generic(pj_, d, x, sizeof(double), n, y, sizeof(double), n, nullptr, 0, 0,
                       nullptr, 0, 0);
  }
  PJ_CONTEXT* ctx_ = nullptr;
  PJ* pj_ = nullptr;
};

}  // namespace projref
