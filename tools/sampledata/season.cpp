// season.cpp: a sample season for the season workflow, in the layouts of real daily data.
//
// 30 days, 2024-07-01 to 2024-07-30; the day of a date is the 24 hours ending at 12 UTC on it.
// Each day has its own weather, a set of rain cells on the Verification grid; every member moves
// the cells a few points, rescales their peaks and adds showers of its own, and the analysis is
// one more such draw, carried onto the Observation grid through the suite's own grid transforms,
// with rain of its own over the rest of the grid. So the members and the analysis share their
// rain areas and the probabilities mean something. A day's amount is split into its hours by
// fixed fractions (more in the afternoon and evening), the same for every field.
//
//   members/MM/MM_YYYYMMDD        member MM's input of the day: a Grid listing of the 903 x 675
//                                 field (member cn on odd days, p1 on days 1 to 5), a GRIB2
//                                 message on the Verification grid (member n4 on days 26 to 30:
//                                 template 3.30, ensemble product template 4.11, 32-bit reals)
//                                 or a one-record file of the Verification grid (every other
//                                 member and day); the kind is in the content, not in the name
//   members/p2/YYYYMMDD/p2.t00z.fFFF.grb2
//                                 member p2 on days 6 to 10 as a 12 km model writes it: the run
//                                 from 00 UTC the day before, a file per forecast hour 12 to 36,
//                                 each the amount of hour FFF - 1 to FFF (4.11, step FFF-1 to
//                                 FFF) on a 177 x 191 Lambert conformal grid of 12 km with one
//                                 standard parallel (38.5 N, LoV 262.5, first point 28.315 N
//                                 254.522 E, sphere of 6371229 m) around the Verification grid,
//                                 complex packing with spatial differencing; hour 12 lies before
//                                 the day
//   members/p3/YYYYMMDD/p3.t00z.fFFF.grb2
//                                 member p3 on days 16 to 20 as a global model's running totals:
//                                 the same run, files every 6 hours from 6 to 36, each the total
//                                 from the start of the run (step 0 to FFF) on a 0.125-degree
//                                 latitude-longitude grid (221 x 168, 252.125 to 279.625 E, rows
//                                 from 48.875 N south to 28 N), simple packing of 16 bits; the
//                                 day is the 36-hour total less the 12-hour one, and the first
//                                 12 hours carry rain of their own
//   st4/st4_conus.YYYYMMDD12.24h.grb2
//                                 the analysis of the 24 hours ending at 12 UTC on the day:
//                                 GRIB2 on the Observation grid as the national Stage IV files
//                                 are (template 3.20, 1121 x 881, first point 23.117 N
//                                 240.976992 E, LaD 60, LoV 255, Dx = Dy = 4762.5 m, scanning
//                                 mode 64, sphere of 6371200 m; precipitation amount 0/1/8 with
//                                 product template 4.8, reference time the start of the
//                                 accumulation), points outside the analysed area absent through
//                                 the bitmap, values as 32-bit IEEE reals (exact to the bit)
//   st4/st4_conus.YYYYMMDDHH.06h.grb2
//                                 on days 10 to 12 instead: the day's analysis as four six-hourly
//                                 files named by the end of their period (18, 00, 06, 12 UTC),
//                                 each with its own reference time, the start of its period
//   season.yaml                   the season's description for the workflow
//
// `sampledata campaign` writes the same files with the description as "a.yaml" (output out/a),
// system A of a campaign, and beside them system B, A's members wetter and displaced:
//
//   members-b/MM/MM_YYYYMMDD      member MM's input of the day in system B: a one-record file of
//                                 the Verification grid holding the cells A's member was drawn
//                                 from (showers included), each moved 5 points east with its
//                                 peak 1.3 times as high, whatever form A's input has that day
//   b.yaml                        system B's description: the same dates and analyses, output
//                                 out/b
//   campaign.yaml                 the two seasons and their comparison (output out/compare)
//
// The analysed area leaves out a disc inside the Verification grid (a radar gap), so that the
// remapped analysis has points without a value.
#include <eccodes.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gdswiz.hpp"
#include "rain.hpp"
#include "sampledata.hpp"
#include "suitegrid.hpp"

namespace sample {

namespace {

constexpr int days = 30;
constexpr int vnx = 502, vny = 543;     // Verification grid
constexpr int lnx = 903, lny = 675;     // listing grid; Verification (1, 1) is its (169, 88)
constexpr int lshift_i = 168, lshift_j = 87;
constexpr int onx = 1121, ony = 881;    // Observation grid
constexpr double missing = 9.999e20;    // the analysis's absent points, through the bitmap
const char* const members[9] = {"cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"};
constexpr std::chrono::year_month_day first_day{std::chrono::year{2024}, std::chrono::July,
                                                std::chrono::day{1}};
constexpr int six_hourly_first = 10, six_hourly_last = 12;  // days whose analysis is 4 files

// Member p2's grid: Lambert conformal, 12 km, tangent at 38.5 N, around the Verification grid.
constexpr int l12_nx = 177, l12_ny = 191;
constexpr std::int32_t l12_lat1 = 28315, l12_lon1 = 254522, l12_lov = 262500, l12_latin = 38500;
constexpr std::int32_t l12_dx = 12000;  // metres
// Member p3's grid: 0.125 degrees of latitude and longitude, rows from north to south.
constexpr int ll_nx = 221, ll_ny = 168;
constexpr double ll_lon1 = 252.125, ll_lat1 = 48.875, ll_step = 0.125;
constexpr int p2_first_hour = 12, p2_last_hour = 36;  // p2's files: forecast hours 12 to 36
constexpr int p3_every = 6;                           // p3's files: hours 6, 12, ..., 36
constexpr int window_start = 12;  // the day starts at hour 12 of the run from 00 UTC the day before
// System B of a campaign: every cell of a member this many points east, its peak times b_scale.
constexpr double b_shift = 5.0, b_scale = 1.3;

enum class form { listing, record, grib, hourly, totals };

// The form of member k's input (0 = cn, 8 = n4) on day `day` (1 to 30).
form form_of(int k, int day) {
  if (k == 2 && day >= 6 && day <= 10) return form::hourly;
  if (k == 3 && day >= 16 && day <= 20) return form::totals;
  if ((k == 0 && day % 2 == 1) || (k == 1 && day <= 5)) return form::listing;
  return k == 8 && day >= 26 ? form::grib : form::record;
}

std::string ymd(std::chrono::sys_days d, const char* sep) {
  const std::chrono::year_month_day t{d};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%s%02u%s%02u", int(t.year()), sep, unsigned(t.month()), sep,
                unsigned(t.day()));
  return buf;
}

// The share of a day's amount that falls in its hour h (1 to 24, hour 1 from 12 to 13 UTC):
// a diurnal cycle peaking in the evening; the 24 shares add up to 1.
std::array<double, 24> hour_shares() {
  std::array<double, 24> w{};
  double sum = 0;
  for (int h = 1; h <= 24; ++h) {
    w[std::size_t(h - 1)] = 1.0 + 0.6 * std::cos(6.283185307179586 * (h - 10.5) / 24.0);
    sum += w[std::size_t(h - 1)];
  }
  for (double& x : w) x /= sum;
  return w;
}

// The share of the day in its hours first + 1 to last (0 to 24).
double shares(const std::array<double, 24>& w, int first, int last) {
  double s = 0;
  for (int h = first + 1; h <= last; ++h) s += w[std::size_t(h - 1)];
  return s;
}

// Marks the listing's corners, outside an ellipse that holds the whole Verification window,
// with the listing's missing code.
void mark_listing_corners(float* f) {
  const double cx = 0.5 * (lnx + 1), cy = 0.5 * (lny + 1), ax = 0.56 * lnx, ay = 0.6 * lny;
  for (int j = 1; j <= lny; ++j)
    for (int i = 1; i <= lnx; ++i) {
      const double u = (i - cx) / ax, v = (j - cy) / ay;
      if (u * u + v * v > 1.0) f[std::size_t(j - 1) * lnx + std::size_t(i - 1)] = -9999.0f;
    }
}

// The analysed area on the Observation grid, the same every day: an ellipse with a few gaps,
// the last of them inside the Verification grid.
struct coverage {
  double cx, cy, ax, ay, hx[4], hy[4], hr[4];
  bool inside(int i, int j) const {
    const double u = (i - cx) / ax, v = (j - cy) / ay;
    if (u * u + v * v >= 1.0) return false;
    for (int h = 0; h < 4; ++h)
      if ((i - hx[h]) * (i - hx[h]) + (j - hy[h]) * (j - hy[h]) < hr[h] * hr[h]) return false;
    return true;
  }
};

coverage draw_coverage(rng& r) {
  coverage c{0.5 * (onx + 1), 0.5 * (ony + 1), 0.52 * onx, 0.56 * ony, {}, {}, {}};
  for (int h = 0; h < 3; ++h) {
    c.hx[h] = 150 + r.uniform() * (onx - 300);
    c.hy[h] = 150 + r.uniform() * (ony - 300);
    c.hr[h] = 8 + 14 * r.uniform();
  }
  // The radar gap: 20 points of the Observation grid about Verification point (150, 300).
  float gi = 150, gj = 300, lon = 0, lat = 0;
  grid_to_earth(suite_grid_of(grid_kind::verification), 1, &gi, &gj, &lon, &lat);
  earth_to_grid(suite_grid_of(grid_kind::observation), 1, &lon, &lat, &gi, &gj);
  c.hx[3] = gi, c.hy[3] = gj, c.hr[3] = 20;
  return c;
}

// Cells drawn on the Verification grid, carried onto the Observation grid: centres through the
// two grids' transforms, shapes scaled by the ratio of the grid lengths.
std::vector<cell> to_observation_grid(const std::vector<cell>& cells) {
  const suite_grid& v = suite_grid_of(grid_kind::verification);
  const suite_grid& o = suite_grid_of(grid_kind::observation);
  const int n = int(cells.size());
  std::vector<float> gi(cells.size()), gj(cells.size()), lon(cells.size()), lat(cells.size());
  for (int k = 0; k < n; ++k) {
    gi[std::size_t(k)] = float(cells[std::size_t(k)].x);
    gj[std::size_t(k)] = float(cells[std::size_t(k)].y);
  }
  grid_to_earth(v, n, gi.data(), gj.data(), lon.data(), lat.data());
  earth_to_grid(o, n, lon.data(), lat.data(), gi.data(), gj.data());
  const double s = (4762.5 / 4000.0) * (4762.5 / 4000.0);  // q grows as distance squared
  std::vector<cell> out;
  for (int k = 0; k < n; ++k) {
    if (gi[std::size_t(k)] == no_position) continue;
    cell c = cells[std::size_t(k)];
    c.x = gi[std::size_t(k)];
    c.y = gj[std::size_t(k)];
    c.a *= s, c.b *= s, c.c *= s;
    out.push_back(c);
  }
  return out;
}

// A member's own grid: where each of its points (in storage order) lies on the Verification
// grid's map plane, in Verification grid points (no_position where it has none).
struct model_grid {
  int nx, ny;
  std::vector<float> x, y;
};

// Verification-plane coordinates of n earth positions, through the listing grid's unbounded
// plane, so that points beyond the Verification grid's edges get theirs too.
void to_verification_plane(int n, const float* lon, const float* lat, float* x, float* y) {
  earth_to_grid(suite_grid_of(grid_kind::listing), n, lon, lat, x, y);
  for (int k = 0; k < n; ++k)
    if (x[k] != no_position) x[k] -= float(lshift_i), y[k] -= float(lshift_j);
}

model_grid lambert12_grid() {
  griddesc g;
  const std::int32_t words[13] = {3,      l12_nx, l12_ny, l12_lat1, l12_lon1, 8, l12_lov,
                                  l12_dx, l12_dx, 0,      64,     l12_latin, l12_latin};
  for (int k = 1; k <= 13; ++k) g.set(k, words[k - 1]);
  const int n = l12_nx * l12_ny;
  const std::size_t count = std::size_t(n);
  model_grid m{l12_nx, l12_ny, std::vector<float>(count), std::vector<float>(count)};
  std::vector<float> lon(count), lat(count);
  int valid = 0;
  gdswiz(g, 0, n, no_position, m.x.data(), m.y.data(), lon.data(), lat.data(), valid, 0, nullptr,
         nullptr);
  to_verification_plane(n, lon.data(), lat.data(), m.x.data(), m.y.data());
  return m;
}

model_grid latlon_grid() {
  const int n = ll_nx * ll_ny;
  const std::size_t count = std::size_t(n);
  model_grid m{ll_nx, ll_ny, std::vector<float>(count), std::vector<float>(count)};
  std::vector<float> lon(count), lat(count);
  for (int r = 0; r < ll_ny; ++r)  // storage row r is the r-th from the north
    for (int i = 0; i < ll_nx; ++i) {
      lon[std::size_t(r * ll_nx + i)] = float(ll_lon1 + ll_step * i);
      lat[std::size_t(r * ll_nx + i)] = float(ll_lat1 - ll_step * r);
    }
  to_verification_plane(n, lon.data(), lat.data(), m.x.data(), m.y.data());
  return m;
}

void fail_grib(const std::string& path, const char* what, int err) {
  std::fprintf(stderr, "sampledata: cannot write %s: ecCodes %s: %s\n", path.c_str(), what,
               codes_get_error_message(err));
  std::exit(2);
}

struct grib_key {
  const char* key;
  long value;
};

// How a message's values are stored: ecCodes' packing type and bits per value (0: as it sets
// them for that packing).
struct packing {
  const char* type;
  long bits;
};
constexpr packing ieee32{"grid_ieee", 0};

// A GRIB2 message from the keys (set in order: a template number before its keys), the forecast
// steps of its accumulation ("12-36", hours: ecCodes then sets the end of the interval too) and
// the values in storage order, packed as `p`; with a bitmap when `bitmap`, absent where a value
// is `missing`.
std::string grib_message(const std::vector<grib_key>& keys, const char* steps, packing p,
                         const double* values, std::size_t n, bool bitmap,
                         const std::string& path) {
  codes_handle* h = codes_grib_handle_new_from_samples(nullptr, "GRIB2");
  if (!h) fail_grib(path, "sample GRIB2", CODES_INTERNAL_ERROR);
  for (const grib_key& k : keys)
    if (const int e = codes_set_long(h, k.key, k.value)) fail_grib(path, k.key, e);
  std::size_t len = 0;
  if (int e = codes_set_string(h, "stepRange", steps, &len)) fail_grib(path, "stepRange", e);
  // IEEE reals are chosen before the values; the other packings start from simple packing of
  // that width and are changed once the values are in (ecCodes repacks them).
  if (p.bits == 0) {
    if (int e = codes_set_string(h, "packingType", p.type, &len)) fail_grib(path, "packingType", e);
    if (int e = codes_set_long(h, "precision", 1)) fail_grib(path, "precision", e);
  } else if (int e = codes_set_long(h, "bitsPerValue", p.bits)) {
    fail_grib(path, "bitsPerValue", e);
  }
  if (bitmap) {
    if (int e = codes_set_long(h, "bitmapPresent", 1)) fail_grib(path, "bitmapPresent", e);
    if (int e = codes_set_double(h, "missingValue", missing)) fail_grib(path, "missingValue", e);
  }
  if (int e = codes_set_double_array(h, "values", values, n)) fail_grib(path, "values", e);
  if (p.bits != 0)
    if (int e = codes_set_string(h, "packingType", p.type, &len)) fail_grib(path, "packingType", e);
  const void* msg = nullptr;
  std::size_t size = 0;
  if (int e = codes_get_message(h, &msg, &size)) fail_grib(path, "message", e);
  std::string bytes(static_cast<const char*>(msg), size);
  codes_handle_delete(h);
  return bytes;
}

long yyyymmdd(std::chrono::sys_days d) {
  const std::chrono::year_month_day t{d};
  return long(int(t.year())) * 10000 + long(unsigned(t.month())) * 100 + long(unsigned(t.day()));
}

std::string steps(int first, int last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

// An analysis on the Observation grid: the `hours` hours from `start_hour` UTC on `start`.
std::string analysis_message(const std::vector<double>& values, std::chrono::sys_days start,
                             int start_hour, int hours, const std::string& path) {
  const std::vector<grib_key> keys = {
      {"centre", 7}, {"subCentre", 4}, {"significanceOfReferenceTime", 0},
      {"dataDate", yyyymmdd(start)}, {"dataTime", 100L * start_hour},
      {"productionStatusOfProcessedData", 0}, {"typeOfProcessedData", 0},
      {"gridDefinitionTemplateNumber", 20}, {"shapeOfTheEarth", 1},
      {"scaleFactorOfRadiusOfSphericalEarth", 0}, {"scaledValueOfRadiusOfSphericalEarth", 6371200},
      {"Nx", onx}, {"Ny", ony},
      {"latitudeOfFirstGridPoint", 23117000}, {"longitudeOfFirstGridPoint", 240976992},
      {"resolutionAndComponentFlags", 8}, {"LaD", 60000000}, {"LoV", 255000000},
      {"Dx", 4762500}, {"Dy", 4762500}, {"projectionCentreFlag", 0}, {"scanningMode", 64},
      {"discipline", 0}, {"productDefinitionTemplateNumber", 8},
      {"parameterCategory", 1}, {"parameterNumber", 8},
      {"typeOfGeneratingProcess", 2}, {"generatingProcessIdentifier", 182},
      {"typeOfFirstFixedSurface", 1}, {"scaleFactorOfFirstFixedSurface", 0},
      {"scaledValueOfFirstFixedSurface", 0}, {"typeOfSecondFixedSurface", 255},
      {"indicatorOfUnitOfTimeRange", 1}, {"typeOfStatisticalProcessing", 1},
      {"indicatorOfUnitForTimeRange", 1},
  };
  return grib_message(keys, steps(0, hours).c_str(), ieee32, values.data(), values.size(), true,
                      path);
}

// The product keys of member k's (perturbation number k, 0 = cn) forecast from the run at
// 00 UTC on `run`.
std::vector<grib_key> member_product(int k, std::chrono::sys_days run) {
  return {
      {"discipline", 0}, {"productDefinitionTemplateNumber", 11},
      {"parameterCategory", 1}, {"parameterNumber", 8}, {"typeOfGeneratingProcess", 4},
      {"typeOfFirstFixedSurface", 1}, {"scaleFactorOfFirstFixedSurface", 0},
      {"scaledValueOfFirstFixedSurface", 0}, {"typeOfSecondFixedSurface", 255},
      {"typeOfEnsembleForecast", k == 0 ? 1 : 3}, {"perturbationNumber", k},
      {"numberOfForecastsInEnsemble", 9},
      {"indicatorOfUnitOfTimeRange", 1}, {"typeOfStatisticalProcessing", 1},
      {"indicatorOfUnitForTimeRange", 1},
      {"centre", 7}, {"significanceOfReferenceTime", 1},
      {"dataDate", yyyymmdd(run)}, {"dataTime", 0},
      {"productionStatusOfProcessedData", 0}, {"typeOfProcessedData", 4},
  };
}

std::vector<grib_key> with(std::vector<grib_key> a, const std::vector<grib_key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Member k's 24-hour forecast ending at 12 UTC on `end`, from 00 UTC the day before, on the
// Verification grid (Lambert conformal, template 3.30).
std::string member_message(const std::vector<float>& field, int k, std::chrono::sys_days end,
                           const std::string& path) {
  const std::vector<grib_key> grid = {
      {"gridDefinitionTemplateNumber", 30}, {"shapeOfTheEarth", 1},
      {"scaleFactorOfRadiusOfSphericalEarth", 0}, {"scaledValueOfRadiusOfSphericalEarth", 6371200},
      {"Nx", vnx}, {"Ny", vny},
      {"latitudeOfFirstGridPoint", 28760000}, {"longitudeOfFirstGridPoint", 255010000},
      {"resolutionAndComponentFlags", 8}, {"LaD", 32000000}, {"LoV", 263000000},
      {"Dx", 4000000}, {"Dy", 4000000}, {"projectionCentreFlag", 0}, {"scanningMode", 64},
      {"Latin1", 32000000}, {"Latin2", 45000000},
      {"latitudeOfSouthernPole", -90000000}, {"longitudeOfSouthernPole", 0},
  };
  const std::vector<double> values(field.begin(), field.end());
  return grib_message(with(grid, member_product(k, end - std::chrono::days{1})),
                      steps(window_start, window_start + 24).c_str(), ieee32, values.data(),
                      values.size(), false, path);
}

// Member p2's grid keys (template 3.30, one standard parallel, sphere of 6371229 m).
const std::vector<grib_key> lambert12_keys = {
    {"gridDefinitionTemplateNumber", 30}, {"shapeOfTheEarth", 6},
    {"Nx", l12_nx}, {"Ny", l12_ny},
    {"latitudeOfFirstGridPoint", 1000L * l12_lat1}, {"longitudeOfFirstGridPoint", 1000L * l12_lon1},
    {"resolutionAndComponentFlags", 8}, {"LaD", 1000L * l12_latin}, {"LoV", 1000L * l12_lov},
    {"Dx", 1000L * l12_dx}, {"Dy", 1000L * l12_dx}, {"projectionCentreFlag", 0},
    {"scanningMode", 64}, {"Latin1", 1000L * l12_latin}, {"Latin2", 1000L * l12_latin},
    {"latitudeOfSouthernPole", -90000000}, {"longitudeOfSouthernPole", 0},
};

// Member p3's grid keys (template 3.0, rows from north to south, sphere of 6371229 m).
const std::vector<grib_key> latlon_keys = {
    {"gridDefinitionTemplateNumber", 0}, {"shapeOfTheEarth", 6},
    {"Ni", ll_nx}, {"Nj", ll_ny},
    {"latitudeOfFirstGridPoint", std::lround(ll_lat1 * 1e6)},
    {"longitudeOfFirstGridPoint", std::lround(ll_lon1 * 1e6)},
    {"resolutionAndComponentFlags", 48},
    {"latitudeOfLastGridPoint", std::lround((ll_lat1 - ll_step * (ll_ny - 1)) * 1e6)},
    {"longitudeOfLastGridPoint", std::lround((ll_lon1 + ll_step * (ll_nx - 1)) * 1e6)},
    {"iDirectionIncrement", std::lround(ll_step * 1e6)},
    {"jDirectionIncrement", std::lround(ll_step * 1e6)}, {"scanningMode", 0},
};

// A file of member p2 or p3 for the run at 00 UTC on `run`:
// members/MM/YYYYMMDD/MM.t00z.fFFF.grb2.
std::string model_file(int k, std::chrono::sys_days run, int hour, const options& o,
                       options& folder) {
  folder = o;
  folder.dir = o.dir + "/members/" + members[k] + "/" + ymd(run, "");
  char name[64];
  std::snprintf(name, sizeof name, "%s.t00z.f%03d.grb2", members[k], hour);
  return name;
}

// Member p2's files of the day ending at 12 UTC on `end`: the amounts of hours 11-12 to 35-36
// of the run from 00 UTC the day before. `day` is the day's field, `before` the rain of the
// run's first 12 hours, both at p2's points.
void write_hourly(int k, std::chrono::sys_days end, const std::vector<double>& day,
                  const std::vector<double>& before, const std::array<double, 24>& w,
                  const options& o) {
  const std::chrono::sys_days run = end - std::chrono::days{1};
  std::vector<double> v(day.size());
  for (int f = p2_first_hour; f <= p2_last_hour; ++f) {
    for (std::size_t n = 0; n < v.size(); ++n)
      v[n] = f <= window_start ? before[n] / window_start
                               : day[n] * w[std::size_t(f - window_start - 1)];
    options folder;
    const std::string name = model_file(k, run, f, o, folder);
    const std::string path = folder.dir + "/" + name;
    write_text_file(folder, name.c_str(),
                    grib_message(with(lambert12_keys, member_product(k, run)),
                                 steps(f - 1, f).c_str(),
                                 {"grid_complex_spatial_differencing", 16}, v.data(), v.size(),
                                 false, path));
  }
}

// Member p3's files of the day ending at 12 UTC on `end`: the totals from the start of the run
// (00 UTC the day before) to hours 6, 12, ..., 36.
void write_totals(int k, std::chrono::sys_days end, const std::vector<double>& day,
                  const std::vector<double>& before, const std::array<double, 24>& w,
                  const options& o) {
  const std::chrono::sys_days run = end - std::chrono::days{1};
  std::vector<double> v(day.size());
  for (int f = p3_every; f <= window_start + 24; f += p3_every) {
    const double early = double(std::min(f, window_start)) / window_start;
    const double late = f > window_start ? shares(w, 0, f - window_start) : 0.0;
    for (std::size_t n = 0; n < v.size(); ++n) v[n] = before[n] * early + day[n] * late;
    options folder;
    const std::string name = model_file(k, run, f, o, folder);
    const std::string path = folder.dir + "/" + name;
    write_text_file(folder, name.c_str(),
                    grib_message(with(latlon_keys, member_product(k, run)), steps(0, f).c_str(),
                                 {"grid_simple", 16}, v.data(), v.size(), false, path));
  }
}

// A season's description: system A's (the season's own inputs) or, with `b_dir` ("members-b"),
// system B's, whose members are one-record files in b_dir; `output` is its output directory.
std::string season_yaml(std::uint64_t seed, const std::string& output, const std::string& b_dir) {
  const std::string seed_text = std::to_string(seed);
  std::string s;
  if (b_dir.empty())
    s += "# A sample season written by `sampledata season` (seed " + seed_text + "). Paths are taken\n"
         "# from this file's folder.\n";
  else
    s += "# System B of the sample campaign written by `sampledata campaign` (seed " + seed_text +
         "):\n"
         "# system A's members (a.yaml) with every rain cell 5 points further east and its peak\n"
         "# 1.3 times as high. Paths are taken from this file's folder.\n";
  s += "dates:\n";
  for (int d = 0; d < days; ++d)
    s += "  - \"" + ymd(std::chrono::sys_days{first_day} + std::chrono::days{d}, "-") + "\"\n";
  if (b_dir.empty()) {
    s += "# Each member's daily input: a Grid listing, a one-record file of the Verification grid\n"
         "# or a GRIB message on it, told apart by the file's content. On some days p2 and p3\n"
         "# come as models write them instead, a file per forecast hour of the run from 00 UTC\n"
         "# the day before, of which the day is hours 12 to 36: p2 the amount of each hour on a\n"
         "# 12 km Lambert grid, p3 the totals since the start of the run on a latitude-longitude\n"
         "# grid. A day takes the files of the first pattern that has any.\n"
         "members:\n";
    for (const char* m : members) {
      const std::string name = m;
      if (name == "p2" || name == "p3")
        s += "  " + name + ":\n    path:\n      - \"members/{member}/{member}_{ymd}\"\n"
             "      - \"members/{member}/{run:%Y%m%d}/{member}.t{run:%H}z.f{fh:03}.grb2\"\n"
             "    hours: 12-36\n";
      else
        s += "  " + name + ": members/" + name + "/" + name + "_{ymd}\n";
    }
  } else {
    s += "# Each member's daily input: a one-record file of the Verification grid.\n"
         "members:\n";
    for (const char* m : members)
      s += "  " + std::string(m) + ": " + b_dir + "/" + m + "/" + m + "_{ymd}\n";
  }
  s += "# The daily analyses: GRIB2 on the Observation grid, the day's 24 hours in one file or,\n"
       "# where there is none, in the six-hourly files that end inside the day.\n"
       "analysis:\n"
       "  path:\n"
       "    - \"st4/st4_conus.{ymd}12.24h.grb2\"\n"
       "    - \"st4/st4_conus.{valid:%Y%m%d%H}.06h.grb2\"\n"
       "  period: day\n"
       "output: " + output + "\n"
       "# Records drawn as maps: day 1 at the lowest, a middle and the highest threshold, and\n"
       "# the analysis of day 1.\n"
       "maps:\n"
       "  prob.dat: [1, 4, 8]\n"
       "  ST4.dat: [1]\n";
  return s;
}

// The campaign's description: the two systems' seasons and what is compared.
constexpr const char* campaign_yaml =
    "# A campaign: seasons of systems over periods, run as one workflow (tools/season campaign.yaml)\n"
    "seasons:            # name: the season's YAML (relative to this file)\n"
    "  a: a.yaml\n"
    "  b: b.yaml\n"
    "compare:            # name: the seasons compared, the first the reference\n"
    "  july: [a, b]\n"
    "output: out/compare   # the comparisons: out/compare/july.html and july.csv\n";

}  // namespace

void write_season(const options& o, const season_layout& l) {
  rng area_rng(o.seed * 0x94d049bb133111ebULL + 0x73656173);
  const coverage area = draw_coverage(area_rng);
  const std::array<double, 24> w = hour_shares();
  const model_grid l12 = lambert12_grid(), ll = latlon_grid();
  std::vector<float> vfield(std::size_t(vnx) * vny), lfield(std::size_t(lnx) * lny),
      ofield(std::size_t(onx) * ony);
  std::vector<double> ovalues(ofield.size()), part(ofield.size()), day_at, before_at;
  std::vector<float> bfield(l.b_dir.empty() ? 0 : vfield.size());
  std::vector<cell> b_cells;
  options st4 = o;
  st4.dir = o.dir + "/st4";
  for (int day = 1; day <= days; ++day) {
    const std::chrono::sys_days date = std::chrono::sys_days{first_day} + std::chrono::days{day - 1};
    const std::string stamp = ymd(date, "");
    rng r(o.seed * 0xbf58476d1ce4e5b9ULL + std::uint64_t(day) * 0x9e3779b97f4a7c15ULL + 11);
    const std::vector<cell> weather = draw_cells(r, vnx, vny, 60, 14.0, 6.0);
    for (int k = 0; k < 9; ++k) {
      std::vector<cell> cells = perturb(r, weather, 6.0, 0.4);
      const std::vector<cell> showers = draw_cells(r, vnx, vny, 8, 6.0, 4.0);
      cells.insert(cells.end(), showers.begin(), showers.end());
      options m = o;
      m.dir = o.dir + "/members/" + members[k];
      const std::string name = std::string(members[k]) + "_" + stamp;
      if (!l.b_dir.empty()) {
        // System B: the same cells on the Verification grid, moved east and wetter, drawn
        // before A's input shifts them to its own grid; B takes no random numbers, so A's
        // files stay those of the season.
        b_cells = cells;
        for (cell& c : b_cells) c.x += b_shift, c.peak *= b_scale;
        render(b_cells, vnx, vny, 1.0, bfield.data());
        options b = o;
        b.dir = o.dir + "/" + l.b_dir + "/" + members[k];
        write_text_file(b, name.c_str(), record_bytes(bfield.data(), bfield.size()));
      }
      const form f = form_of(k, day);
      if (f == form::hourly || f == form::totals) {
        // The day's field at the model's points; the run's first 12 hours brought the same
        // cells 30 points further west, at half their peaks.
        const model_grid& g = f == form::hourly ? l12 : ll;
        std::vector<cell> earlier = cells;
        for (cell& c : earlier) c.x -= 30, c.peak *= 0.5;
        day_at.resize(g.x.size());
        before_at.resize(g.x.size());
        render_at(cells, int(g.x.size()), g.x.data(), g.y.data(), no_position, 1.0, day_at.data());
        render_at(earlier, int(g.x.size()), g.x.data(), g.y.data(), no_position, 1.0,
                  before_at.data());
        if (f == form::hourly) write_hourly(k, date, day_at, before_at, w, o);
        else write_totals(k, date, day_at, before_at, w, o);
      } else if (f == form::listing) {
        for (cell& c : cells) c.x += lshift_i, c.y += lshift_j;
        render(cells, lnx, lny, 1.0, lfield.data());
        mark_listing_corners(lfield.data());
        const std::string title = " LISTING OF MEMBER " + std::string(members[k]) + ", 24 H TO " +
                                  ymd(date, "-") + " 12 UTC, SAMPLE\n";
        write_text_file(m, name.c_str(), listing_text(lfield.data(), title));
      } else {
        render(cells, vnx, vny, 1.0, vfield.data());
        write_text_file(m, name.c_str(),
                        f == form::grib ? member_message(vfield, k, date, m.dir + "/" + name)
                                        : record_bytes(vfield.data(), vfield.size()));
      }
    }
    std::vector<cell> cells = to_observation_grid(perturb(r, weather, 3.0, 0.25));
    const std::vector<cell> elsewhere = draw_cells(r, onx, ony, 90, 18.0, 5.0);
    cells.insert(cells.end(), elsewhere.begin(), elsewhere.end());
    render(cells, onx, ony, 1.0, ofield.data());
    for (int j = 1; j <= ony; ++j)
      for (int i = 1; i <= onx; ++i) {
        const std::size_t n = std::size_t(j - 1) * onx + std::size_t(i - 1);
        ovalues[n] = area.inside(i, j) ? double(ofield[n]) : missing;
      }
    const std::chrono::sys_days before = date - std::chrono::days{1};
    if (day < six_hourly_first || day > six_hourly_last) {
      const std::string name = "st4_conus." + stamp + "12.24h.grb2";
      write_text_file(st4, name.c_str(),
                      analysis_message(ovalues, before, 12, 24, st4.dir + "/" + name));
      continue;
    }
    for (int q = 0; q < 4; ++q) {  // periods ending 18, 00, 06 and 12 UTC
      const double share = shares(w, 6 * q, 6 * q + 6);
      for (std::size_t n = 0; n < ovalues.size(); ++n)
        part[n] = ovalues[n] == missing ? missing : ovalues[n] * share;
      const int start_hour = (12 + 6 * q) % 24, end_hour = (start_hour + 6) % 24;
      const std::chrono::sys_days start_day = q < 2 ? before : date;
      const std::chrono::sys_days end_day = q < 1 ? before : date;
      char name[64];
      std::snprintf(name, sizeof name, "st4_conus.%s%02d.06h.grb2", ymd(end_day, "").c_str(),
                    end_hour);
      write_text_file(st4, name,
                      analysis_message(part, start_day, start_hour, 6, st4.dir + "/" + name));
    }
  }
  write_text_file(o, l.yaml.c_str(), season_yaml(o.seed, l.output, ""));
}

void write_campaign(const options& o) {
  const season_layout a{"a.yaml", "out/a", "members-b"};
  write_season(o, a);
  write_text_file(o, "b.yaml", season_yaml(o.seed, "out/b", a.b_dir));
  write_text_file(o, "campaign.yaml", campaign_yaml);
}

}  // namespace sample
