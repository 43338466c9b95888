// sourcegrid.cpp: where the points of a described grid lie, in double on its own sphere.
//
// Every projection is used in its forward direction only: an earth position goes to the grid's
// plane (x, y), and the grid coordinates follow from the plane position of canonical point (1, 1)
// and the grid lengths. The first point the message gives fixes that position; the scanning
// flags say which corner it is. Formulas (spherical, angles in radians below, R the radius):
//   latlon    i = 1 + ((lon - lon_west) mod 360) / dlon,  j = 1 + (lat - lat_south) / dlat
//   mercator  x = R cos(lad) (lon - lon_west),  y = R cos(lad) ln tan(pi/4 + lat/2)
//   lambert   n = sin(lat1) for one standard parallel, else
//             n = ln(cos lat1 / cos lat2) / ln(tan(pi/4 + lat2/2) / tan(pi/4 + lat1/2));
//             F = cos(lat1) tan(pi/4 + lat1/2)^n / n,  rho = R F / tan(pi/4 + lat/2)^n,
//             x = rho sin(n d), y = -rho cos(n d), d = lon - LoV in [-pi, pi)
//   polar     s = +1 about the north pole, -1 about the south pole; true at |lad|:
//             rho = R (1 + sin|lad|) tan(pi/4 - s lat/2),  x = rho sin(d), y = -s rho cos(d)
// which are PROJ's lcc, stere and merc on a sphere (a south-pole cone has n < 0 and F < 0).
#include <cmath>
#include <cstdio>
#include <string>

#include "regrid.hpp"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double rad = pi / 180.0;
constexpr std::int64_t max_points = std::int64_t(1) << 24;

// a mod 360 in [0, 360).
double mod360(double a) {
  const double r = std::fmod(a, 360.0);
  return r < 0 ? r + 360.0 : (r >= 360.0 ? 0.0 : r);
}

// a - b as a longitude difference in [-180, 180).
double centred(double a, double b) {
  const double d = mod360(a - b);
  return d >= 180.0 ? d - 360.0 : d;
}

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

std::string brief(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

const char* kind_name(source_kind k) {
  switch (k) {
    case source_kind::suite: return "suite";
    case source_kind::latlon: return "regular_ll";
    case source_kind::mercator: return "mercator";
    case source_kind::lambert: return "lambert";
    case source_kind::polar: return "polar_stereographic";
  }
  return "?";
}

bool finite_all(std::initializer_list<double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Rows beyond a pole of a global grid fold back: the fold value of ijkgds, for a first or last
// row at |lat| and row spacing dlat.
int fold_of(double lat, double dlat, int rows_twice, int plus) {
  const double a = std::fabs(lat);
  if (a > 90.0 - 0.25 * dlat) return rows_twice;
  if (a > 90.0 - 0.75 * dlat) return rows_twice + plus;
  return 0;
}

}  // namespace

source_grid suite_source(const suite_grid& g) {
  source_grid s;
  s.kind = source_kind::suite;
  s.suite = &g;
  s.nx = g.nx;
  s.ny = g.ny;
  return s;
}

std::string describe_source(const source_grid& s) {
  if (s.kind == source_kind::suite)
    return std::string("suite ") + (s.suite ? s.suite->name : "?");
  std::string d = std::string(kind_name(s.kind)) + " nx=" + std::to_string(s.nx) +
                  " ny=" + std::to_string(s.ny) + " iScansNegatively=" +
                  (s.i_negative ? "1" : "0") + " jScansPositively=" + (s.j_positive ? "1" : "0") +
                  " first=" + num(s.lat_first) + "," + num(s.lon_first);
  if (s.kind == source_kind::latlon || s.kind == source_kind::mercator)
    d += " last=" + num(s.lat_last) + "," + num(s.lon_last);
  if (s.kind == source_kind::lambert || s.kind == source_kind::polar)
    d += " LoV=" + num(s.orientation) + " south=" + (s.south ? "1" : "0");
  if (s.kind == source_kind::mercator || s.kind == source_kind::polar) d += " LaD=" + num(s.lad);
  if (s.kind == source_kind::lambert) d += " Latin1=" + num(s.latin1) + " Latin2=" + num(s.latin2);
  if (s.kind != source_kind::latlon)
    d += " Dx=" + num(s.dx) + " Dy=" + num(s.dy) + " radius=" + num(s.radius);
  return d;
}

std::string source_name(const source_grid& s) {
  if (s.kind == source_kind::suite) return std::string("the ") + s.suite->name + " grid";
  return std::string(kind_name(s.kind)) + " " + std::to_string(s.nx) + " x " +
         std::to_string(s.ny);
}

std::string check_source(const source_grid& s) {
  if (s.kind == source_kind::suite) return s.suite ? "" : "no suite grid";
  if (s.nx < 2 || s.ny < 2)
    return "Nx=" + std::to_string(s.nx) + " Ny=" + std::to_string(s.ny) +
           ": a grid of at least 2 x 2 points is needed to place it";
  if (s.points() > max_points)
    return "Nx=" + std::to_string(s.nx) + " Ny=" + std::to_string(s.ny) + ": more than " +
           std::to_string(max_points) + " points";
  if (!finite_all({s.lat_first, s.lon_first, s.lat_last, s.lon_last, s.orientation, s.lad,
                   s.latin1, s.latin2, s.dx, s.dy, s.radius}))
    return "a grid key is not a finite number";
  if (std::fabs(s.lat_first) > 90.0)
    return "latitudeOfFirstGridPointInDegrees=" + brief(s.lat_first) + ": beyond a pole";
  if (s.kind == source_kind::latlon) {
    if (std::fabs(s.lat_last) > 90.0)
      return "latitudeOfLastGridPointInDegrees=" + brief(s.lat_last) + ": beyond a pole";
    if (s.lat_last == s.lat_first)
      return "latitudeOfLastGridPointInDegrees=" + brief(s.lat_last) +
             ": the first and last rows at one latitude";
    if ((s.lat_last > s.lat_first) != s.j_positive)
      return std::string("jScansPositively=") + (s.j_positive ? "1" : "0") +
             " but latitudeOfFirstGridPointInDegrees=" + brief(s.lat_first) +
             " and latitudeOfLastGridPointInDegrees=" + brief(s.lat_last);
    return "";
  }
  if (!(s.dx > 0) || !(s.dy > 0))
    return "DxInMetres=" + brief(s.dx) + " DyInMetres=" + brief(s.dy) + ": expected positive lengths";
  if (!(s.radius >= 1.0e3 && s.radius <= 1.0e9))
    return "radius=" + brief(s.radius) + ": expected a sphere of 1 km to 1e6 km";
  if (s.kind == source_kind::mercator) {
    if (!(std::fabs(s.lad) < 89.0))
      return "LaDInDegrees=" + brief(s.lad) + ": expected a latitude within 89 degrees of the equator";
    if (!(std::fabs(s.lat_first) < 89.9))
      return "latitudeOfFirstGridPointInDegrees=" + brief(s.lat_first) + ": a Mercator grid does not reach the pole";
    return "";
  }
  if (s.kind == source_kind::polar) {
    if (!(std::fabs(s.lad) > 0.0 && std::fabs(s.lad) <= 90.0))
      return "LaDInDegrees=" + brief(s.lad) + ": expected a true latitude off the equator";
    if (s.lat_first == (s.south ? 90.0 : -90.0))
      return "latitudeOfFirstGridPointInDegrees=" + brief(s.lat_first) +
             ": the pole opposite the projection's";
    return "";
  }
  // Lambert
  if (!(std::fabs(s.latin1) < 89.9) || !(std::fabs(s.latin2) < 89.9))
    return "Latin1InDegrees=" + brief(s.latin1) + " Latin2InDegrees=" + brief(s.latin2) +
           ": standard parallels must lie off the poles";
  if (s.latin1 == -s.latin2 || s.latin1 == 0.0 || s.latin2 == 0.0 ||
      (s.latin1 > 0) != (s.latin2 > 0))
    return "Latin1InDegrees=" + brief(s.latin1) + " Latin2InDegrees=" + brief(s.latin2) +
           ": the standard parallels make no cone (both must lie on one side of the equator)";
  if (s.south != (s.latin1 < 0))
    return std::string("projectionCentreFlag=") + (s.south ? "128" : "0") +
           " with standard parallels " + brief(s.latin1) + " and " + brief(s.latin2) +
           ": the cone's pole and its parallels disagree";
  if (s.lat_first == (s.south ? 90.0 : -90.0))
    return "latitudeOfFirstGridPointInDegrees=" + brief(s.lat_first) +
           ": the pole opposite the cone's";
  return "";
}

source_placement::source_placement(const source_grid& s) : s_(s) {
  const double last_i = double(s.nx - 1), last_j = double(s.ny - 1);
  switch (s.kind) {
    case source_kind::suite:
      break;
    case source_kind::latlon: {
      // The spacing from the first and last points, as the increments are rounded in the message.
      double span = s.i_negative ? mod360(s.lon_first - s.lon_last) : mod360(s.lon_last - s.lon_first);
      if (span == 0.0) span = 360.0;  // the last column repeats the first
      dlon_ = span / last_i;
      lon_west_ = s.i_negative ? s.lon_last : s.lon_first;
      lat_south_ = std::min(s.lat_first, s.lat_last);
      dlat_ = std::fabs(s.lat_last - s.lat_first) / last_j;
      break;
    }
    case source_kind::mercator: {
      k_ = s.radius * std::cos(s.lad * rad);
      dlon_ = s.dx / k_ / rad;
      lon_west_ = s.i_negative ? s.lon_first - last_i * dlon_ : s.lon_first;
      const double y1 = k_ * std::log(std::tan(pi / 4 + s.lat_first * rad / 2));
      y0_ = s.j_positive ? y1 : y1 - last_j * s.dy;
      break;
    }
    case source_kind::lambert: {
      const double p1 = s.latin1 * rad, p2 = s.latin2 * rad;
      if (s.latin1 == s.latin2)
        n_ = std::sin(p1);
      else
        n_ = std::log(std::cos(p1) / std::cos(p2)) /
             std::log(std::tan(pi / 4 + p2 / 2) / std::tan(pi / 4 + p1 / 2));
      f_ = std::cos(p1) * std::pow(std::tan(pi / 4 + p1 / 2), n_) / n_;
      break;
    }
    case source_kind::polar:
      f_ = 1.0 + std::sin(std::fabs(s.lad) * rad);
      break;
  }
  if (s.kind == source_kind::latlon || s.kind == source_kind::mercator) {
    period_ = 360.0 / dlon_;
    const double whole = std::round(period_);
    // A grid whose columns close the circle to a millionth of a column wraps.
    if (whole >= 2 && std::fabs(period_ - whole) < 1e-6 * whole && double(s.nx) >= whole) {
      wrap_ = std::int64_t(whole);
      period_ = whole;
    }
    if (s.kind == source_kind::latlon && wrap_ > 0 && wrap_ % 2 == 0) {
      const double north = lat_south_ + last_j * dlat_;
      fold_low_ = fold_of(lat_south_, dlat_, 2, -1);
      fold_high_ = fold_of(north, dlat_, 2 * s.ny, 1);
    }
  }
  if (s.kind == source_kind::lambert || s.kind == source_kind::polar) {
    double x1 = 0, y1 = 0;
    plane(s.lon_first, s.lat_first, x1, y1);
    x0_ = s.i_negative ? x1 - last_i * s.dx : x1;
    y0_ = s.j_positive ? y1 : y1 - last_j * s.dy;
  }
}

bool source_placement::plane(double lon, double lat, double& x, double& y) const {
  const double phi = lat * rad;
  if (s_.kind == source_kind::lambert) {
    const double t = std::tan(pi / 4 + phi / 2);
    if (!(t > 0) || !std::isfinite(t)) return false;
    const double rho = s_.radius * f_ / std::pow(t, n_);
    if (!std::isfinite(rho)) return false;
    const double theta = n_ * centred(lon, s_.orientation) * rad;
    x = rho * std::sin(theta);
    y = -rho * std::cos(theta);
    return true;
  }
  // polar
  const double sg = s_.south ? -1.0 : 1.0;
  const double t = std::tan(pi / 4 - sg * phi / 2);
  if (!std::isfinite(t) || t < 0) return false;
  const double rho = s_.radius * f_ * t;
  const double d = centred(lon, s_.orientation) * rad;
  x = rho * std::sin(d);
  y = -sg * rho * std::cos(d);
  return std::isfinite(x) && std::isfinite(y);
}

bool source_placement::locate(double lon, double lat, double& fi, double& fj) const {
  if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90.0) return false;
  switch (s_.kind) {
    case source_kind::suite:
      return false;
    case source_kind::latlon:
    case source_kind::mercator: {
      double c = mod360(lon - lon_west_) / dlon_;
      // Off a grid that does not close the circle, the nearer of its two edges counts.
      if (wrap_ == 0 && c > double(s_.nx - 1) + (period_ - double(s_.nx - 1)) / 2) c -= period_;
      fi = 1.0 + c;
      if (s_.kind == source_kind::latlon) {
        fj = 1.0 + (lat - lat_south_) / dlat_;
        return true;
      }
      if (std::fabs(lat) >= 90.0) return false;
      const double y = k_ * std::log(std::tan(pi / 4 + lat * rad / 2));
      fj = 1.0 + (y - y0_) / s_.dy;
      return std::isfinite(fj);
    }
    case source_kind::lambert:
    case source_kind::polar: {
      double x = 0, y = 0;
      if (!plane(lon, lat, x, y)) return false;
      fi = 1.0 + (x - x0_) / s_.dx;
      fj = 1.0 + (y - y0_) / s_.dy;
      return std::isfinite(fi) && std::isfinite(fj);
    }
  }
  return false;
}

std::int64_t source_placement::element(double fi, double fj) const {
  if (!(std::fabs(fi) < 1e15 && std::fabs(fj) < 1e15)) return 0;
  std::int64_t i = std::int64_t(std::round(fi)), j = std::int64_t(std::round(fj));
  const std::int64_t nx = s_.nx, ny = s_.ny;
  if (wrap_ > 0) {
    i = ((i - 1) % wrap_ + wrap_) % wrap_ + 1;
    if (j < 1 && fold_low_ != 0) {
      j = fold_low_ - j;
      i = (i - 1 + wrap_ / 2) % wrap_ + 1;
    } else if (j > ny && fold_high_ != 0) {
      j = fold_high_ - j;
      i = (i - 1 + wrap_ / 2) % wrap_ + 1;
    }
  }
  if (i < 1 || i > nx || j < 1 || j > ny) return 0;
  return i + (j - 1) * nx;
}
