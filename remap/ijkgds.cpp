// ijkgds.cpp: where a grid point lives in a field stored on that grid.
//
// ijkgds0 reads a block once and keeps the few numbers the look-up needs: the extent, how the
// points are stored, and for global latitude-longitude grids (types 0, 1, 4) how many columns
// close the circle of longitude and whether the first or last row sits at a pole, so that a
// neighbourhood reaching past the edge of the grid finds the points on the far side. ijkgds1 is
// pure integer arithmetic and runs once per output point and sub-point.
#include <cmath>
#include <cstdint>

#include "numerics.hpp"
#include "remap.hpp"

namespace {

// Columns in one full turn of longitude for a grid whose first and last columns lie at the
// longitudes of words 5 and 8 (0 when the spacing gives no finite count).
std::int32_t wrap_columns(const griddesc& g, std::int32_t nx) {
  const float rlon1 = geo::angle(g.word(5));
  const float rlon2 = geo::angle(g.word(8));
  // The spacing rounds to float, so does the column count before it is rounded to a whole one.
  float dlon;
  if (geo::flag(g.word(11), 128) == 0) {
    const float r = float(std::fmod(double(rlon2) - double(rlon1) - 1.0 + 3600.0, 360.0));
    dlon = float((double(r) + 1.0) / (double(nx) - 1.0));
  } else {
    const float r = float(std::fmod(double(rlon1) - double(rlon2) - 1.0 + 3600.0, 360.0));
    dlon = float(-(double(r) + 1.0) / (double(nx) - 1.0));
  }
  const float q = geo::nint(float(360.0 / std::fabs(double(dlon))));
  if (!(q >= 0.0f && q < 2147483648.0f)) return 0;  // one column, or no spacing: no circle
  const std::int32_t wrap = std::int32_t(q);
  return nx < wrap ? 0 : wrap;
}

}  // namespace

field_pos_params ijkgds0(const griddesc& g) {
  field_pos_params p;
  const std::int32_t type = g.word(1);
  p.pos_nx = g.word(2);
  p.pos_ny = g.word(3);
  p.storage_order = geo::flag(g.word(11), 32);
  if (type == 0 || type == 1 || type == 4) {
    p.wrap_period = wrap_columns(g, p.pos_nx);
    const bool even = p.wrap_period > 0 && p.wrap_period % 2 == 0;
    if (type == 0 && even) {
      // A first or last row within a quarter row spacing of a pole is the pole row; within
      // three quarters it lies half a row from the pole.
      const float rlat1 = geo::angle(g.word(4));
      const float rlat2 = geo::angle(g.word(7));
      const float dlat = float(std::fabs(double(rlat2) - double(rlat1)) / (double(p.pos_ny) - 1.0));
      const double a1 = std::fabs(double(rlat1)), a2 = std::fabs(double(rlat2));
      const double near = 90.0 - 0.25 * double(dlat), half = 90.0 - 0.75 * double(dlat);
      p.fold_low = a1 > near ? 2 : a1 > half ? 1 : 0;
      const std::int64_t ny2 = 2 * std::int64_t(p.pos_ny);
      p.fold_high = std::int32_t(a2 > near ? ny2 : a2 > half ? ny2 + 1 : 0);
    }
    if (type == 4 && even && std::int64_t(p.pos_ny) == 2 * std::int64_t(g.word(10))) {
      p.fold_low = 1;
      p.fold_high = std::int32_t(2 * std::int64_t(p.pos_ny) + 1);
    }
  } else if (type == 201) {
    p.pos_nx = g.word(7);
    p.pos_ny = g.word(8);
    p.storage_order = 2;
    p.stagger_phase = geo::flag(g.word(11), 256);
  } else if (type == 202) {
    p.pos_nx = g.word(7);
    p.pos_ny = g.word(8);
  } else if (type == 203) {
    p.storage_order = 3;
    p.stagger_phase = geo::flag(g.word(11), 256);
  }
  return p;
}

std::int32_t ijkgds1(std::int32_t i, std::int32_t j, const field_pos_params& p) {
  // 64-bit throughout: any i and j are accepted, and none may overflow on the way.
  std::int64_t ii = i, jj = j;
  const std::int64_t nx = p.pos_nx, ny = p.pos_ny;
  if (p.wrap_period > 0) {
    const std::int64_t w = p.wrap_period;
    ii = (ii - 1 + w) % w + 1;  // one turn only: i further west stays off the grid
    // A row past a folding pole is mirrored across it, half a turn round.
    if (j <= 0 && p.fold_low > 0) {
      jj = p.fold_low - jj;
      ii = (ii - 1 + w / 2) % w + 1;
    } else if (j > ny && p.fold_high > 0) {
      jj = p.fold_high - jj;
      ii = (ii - 1 + w / 2) % w + 1;
    }
  }
  std::int64_t r = 0;
  switch (p.storage_order) {
    case 0:
    case 1:
      if (ii < 1 || ii > nx || jj < 1 || jj > ny) return 0;
      r = p.storage_order == 0 ? ii + (jj - 1) * nx : jj + (ii - 1) * ny;
      break;
    case 2:
    case 3: {
      const std::int64_t ph = p.stagger_phase;
      const std::int64_t h = (ny + 1 - ph) / 2;
      const std::int64_t a = ii - h + jj, b = jj - ii + h + ph;
      // a is the staggered column and b the row. On type 201 a runs from 1 to 2 nx - 1. On
      // type 203 every row holds nx points, and a always has the parity of b + stagger_phase:
      // rows on odd columns end at a = 2 nx - 1, rows on even columns at a = 2 nx, which
      // (a + 1) / 2 makes element nx of the row. So the bound there is 2 nx: 2 nx - 1 would
      // lose the last point of every other row, and a = 2 nx never occurs in a row on odd
      // columns, so it admits no point that is not stored.
      const std::int64_t amax = p.storage_order == 2 ? 2 * nx - 1 : 2 * nx;
      if (a < 1 || a > amax || b < 1 || b > ny) return 0;
      r = p.storage_order == 2 ? ((b - 1) * (2 * nx - 1) + a - ph + 1) / 2
                               : (a + 1) / 2 + (b - 1) * nx;
      break;
    }
    default:
      return 0;
  }
  // A grid too large for a 32-bit element number has no field to index.
  return r > INT32_MAX ? 0 : std::int32_t(r);
}
