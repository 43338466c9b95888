// grib_messages.cpp: building test messages with ecCodes.
#include "grib_messages.hpp"

#include <eccodes.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace gribtest {

namespace {

// Deleter for handle_ptr. It deletes the ecCodes handle however the function ends, including when
// a later check throws partway through building a message.
struct handle_free {
  void operator()(codes_handle* h) const { codes_handle_delete(h); }
};
using handle_ptr = std::unique_ptr<codes_handle, handle_free>;

// Turns any nonzero ecCodes return into std::runtime_error with the step named first, e.g. "set
// Nx: " plus ecCodes' text. So the makers either return a whole message or throw.
void check(int e, const std::string& what) {
  if (e != 0) throw std::runtime_error(what + ": " + codes_get_error_message(e));
}

void set_long(codes_handle* h, const std::string& k, long v) {
  check(codes_set_long(h, k.c_str(), v), "set " + k);
}
void set_double(codes_handle* h, const std::string& k, double v) {
  check(codes_set_double(h, k.c_str(), v), "set " + k);
}

// True when s ends with tail. A tail longer than s gives false, and "LaDInDegrees" matches
// "InDegrees".
bool ends_with(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

// Edition 1 gives i + 1000*j, e.g. (3, 2) -> 2003, a whole number that 24-bit simple packing
// returns exactly. Edition 2 gives i*0.37 + j*0.001 + 1 in float, e.g. (1, 1) -> about 1.371,
// which IEEE packing keeps bit for bit.
float value_at(int edition, int i, int j) {
  if (edition == 1) return float(i + 1000 * j);  // whole numbers below 2^24: simple packing keeps them
  return float(i) * 0.37f + float(j) * 1.0e-3f + 1.0f;
}

// Worked cases: (1, 5) gives 7 + 15 = 22, and 22 % 11 == 0, so the point is absent. (1, 1) gives
// 10, so it is present.
bool missing_at(int i, int j) { return (i * 7 + j * 3) % 11 == 0; }

// The bitmap test comes first, so a planted point that is also absent stays absent. Planted points
// skip scale and add, while other points get value_at times scale, then add, in float arithmetic.
float expected_at(const message_plan& s, int i, int j) {
  if (s.bitmap && missing_at(i, j)) return 9.999e20f;
  for (const auto& [pi, pj] : s.planted)
    if (pi == i && pj == j) return 9999.0f;
  return value_at(s.edition, i, j) * s.scale + s.add;
}

// Passes the addresses of the by-value i and j as one-point arrays, so the caller's variables are
// never touched except lon and lat.
void position(const suite_grid& g, float i, float j, float& lon, float& lat) {
  grid_to_earth(g, 1, &i, &j, &lon, &lat);
}

// Steps, in order: sample, grid keys, time keys, scanning and first point, projection keys, the
// test's own keys, packing, bitmap, values, then text keys. A key set later overrides one set
// earlier.
std::string make_message(const message_plan& s) {
  const suite_grid& g = suite_grid_of(s.grid);
  // The observation grid starts from a polar stereographic sample. Every other grid starts from a
  // regular lat-lon sample (edition 1) or the plain GRIB2 sample, and is switched to Lambert
  // conformal through template 30 or dataRepresentationType 3.
  const bool polar = s.grid == grid_kind::observation;
  const char* sample = s.edition == 1 ? (polar ? "polar_stereographic_sfc_grib1" : "regular_ll_sfc_grib1")
                                      : (polar ? "polar_stereographic_sfc_grib2" : "GRIB2");
  handle_ptr h(codes_handle_new_from_samples(nullptr, sample));
  if (!h) throw std::runtime_error(std::string("no ecCodes sample ") + sample);
  codes_handle* m = h.get();
  if (!polar) {
    if (s.edition == 2) set_long(m, "gridDefinitionTemplateNumber", 30);
    else set_long(m, "dataRepresentationType", 3);
  }
  set_long(m, "Nx", g.nx);
  set_long(m, "Ny", g.ny);
  if (s.edition == 2) {
    set_long(m, "numberOfDataPoints", g.nx * g.ny);
    // The shape from s.keys is applied here, before the radius keys, with the last entry winning.
    // The general key loop below skips it, so it is not set again after the radius.
    long shape = 1;  // a sphere of 6371200 m unless the test names another shape
    for (const auto& [k, v] : s.keys)
      if (k == "shapeOfTheEarth") shape = long(v);
    set_long(m, "shapeOfTheEarth", shape);
    if (shape == 1) {
      set_long(m, "scaleFactorOfRadiusOfSphericalEarth", 0);
      set_long(m, "scaledValueOfRadiusOfSphericalEarth", 6371200);
    }
    set_long(m, "forecastTime", s.forecast_time);
  } else {
    set_long(m, "P1", s.forecast_time);
  }
  set_long(m, "scanningMode", s.scanning);
  // Bit 128 means i runs downward, so the first point has i = nx. Bit 64 means j runs upward, so
  // the first point has j = 1, otherwise j = ny. With the default 64 the first point is (1, 1).
  const bool ineg = (s.scanning & 128) != 0, jpos = (s.scanning & 64) != 0;
  float lon = 0, lat = 0;
  position(g, ineg ? float(g.nx) : 1.0f, jpos ? 1.0f : float(g.ny), lon, lat);
  set_double(m, "latitudeOfFirstGridPointInDegrees", lat);
  set_double(m, "longitudeOfFirstGridPointInDegrees", lon);
  set_double(m, "DxInMetres", g.dx);
  set_double(m, "DyInMetres", g.dy);
  set_long(m, "projectionCentreFlag", 0);
  if (polar) {
    set_double(m, "orientationOfTheGridInDegrees", 255.0);
    if (s.edition == 2) set_double(m, "LaDInDegrees", 60.0);
  } else {
    set_double(m, "LoVInDegrees", 263.0);
    set_double(m, "Latin1InDegrees", 32.0);
    set_double(m, "Latin2InDegrees", 45.0);
    if (s.edition == 2) set_double(m, "LaDInDegrees", 32.0);
  }
  // Test keys go after every grid key, so they can override them. A double with no fractional part
  // is set as a long, e.g. dataDate 20240701.0, unless its name ends in InDegrees or InMetres.
  for (const auto& [k, v] : s.keys) {
    if (k == "shapeOfTheEarth") continue;
    if (v != std::floor(v) || ends_with(k, "InDegrees") || ends_with(k, "InMetres"))
      set_double(m, k, v);
    else
      set_long(m, k, long(v));
  }

  // Values in the message's own order: the scanning mode says where each point goes.
  const bool jcons = (s.scanning & 32) != 0;
  std::vector<double> vals(std::size_t(g.nx) * std::size_t(g.ny));
  for (int a = 0; a < g.nx; ++a)
    for (int b = 0; b < g.ny; ++b) {
      // a and b count along the message's i and j axes in scan order, and i, j is the 1-based grid
      // point stored there. Example: nx = 3 with bit 128 set gives a = 0, 1, 2 -> i = 3, 2, 1.
      const int i = ineg ? g.nx - a : a + 1, j = jpos ? b + 1 : g.ny - b;
      // With j consecutive the index is a*ny + b, otherwise b*nx + a. Example: nx = 3, ny = 2, not
      // consecutive, a = 2, b = 1 -> 5, the last slot.
      const std::size_t at = jcons ? std::size_t(a) * g.ny + b : std::size_t(b) * g.nx + a;
      const float v = expected_at(s, i, j);
      vals[at] = v == 9.999e20f ? -1.0 : double(v);  // -1 marks an absent point below
    }
  // Edition 2 uses IEEE packing with precision 1, the 32-bit form. Edition 1 uses simple packing
  // with decimal scale 0 and 24 bits per value, which is exact only for value_at's whole numbers.
  if (s.edition == 2) {
    check(codes_set_string(m, "packingType", "grid_ieee", nullptr), "packingType");
    set_long(m, "precision", 1);
  } else {
    check(codes_set_string(m, "packingType", "grid_simple", nullptr), "packingType");
    set_long(m, "decimalScaleFactor", 0);
    set_long(m, "bitsPerValue", 24);
  }
  // missingValue -1 matches the marker written into vals above, and it is set before the values
  // array. Entries equal to -1 therefore become bitmap holes instead of data.
  if (s.bitmap) {
    set_long(m, "bitmapPresent", 1);
    set_double(m, "missingValue", -1.0);
  }
  check(codes_set_double_array(m, "values", vals.data(), vals.size()), "values");
  for (const auto& [k, v] : s.strings) {
    std::size_t n = v.size();
    check(codes_set_string(m, k.c_str(), v.c_str(), &n), "set " + k);
  }
  const void* bytes = nullptr;
  std::size_t size = 0;
  // The bytes belong to the handle, which is deleted on return, so they are copied into the string
  // first.
  check(codes_get_message(m, &bytes, &size), "message");
  return std::string(static_cast<const char*>(bytes), size);
}

// No suite grid is involved here. The caller supplies every geometry key, and the values are
// already in message order. Templates 0 and 10 size the grid with Ni/Nj, the others with Nx/Ny.
std::string make_grid_message(const grid_plan& p, const std::vector<double>& values) {
  handle_ptr h(codes_handle_new_from_samples(nullptr, "GRIB2"));
  if (!h) throw std::runtime_error("no ecCodes sample GRIB2");
  codes_handle* m = h.get();
  set_long(m, "gridDefinitionTemplateNumber", p.template_number);
  const bool cylinder = p.template_number == 0 || p.template_number == 10;
  set_long(m, cylinder ? "Ni" : "Nx", p.nx);
  set_long(m, cylinder ? "Nj" : "Ny", p.ny);
  set_long(m, "numberOfDataPoints", p.nx * p.ny);
  // With the default shape 6 no radius is set. Shape 1 gets a sphere of 6371200 m here.
  set_long(m, "shapeOfTheEarth", p.shape);
  if (p.shape == 1) {
    set_long(m, "scaleFactorOfRadiusOfSphericalEarth", 0);
    set_long(m, "scaledValueOfRadiusOfSphericalEarth", 6371200);
  }
  set_long(m, "scanningMode", p.scanning);
  // Unlike make_message, no key is skipped. A shapeOfTheEarth entry here is therefore set again
  // after the radius keys.
  for (const auto& [k, v] : p.keys) {
    if (v != std::floor(v) || ends_with(k, "InDegrees") || ends_with(k, "InMetres"))
      set_double(m, k, v);
    else
      set_long(m, k, long(v));
  }
  check(codes_set_string(m, "packingType", "grid_ieee", nullptr), "packingType");
  set_long(m, "precision", 1);
  if (p.bitmap) {
    set_long(m, "bitmapPresent", 1);
    set_double(m, "missingValue", -1.0);
  }
  check(codes_set_double_array(m, "values", values.data(), values.size()), "values");
  const void* bytes = nullptr;
  std::size_t size = 0;
  check(codes_get_message(m, &bytes, &size), "message");
  return std::string(static_cast<const char*>(bytes), size);
}

}  // namespace gribtest
