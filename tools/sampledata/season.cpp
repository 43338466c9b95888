// season.cpp: a sample season for the season workflow, in the layouts of real daily data.
//
// 30 days, 2024-07-01 to 2024-07-30. Each day has its own weather, a set of rain cells on the
// Verification grid; every member moves the cells a few points, rescales their peaks and adds
// showers of its own, and the analysis is one more such draw, carried onto the Observation grid
// through the suite's own grid transforms, with rain of its own over the rest of the grid. So
// the members and the analysis share their rain areas and the probabilities mean something.
//
//   members/MM/MM_YYYYMMDD        member MM's input of the day: a Grid listing of the 903 x 675
//                                 field (member cn on odd days, p1 on days 1 to 5), a GRIB2
//                                 message on the Verification grid (member n4 on days 26 to 30:
//                                 template 3.30, ensemble product template 4.11, 32-bit reals)
//                                 or a one-record file of the Verification grid (every other
//                                 member and day); the kind is in the content, not in the name
//   st4/st4_conus.YYYYMMDD12.24h.grb2
//                                 the analysis of the 24 hours ending at 12 UTC on the day:
//                                 GRIB2 on the Observation grid as the national Stage IV files
//                                 are (template 3.20, 1121 x 881, first point 23.117 N
//                                 240.976992 E, LaD 60, LoV 255, Dx = Dy = 4762.5 m, scanning
//                                 mode 64, sphere of 6371200 m; precipitation amount 0/1/8 with
//                                 product template 4.8, reference time the start of the
//                                 accumulation), points outside the analysed area absent through
//                                 the bitmap, values as 32-bit IEEE reals (exact to the bit)
//   season.yaml                   the season's description for the workflow
#include <eccodes.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

enum class form { listing, record, grib };

// The form of member k's input (0 = cn, 8 = n4) on day `day` (1 to 30).
form form_of(int k, int day) {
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

// The analysed area on the Observation grid, the same every day: an ellipse with a few gaps.
struct coverage {
  double cx, cy, ax, ay, hx[3], hy[3], hr[3];
  bool inside(int i, int j) const {
    const double u = (i - cx) / ax, v = (j - cy) / ay;
    if (u * u + v * v >= 1.0) return false;
    for (int h = 0; h < 3; ++h)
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

void fail_grib(const std::string& path, const char* what, int err) {
  std::fprintf(stderr, "sampledata: cannot write %s: ecCodes %s: %s\n", path.c_str(), what,
               codes_get_error_message(err));
  std::exit(2);
}

struct grib_key {
  const char* key;
  long value;
};

// A GRIB2 message from the keys (set in order: a template number before its keys) and the
// values in storage order, as 32-bit IEEE reals; with a bitmap when `bitmap`, absent where a
// value is `missing`.
std::string grib_message(const std::vector<grib_key>& keys, const double* values, std::size_t n,
                         bool bitmap, const std::string& path) {
  codes_handle* h = codes_grib_handle_new_from_samples(nullptr, "GRIB2");
  if (!h) fail_grib(path, "sample GRIB2", CODES_INTERNAL_ERROR);
  for (const grib_key& k : keys)
    if (const int e = codes_set_long(h, k.key, k.value)) fail_grib(path, k.key, e);
  std::size_t len = 0;  // the packing before the values
  if (int e = codes_set_string(h, "packingType", "grid_ieee", &len)) fail_grib(path, "packingType", e);
  if (int e = codes_set_long(h, "precision", 1)) fail_grib(path, "precision", e);
  if (bitmap) {
    if (int e = codes_set_long(h, "bitmapPresent", 1)) fail_grib(path, "bitmapPresent", e);
    if (int e = codes_set_double(h, "missingValue", missing)) fail_grib(path, "missingValue", e);
  }
  if (int e = codes_set_double_array(h, "values", values, n)) fail_grib(path, "values", e);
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

// The analysis of the 24 hours ending at 12 UTC on `end`, on the Observation grid.
std::string analysis_message(const std::vector<double>& values, std::chrono::sys_days end,
                             const std::string& path) {
  const std::vector<grib_key> keys = {
      {"centre", 7}, {"subCentre", 4}, {"significanceOfReferenceTime", 0},
      {"dataDate", yyyymmdd(end - std::chrono::days{1})}, {"dataTime", 1200},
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
      {"indicatorOfUnitOfTimeRange", 1}, {"forecastTime", 0},
      {"typeOfStatisticalProcessing", 1}, {"indicatorOfUnitForTimeRange", 1},
      {"lengthOfTimeRange", 24},
  };
  return grib_message(keys, values.data(), values.size(), true, path);
}

// Member k's (perturbation number k, 0 = cn) 24-hour forecast ending at 12 UTC on `end`, from
// 00 UTC the day before, on the Verification grid (Lambert conformal, template 3.30).
std::string member_message(const std::vector<float>& field, int k, std::chrono::sys_days end,
                           const std::string& path) {
  const std::vector<grib_key> keys = {
      {"centre", 7}, {"significanceOfReferenceTime", 1},
      {"dataDate", yyyymmdd(end - std::chrono::days{1})}, {"dataTime", 0},
      {"productionStatusOfProcessedData", 0}, {"typeOfProcessedData", 4},
      {"gridDefinitionTemplateNumber", 30}, {"shapeOfTheEarth", 1},
      {"scaleFactorOfRadiusOfSphericalEarth", 0}, {"scaledValueOfRadiusOfSphericalEarth", 6371200},
      {"Nx", vnx}, {"Ny", vny},
      {"latitudeOfFirstGridPoint", 28760000}, {"longitudeOfFirstGridPoint", 255010000},
      {"resolutionAndComponentFlags", 8}, {"LaD", 32000000}, {"LoV", 263000000},
      {"Dx", 4000000}, {"Dy", 4000000}, {"projectionCentreFlag", 0}, {"scanningMode", 64},
      {"Latin1", 32000000}, {"Latin2", 45000000},
      {"latitudeOfSouthernPole", -90000000}, {"longitudeOfSouthernPole", 0},
      {"discipline", 0}, {"productDefinitionTemplateNumber", 11},
      {"parameterCategory", 1}, {"parameterNumber", 8}, {"typeOfGeneratingProcess", 4},
      {"typeOfFirstFixedSurface", 1}, {"scaleFactorOfFirstFixedSurface", 0},
      {"scaledValueOfFirstFixedSurface", 0}, {"typeOfSecondFixedSurface", 255},
      {"typeOfEnsembleForecast", k == 0 ? 1 : 3}, {"perturbationNumber", k},
      {"numberOfForecastsInEnsemble", 9},
      {"indicatorOfUnitOfTimeRange", 1}, {"forecastTime", 12},
      {"typeOfStatisticalProcessing", 1}, {"indicatorOfUnitForTimeRange", 1},
      {"lengthOfTimeRange", 24},
  };
  const std::vector<double> values(field.begin(), field.end());
  return grib_message(keys, values.data(), values.size(), false, path);
}

std::string season_yaml(std::uint64_t seed) {
  std::string s;
  char line[160];
  std::snprintf(line, sizeof line,
                "# A sample season written by `sampledata season` (seed %llu). Paths are taken\n"
                "# from this file's folder.\n",
                static_cast<unsigned long long>(seed));
  s += line;
  s += "dates:\n";
  for (int d = 0; d < days; ++d)
    s += "  - \"" + ymd(std::chrono::sys_days{first_day} + std::chrono::days{d}, "-") + "\"\n";
  s += "# Each member's daily input: a Grid listing, a one-record file of the Verification grid\n"
       "# or a GRIB message on it, told apart by the file's content.\n"
       "members:\n";
  for (const char* m : members)
    s += std::string("  ") + m + ": members/" + m + "/" + m + "_{ymd}\n";
  s += "# The daily analyses: GRIB2 on the Observation grid.\n"
       "analysis: st4/st4_conus.{ymd}12.24h.grb2\n"
       "output: out\n"
       "# Records drawn as maps: day 1 at the lowest, a middle and the highest threshold, and\n"
       "# the analysis of day 1.\n"
       "maps:\n"
       "  prob.dat: [1, 4, 8]\n"
       "  ST4.dat: [1]\n";
  return s;
}

}  // namespace

void write_season(const options& o) {
  rng area_rng(o.seed * 0x94d049bb133111ebULL + 0x73656173);
  const coverage area = draw_coverage(area_rng);
  std::vector<float> vfield(std::size_t(vnx) * vny), lfield(std::size_t(lnx) * lny),
      ofield(std::size_t(onx) * ony);
  std::vector<double> ovalues(ofield.size());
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
      const form f = form_of(k, day);
      if (f == form::listing) {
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
    const std::string name = "st4_conus." + stamp + "12.24h.grb2";
    write_text_file(st4, name.c_str(), analysis_message(ovalues, date, st4.dir + "/" + name));
  }
  write_text_file(o, "season.yaml", season_yaml(o.seed));
}

}  // namespace sample
