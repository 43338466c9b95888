// rec2nc.cpp: Record files out as CF-NetCDF through netCDF-C.
//
// The grid mapping is the suite's own projection, written so that both GDAL and PROJ read it
// alike: earth_radius and latitude_of_projection_origin are always present (without them readers
// fall back silently to another earth or an origin on the equator). The 2-D latitude and
// longitude are the project's transforms' float positions, widened to double.
#include "rec2nc.hpp"

#include <netcdf.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numbers>
#include <string_view>

#include "estimator.hpp"  // the thresholds and the days of a Probability file
#include "recfile.hpp"
#include "toolkit.hpp"

namespace {

// Printed in `--help` and passed to every usage failure.
constexpr const char* usage_line = "rec2nc [--kind auto|prob|precip] IN OUT.nc";
constexpr double earth_radius = 6371200.0;  // metres, the suite's sphere
constexpr float missing_above = 1e10f;      // the suite's programs take larger values as missing
// netCDF's default float fill. Amounts above `missing_above` are replaced by it, and it is
// declared as the data variable's `_FillValue`.
constexpr float fill = NC_FILL_FLOAT;
constexpr std::int64_t prob_records = std::int64_t(days) * nthresholds;  // 240

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

// Longitude difference a - b in [-180, 180).
double lon_diff(double a, double b) {
  // `fmod` keeps the sign of a - b, so d lies in (-360, 360) and one fold brings it into range: a
  // = -170, b = 100 gives fmod(-270, 360) = -270, then 90.
  const double d = std::fmod(a - b, 360.0);
  return d >= 180.0 ? d - 360.0 : d < -180.0 ? d + 360.0 : d;
}

// netCDF-C's failures in its own words, as one line of the tool. A failure of the file system
// under HDF5 ("NetCDF: HDF error") is told by the system's own words where the call left them:
// callers that write clear errno first.
struct nc_writer {
  // Held by reference, so the string must outlive the writer.
  const std::string& file;
  void operator()(int status, const char* what) const {
    if (status == NC_NOERR) return;
    std::string cause = std::string(what) + ": " + nc_strerror(status);
    // errno is appended only for HDF errors, and only when nonzero. That is why callers zero it
    // just before such a call, so a stale value from earlier is not reported.
    if (status == NC_EHDFERR && errno != 0) cause += " (" + errno_text() + ")";
    tool_fail("write", file, cause);
  }
};

// Closes the file on any exit from scope while `id` is set. `run_rec2nc` resets `id` before its
// own checked close, so the file is not closed twice.
struct nc_closer {
  int id = -1;
  ~nc_closer() {
    if (id >= 0) nc_close(id);
  }
};

// The writing time for `history`: now, or SOURCE_DATE_EPOCH (seconds since 1970, the
// reproducible-builds convention) when it is set to a whole number, so that two runs on the same
// input can give the same bytes.
std::string utc_now() {
  std::time_t t = std::time(nullptr);
  if (const char* e = std::getenv("SOURCE_DATE_EPOCH")) {
    long long v = 0;
    const char* end = e + std::strlen(e);
    const auto r = std::from_chars(e, end, v);
    // The value is used only if the whole string parses as a non-negative whole number. "12abc"
    // stops parsing early and "-5" is negative, so both fall back to the current time.
    if (r.ec == std::errc() && r.ptr == end && *e != '\0' && v >= 0) t = std::time_t(v);
  }
  std::tm tm{};
  // Always UTC, so the stamp does not depend on the local time zone.
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// The attribute's name doubles as the label of a failure.
void text_att(const nc_writer& ok, int nc, int var, const char* name, const std::string& v) {
  ok(nc_put_att_text(nc, var, name, v.size(), v.c_str()), name);
}

std::string base_name(const std::string& p) {
  // A path without '/' is returned whole; one ending in '/' gives an empty name.
  const std::size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

// The block words are read in thousandths of a degree. The first point's position on the map plane
// is computed from the projection's origin. Its negation becomes `false_easting` and
// `false_northing`, so grid point (1, 1) sits at x = y = 0, where the coordinate variables written
// as i·dx and j·dy start.
cf_mapping cf_mapping_of(const suite_grid& g) {
  const double lat1 = g.block.word(4) * 1e-3, lon1 = g.block.word(5) * 1e-3;
  const double lov = g.block.word(7) * 1e-3;
  const double r = earth_radius;
  cf_mapping m;
  double x1 = 0, y1 = 0;  // the block's first point on the map plane, origin at the false origin
  if (g.kind == grid_kind::observation) {
    // Polar stereographic about the north pole, true at 60 N: rho = R (1 + sin 60) tan(45 - lat/2).
    const double rho1 = r * (1.0 + std::sin(rad(60.0))) * std::tan(rad(45.0 - lat1 / 2.0));
    x1 = rho1 * std::sin(rad(lon_diff(lon1, lov)));
    y1 = -rho1 * std::cos(rad(lon_diff(lon1, lov)));
    m.grid_mapping_name = "polar_stereographic";
    m.attributes = {{"straight_vertical_longitude_from_pole", {lov}},
                    {"latitude_of_projection_origin", {90.0}},
                    {"standard_parallel", {60.0}}};
  } else {
    // Lambert conformal, secant at the two standard parallels; the origin's latitude is the
    // first point's, so y1 is the rise of that parallel's arc between the meridians.
    const double lata = g.block.word(12) * 1e-3, latb = g.block.word(13) * 1e-3;
    // The cone constant n of the secant cone through the two standard parallels.
    const double n = std::log(std::cos(rad(lata)) / std::cos(rad(latb))) /
                     std::log(std::tan(rad(45.0 + latb / 2.0)) / std::tan(rad(45.0 + lata / 2.0)));
    const double f = std::cos(rad(lata)) * std::pow(std::tan(rad(45.0 + lata / 2.0)), n) / n;
    // rho1 is the radius of the first point's parallel on the cone.
    const double rho1 = r * f / std::pow(std::tan(rad(45.0 + lat1 / 2.0)), n);
    const double theta = n * rad(lon_diff(lon1, lov));
    x1 = rho1 * std::sin(theta);
    // The origin's latitude is lat1, so the origin's radius equals rho1, and y reduces to rho1 -
    // rho1·cos θ.
    y1 = rho1 - rho1 * std::cos(theta);
    m.grid_mapping_name = "lambert_conformal_conic";
    m.attributes = {{"standard_parallel", {lata, latb}},
                    {"longitude_of_central_meridian", {lov}},
                    {"latitude_of_projection_origin", {lat1}}};
  }
  // The grid's point (1, 1) is the block's point (1 - shift_i, 1 - shift_j).
  x1 -= g.shift_i * g.dx;
  y1 -= g.shift_j * g.dy;
  // Negated so that the grid's first point lands at 0 on both axes.
  m.attributes.push_back({"false_easting", {-x1}});
  m.attributes.push_back({"false_northing", {-y1}});
  m.attributes.push_back({"earth_radius", {r}});
  return m;
}

rec2nc_args parse_rec2nc_args(int argc, char** argv) {
  rec2nc_args a;
  std::vector<std::string> files;
  bool options = true;
  // The whole command line, joined with spaces, goes into the `history` attribute.
  for (int k = 0; k < argc; ++k) {
    if (k) a.command += ' ';
    a.command += argv[k];
  }
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    // `--help` prints and exits with `tool_finish`'s status before any later argument is checked.
    if (options && arg == "--help") {
      std::printf(
          "usage: %s\n"
          "Writes a Record file of a suite grid (verification, observation or listing, told by\n"
          "the record length) as CF-1.8 NetCDF-4 with its projection, x and y in metres and 2-D\n"
          "latitude and longitude. Values above 1e10 become the variable's _FillValue.\n"
          "  --kind prob    probability(day, threshold, y, x) in %%: 240 records of the\n"
          "                 verification grid (the default for such a file)\n"
          "  --kind precip  precipitation(day, y, x) in kg m-2 (the default for 30 records)\n"
          "  --kind auto    as above; any other count gives value(record, y, x)\n"
          "OUT.nc is written under a temporary name and renamed when complete.\n",
          usage_line);
      std::exit(tool_finish());
    }
    // After "--", every argument is taken as a file, even one that starts with "--".
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // Only arguments longer than "--" count as options, so a single "-" or "-x" is taken as a file
    // name.
    if (options && arg.size() > 2 && arg.substr(0, 2) == "--") {
      std::string name(arg), value;
      const std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      } else if (name == "--kind") {
        if (k + 1 >= argc) tool_usage_fail("--kind needs a value", usage_line);
        value = argv[++k];
      }
      if (name != "--kind") tool_usage_fail("unknown option " + name, usage_line);
      if (value == "auto") a.kind = rec_kind::automatic;
      else if (value == "prob") a.kind = rec_kind::prob;
      else if (value == "precip") a.kind = rec_kind::precip;
      else tool_usage_fail("--kind " + value + ": expected auto, prob or precip", usage_line);
      continue;
    }
    files.emplace_back(arg);
  }
  // Exactly two files, in order: input, then output.
  if (files.size() != 2) tool_usage_fail("expected IN and OUT.nc", usage_line);
  a.in = files[0];
  a.out = files[1];
  return a;
}

// Opens the Record file, settles the kind, defines the whole header, writes the coordinates, and
// then writes one field per record. `commit` is reached only after every netCDF call has reported
// success.
void run_rec2nc(const rec2nc_args& a) {
  record_file in;
  open_record_file(in, a.in);
  const suite_grid& g = *in.grid;
  const std::int64_t nrec = in.scan.records;
  rec_kind kind = a.kind;
  // Without `--kind`: 240 records on the verification grid make a Probability file, and 30 records
  // make daily fields. Any other count keeps the kind automatic, which writes `value(record, y,
  // x)`.
  if (kind == rec_kind::automatic)
    kind = nrec == prob_records && g.kind == grid_kind::verification ? rec_kind::prob
           : nrec == days                                           ? rec_kind::precip
                                                                    : rec_kind::automatic;
  if (kind == rec_kind::prob && (nrec != prob_records || g.kind != grid_kind::verification))
    tool_fail("read", a.in,
              std::to_string(nrec) + " records of the " + g.name +
                  " grid: a Probability file is " + std::to_string(prob_records) +
                  " records (30 days x 8 thresholds) of the verification grid");
  // The cap keeps every record number within int, as the 1-based record index is written as
  // NC_INT.
  if (nrec > std::int64_t(1) << 30) tool_fail("read", a.in, "too many records");

  output_file out(a.out);
  // NetCDF-4 is HDF5, written with seeks back into the file: a pipe or device cannot hold one.
  struct stat st;
  // Checks the temporary name, which is where the file is created; a pipe or device there is
  // refused before netCDF tries to write to it.
  if (::stat(out.temp().c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    tool_fail("write", out.path(), "not a regular file (a NetCDF-4 file is written with seeks)");
  const nc_writer ok{out.path()};
  nc_closer nc;
  ok(nc_create(out.temp().c_str(), NC_NETCDF4 | NC_CLOBBER, &nc.id), "create");
  int old_fill = 0;
  // No pre-fill pass is needed, since every value of every variable is written below.
  ok(nc_set_fill(nc.id, NC_NOFILL, &old_fill), "set fill");  // every value is written

  // Dimensions and coordinates.
  const bool prob = kind == rec_kind::prob, precip = kind == rec_kind::precip;
  int dx_dim, dy_dim, drec = -1, dthr = -1;
  // `--kind precip` sizes the day dimension by the record count, so it accepts any count.
  ok(nc_def_dim(nc.id, prob || precip ? "day" : "record", prob ? days : std::size_t(nrec), &drec),
     "day");
  if (prob) ok(nc_def_dim(nc.id, "threshold", nthresholds, &dthr), "threshold");
  ok(nc_def_dim(nc.id, "y", std::size_t(g.ny), &dy_dim), "y");
  ok(nc_def_dim(nc.id, "x", std::size_t(g.nx), &dx_dim), "x");

  int vrec, vthr = -1, vx, vy, vlat, vlon, vcrs, vdata;
  ok(nc_def_var(nc.id, prob || precip ? "day" : "record", NC_INT, 1, &drec, &vrec), "day");
  text_att(ok, nc.id, vrec, "long_name",
           prob || precip ? "day of the period (1 = first day)" : "record number in the file");
  if (prob) {
    ok(nc_def_var(nc.id, "threshold", NC_FLOAT, 1, &dthr, &vthr), "threshold");
    text_att(ok, nc.id, vthr, "long_name", "precipitation threshold");
    text_att(ok, nc.id, vthr, "units", "mm");
  }
  ok(nc_def_var(nc.id, "y", NC_DOUBLE, 1, &dy_dim, &vy), "y");
  text_att(ok, nc.id, vy, "standard_name", "projection_y_coordinate");
  text_att(ok, nc.id, vy, "long_name", "y coordinate of projection");
  text_att(ok, nc.id, vy, "units", "m");
  text_att(ok, nc.id, vy, "axis", "Y");
  ok(nc_def_var(nc.id, "x", NC_DOUBLE, 1, &dx_dim, &vx), "x");
  text_att(ok, nc.id, vx, "standard_name", "projection_x_coordinate");
  text_att(ok, nc.id, vx, "long_name", "x coordinate of projection");
  text_att(ok, nc.id, vx, "units", "m");
  text_att(ok, nc.id, vx, "axis", "X");

  const int yx[2] = {dy_dim, dx_dim};
  const std::size_t field_chunk[2] = {std::size_t(g.ny), std::size_t(g.nx)};
  ok(nc_def_var(nc.id, "lat", NC_DOUBLE, 2, yx, &vlat), "lat");
  ok(nc_def_var(nc.id, "lon", NC_DOUBLE, 2, yx, &vlon), "lon");
  // One chunk holds the whole field, compressed with shuffle and deflate level 1, matching the
  // data variable.
  for (const int v : {vlat, vlon}) {
    ok(nc_def_var_chunking(nc.id, v, NC_CHUNKED, field_chunk), "chunking");
    ok(nc_def_var_deflate(nc.id, v, 1, 1, 1), "deflate");
  }
  text_att(ok, nc.id, vlat, "standard_name", "latitude");
  text_att(ok, nc.id, vlat, "long_name", "latitude");
  text_att(ok, nc.id, vlat, "units", "degrees_north");
  text_att(ok, nc.id, vlon, "standard_name", "longitude");
  text_att(ok, nc.id, vlon, "long_name", "longitude");
  text_att(ok, nc.id, vlon, "units", "degrees_east");

  const cf_mapping m = cf_mapping_of(g);
  // A scalar variable that carries only the grid-mapping attributes; the data variable names it
  // through `grid_mapping`.
  ok(nc_def_var(nc.id, "crs", NC_INT, 0, nullptr, &vcrs), "crs");
  text_att(ok, nc.id, vcrs, "grid_mapping_name", m.grid_mapping_name);
  for (const auto& [name, values] : m.attributes)
    ok(nc_put_att_double(nc.id, vcrs, name, NC_DOUBLE, values.size(), values.data()), name);

  // The data variable: one chunk per field.
  std::vector<int> dims;
  std::vector<std::size_t> chunk;
  dims.push_back(drec);
  chunk.push_back(1);
  if (prob) {
    dims.push_back(dthr);
    chunk.push_back(1);
  }
  dims.insert(dims.end(), {dy_dim, dx_dim});
  chunk.insert(chunk.end(), {std::size_t(g.ny), std::size_t(g.nx)});
  const char* name = prob ? "probability" : precip ? "precipitation" : "value";
  ok(nc_def_var(nc.id, name, NC_FLOAT, int(dims.size()), dims.data(), &vdata), name);
  ok(nc_def_var_chunking(nc.id, vdata, NC_CHUNKED, chunk.data()), "chunking");
  ok(nc_def_var_deflate(nc.id, vdata, 1, 1, 1), "deflate");
  // no_fill = 0 together with `fill` declares `_FillValue`, so the replaced amounts read back as
  // missing.
  ok(nc_def_var_fill(nc.id, vdata, 0, &fill), "_FillValue");
  if (prob) {
    text_att(ok, nc.id, vdata, "long_name",
             "probability that the day's precipitation reaches the threshold");
    text_att(ok, nc.id, vdata, "units", "%");
  } else if (precip) {
    text_att(ok, nc.id, vdata, "standard_name", "precipitation_amount");
    text_att(ok, nc.id, vdata, "long_name", "daily precipitation amount");
    text_att(ok, nc.id, vdata, "units", "kg m-2");
  } else {
    text_att(ok, nc.id, vdata, "long_name", "values of the records");
  }
  text_att(ok, nc.id, vdata, "grid_mapping", "crs");
  text_att(ok, nc.id, vdata, "coordinates", "lat lon");

  const std::string what = prob     ? "Probability file"
                           : precip ? "daily fields"
                                    : "Record file";
  text_att(ok, nc.id, NC_GLOBAL, "title", base_name(a.in) + ": " + what + " on the " + g.description);
  text_att(ok, nc.id, NC_GLOBAL, "source",
           "Record file of the precipitation verification suite: " + std::to_string(nrec) +
               " records of " + std::to_string(g.points) + " 32-bit reals");
  text_att(ok, nc.id, NC_GLOBAL, "source_file", a.in);
  text_att(ok, nc.id, NC_GLOBAL, "history", utc_now() + " " + a.command);
  text_att(ok, nc.id, NC_GLOBAL, "Conventions", "CF-1.8");
  ok(nc_enddef(nc.id), "header");

  // Coordinates.
  {
    // Days or records are numbered from 1 as the coordinate's values.
    std::vector<int> idx(std::size_t(prob ? days : nrec));
    for (std::size_t k = 0; k < idx.size(); ++k) idx[k] = int(k + 1);
    ok(nc_put_var_int(nc.id, vrec, idx.data()), "day");
    // `thresholds` must hold at least `nthresholds` floats, the length of the threshold dimension.
    if (prob) ok(nc_put_var_float(nc.id, vthr, thresholds), "threshold");
    // One buffer sized to the longer axis serves both x and y; each put writes only its own
    // dimension's length.
    std::vector<double> c(std::size_t(std::max(g.nx, g.ny)));
    for (int i = 0; i < g.nx; ++i) c[std::size_t(i)] = i * g.dx;
    ok(nc_put_var_double(nc.id, vx, c.data()), "x");
    for (int j = 0; j < g.ny; ++j) c[std::size_t(j)] = j * g.dy;
    ok(nc_put_var_double(nc.id, vy, c.data()), "y");
    std::vector<float> lon(std::size_t(g.points)), lat(std::size_t(g.points));
    // `grid_positions` fills float positions; they are widened one by one into the double
    // variables.
    grid_positions(g, lon.data(), lat.data());
    std::vector<double> wide(std::size_t(g.points));
    for (std::size_t n = 0; n < wide.size(); ++n) wide[n] = lat[n];
    ok(nc_put_var_double(nc.id, vlat, wide.data()), "lat");
    for (std::size_t n = 0; n < wide.size(); ++n) wide[n] = lon[n];
    ok(nc_put_var_double(nc.id, vlon, wide.data()), "lon");
  }

  // Records, one field at a time.
  std::vector<float> field(std::size_t(g.points));
  // Sized for the four dimensions of a Probability file. With rank 3, only the first three entries
  // are used, and the leading counts stay 1.
  std::size_t start[4] = {0, 0, 0, 0}, count[4] = {1, 1, 1, 1};
  const int rank = int(dims.size());
  count[rank - 2] = std::size_t(g.ny);
  count[rank - 1] = std::size_t(g.nx);
  for (std::int64_t k = 1; k <= nrec; ++k) {
    read_record_at(in, k, field.data());
    for (float& v : field)
      if (v > missing_above) v = fill;
    if (prob) {
      // Eight thresholds per day: record k = 10 goes to day index 1, threshold index 1.
      start[0] = std::size_t((k - 1) / nthresholds);
      start[1] = std::size_t((k - 1) % nthresholds);
    } else {
      start[0] = std::size_t(k - 1);
    }
    // Cleared so that an HDF failure reports errno from this write alone.
    errno = 0;
    ok(nc_put_vara_float(nc.id, vdata, start, count, field.data()), name);
  }
  // `id` is taken out of the closer first, so a failing close is reported once and not retried by
  // the destructor.
  const int id = nc.id;
  nc.id = -1;
  errno = 0;
  ok(nc_close(id), "close");
  // Reached only after the close has written everything, so an incomplete file is never put in
  // place of OUT.
  out.commit();
}
