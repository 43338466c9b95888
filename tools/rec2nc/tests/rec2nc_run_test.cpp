// rec2nc_run_test.cpp: the built rec2nc in scratch directories: its files read back with
// netCDF-C (values bit for bit, fill above 1e10, coordinates, attributes, chunks), GDAL and pyproj
// placing every point of the three grids where the project's transforms do, and bad inputs.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "estimator.hpp"
#include "suitegrid.hpp"
#include "testkit.hpp"

#ifndef REC2NC_TEST_DIR
// The directory that holds check_georef.py; without a definition from the build, the script is
// looked for in the current directory.
#define REC2NC_TEST_DIR "."
#endif

namespace {

using testkit::bits;
using testkit::lines;

// netCDF-C calls in the tests: a failure throws with the library's words.
void nc(int status, const std::string& what) {
  // Any status other than NC_NOERR becomes an exception that carries the step's name and
  // netCDF-C's own message, so a failing call ends the test case with readable text instead of a
  // code that has to be checked.
  if (status != NC_NOERR) throw std::runtime_error(what + ": " + nc_strerror(status));
}

// Keeps one netCDF file open for the length of a scope. The constructor throws through nc when the
// file cannot be opened, and the destructor closes only an id that was obtained.
struct ncfile {
  int id = -1;
  // Files are opened read-only by default; the earth_radius check passes NC_WRITE so that it can
  // delete an attribute.
  explicit ncfile(const std::string& path, int mode = NC_NOWRITE) { nc(nc_open(path.c_str(), mode, &id), path); }
  ~ncfile() {
    if (id >= 0) nc_close(id);
  }
  int var(const char* name) const {
    int v = -1;
    nc(nc_inq_varid(id, name, &v), name);
    return v;
  }
  // Sizes the string from the attribute's stored length, so it holds exactly the attribute's
  // characters with no terminator added; exact comparisons such as against "CF-1.8" or "crs" rely
  // on this.
  std::string text(int var, const char* name) const {
    std::size_t n = 0;
    nc(nc_inq_attlen(id, var, name, &n), name);
    std::string s(n, '\0');
    nc(nc_get_att_text(id, var, name, s.data()), name);
    return s;
  }
  // Reads any numeric attribute as doubles, with netCDF-C converting the type; export_for_check
  // uses it for every non-text attribute of crs.
  std::vector<double> numbers(int var, const char* name) const {
    std::size_t n = 0;
    nc(nc_inq_attlen(id, var, name, &n), name);
    std::vector<double> v(n);
    nc(nc_get_att_double(id, var, name, v.data()), name);
    return v;
  }
};

// The value the tests put in record k (1-based) at point n: the record's number, and at the first
// points the cases that matter for fill and bit-for-bit copying.
float input_value(int k, std::size_t n) {
  // Points 0 to 7 test the fill limit from both sides and test bit patterns that a careless
  // conversion would change. Point 2 is the float just above 1e10: it prints like 1e10 but must
  // become fill.
  switch (n) {
    case 0: return 9.999e20f;                                               // missing: fill
    case 1: return 1e10f;                                                   // the limit itself: kept
    case 2: return std::nextafter(1e10f, 2e10f);                            // just above: fill
    case 3: return -0.0f;                                                   // sign kept
    case 4: return std::bit_cast<float>(std::uint32_t(0x7fc12345));         // NaN payload kept
    case 5: return -std::numeric_limits<float>::infinity();                 // kept
    case 6: return std::numeric_limits<float>::infinity();                  // above 1e10: fill
    case 7: return std::numeric_limits<float>::denorm_min();                // kept
    // Every other point holds its record's number, so a record stored in the wrong slot is caught.
    // Points 97, 194 and so on add 0.5, giving each field a value that is not a whole number.
    default: return float(k) + (n % 97 == 0 ? 0.5f : 0.0f);
  }
}

// The expected value: the input, except that values above 1e10 become NC_FILL_FLOAT. This covers
// 9.999e20 and +infinity. A NaN compares false here, so its payload passes through unchanged.
float output_value(int k, std::size_t n) {
  const float v = input_value(k, n);
  return v > 1e10f ? NC_FILL_FLOAT : v;
}

// Writes `records` records of g.points floats each, with record k (1-based) filled from
// input_value.
void write_input(const std::string& path, const suite_grid& g, int records) {
  std::vector<std::vector<float>> recs(std::size_t(records), std::vector<float>(std::size_t(g.points)));
  for (int k = 1; k <= records; ++k)
    for (std::size_t n = 0; n < recs[k - 1].size(); ++n) recs[k - 1][n] = input_value(k, n);
  testkit::write_records(path, recs);
}

TEST(Rec2ncRun, ReadBackWithNetcdfC) {
  struct Case {
    const char* why;
    grid_kind grid;
    int records;
    std::vector<std::string> options;
    const char* var;
    std::vector<std::string> dims;
    const char* units;  // null: none
  };
  // Three cases are chosen automatically by record count, and one case forces the kind on a count
  // that would otherwise give `value`.
  const Case cases[] = {
      {"a Probability file: day outermost, then threshold", grid_kind::verification, 240, {},
       "probability", {"day", "threshold", "y", "x"}, "%"},
      {"a Member or Observation file of the Observation grid", grid_kind::observation, 30, {},
       "precipitation", {"day", "y", "x"}, "kg m-2"},
      {"any other count: records", grid_kind::listing, 2, {}, "value", {"record", "y", "x"}, nullptr},
      {"--kind precip on fewer days", grid_kind::verification, 3, {"--kind", "precip"},
       "precipitation", {"day", "y", "x"}, "kg m-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const suite_grid& g = suite_grid_of(c.grid);
    testkit::scratch dir;
    write_input(dir.path("in.dat"), g, c.records);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"in.dat", "out.nc"});
    // The tool runs inside the scratch directory with relative names, which is why the source_file
    // attribute must read exactly "in.dat".
    const auto r = testkit::run("rec2nc", dir.dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ncfile f(dir.path("out.nc"));
    const int v = f.var(c.var);
    int ndims = 0, dimids[NC_MAX_VAR_DIMS];
    nc_type type;
    nc(nc_inq_var(f.id, v, nullptr, &type, &ndims, dimids, nullptr), c.var);
    EXPECT_EQ(type, NC_FLOAT);
    ASSERT_EQ(std::size_t(ndims), c.dims.size());
    std::vector<std::size_t> shape;
    for (int d = 0; d < ndims; ++d) {
      char name[NC_MAX_NAME + 1];
      std::size_t len = 0;
      nc(nc_inq_dim(f.id, dimids[d], name, &len), "dim");
      EXPECT_EQ(name, c.dims[std::size_t(d)]);
      shape.push_back(len);
    }
    // The two innermost dimensions are always y then x, with x varying fastest.
    EXPECT_EQ(shape[std::size_t(ndims - 1)], std::size_t(g.nx));
    EXPECT_EQ(shape[std::size_t(ndims - 2)], std::size_t(g.ny));

    // Every value of every record, where its record belongs.
    std::vector<float> got(std::size_t(g.points));
    for (int k = 1; k <= c.records; ++k) {
      // A 3-D variable holds record k at index k - 1 of its outer dimension. The 4-D Probability
      // variable splits the record index into eight thresholds per day: record 11 goes to day
      // index 1, threshold index 2.
      std::size_t start[4] = {std::size_t(k - 1), 0, 0, 0}, count[4] = {1, 1, 1, 1};
      if (ndims == 4) {
        start[0] = std::size_t((k - 1) / 8);
        start[1] = std::size_t((k - 1) % 8);
      }
      count[ndims - 2] = std::size_t(g.ny);
      count[ndims - 1] = std::size_t(g.nx);
      nc(nc_get_vara_float(f.id, v, start, count, got.data()), "values");
      for (std::size_t n = 0; n < got.size(); ++n)
        if (bits(got[n]) != bits(output_value(k, n))) {
          std::ostringstream o;
          o << std::hexfloat << got[n] << " expected " << output_value(k, n);
          ADD_FAILURE() << "record " << k << " point " << n << ": " << o.str();
          break;
        }
    }

    // Fill, units, grid mapping, coordinates; one chunk per field, shuffled and deflated.
    float fill = 0;
    nc(nc_get_att_float(f.id, v, "_FillValue", &fill), "_FillValue");
    EXPECT_EQ(bits(fill), bits(NC_FILL_FLOAT));
    if (c.units) EXPECT_EQ(f.text(v, "units"), c.units);
    else EXPECT_NE(nc_inq_att(f.id, v, "units", nullptr, nullptr), NC_NOERR);
    EXPECT_EQ(f.text(v, "grid_mapping"), "crs");
    EXPECT_EQ(f.text(v, "coordinates"), "lat lon");
    int storage = 0, shuffle = 0, deflate = 0, level = 0;
    std::vector<std::size_t> chunks(std::size_t(ndims), 0);
    nc(nc_inq_var_chunking(f.id, v, &storage, chunks.data()), "chunking");
    EXPECT_EQ(storage, NC_CHUNKED);
    // Each leading dimension is chunked by 1 and the last two span the whole grid, so one chunk is
    // exactly one field.
    for (int d = 0; d < ndims - 2; ++d) EXPECT_EQ(chunks[std::size_t(d)], 1u);
    EXPECT_EQ(chunks[std::size_t(ndims - 2)], std::size_t(g.ny));
    EXPECT_EQ(chunks[std::size_t(ndims - 1)], std::size_t(g.nx));
    nc(nc_inq_var_deflate(f.id, v, &shuffle, &deflate, &level), "deflate");
    EXPECT_EQ(shuffle, 1);
    EXPECT_EQ(deflate, 1);
    EXPECT_EQ(level, 1);

    EXPECT_EQ(f.text(NC_GLOBAL, "Conventions"), "CF-1.8");
    EXPECT_EQ(f.text(NC_GLOBAL, "source_file"), "in.dat");
    EXPECT_NE(f.text(NC_GLOBAL, "title").find(g.description), std::string::npos);
    EXPECT_NE(f.text(NC_GLOBAL, "history").find("rec2nc"), std::string::npos);
    EXPECT_NE(f.text(NC_GLOBAL, "source").size(), 0u);
    const int crs = f.var("crs");
    // The sphere must be stated as exactly one value, 6371200.
    EXPECT_EQ(f.numbers(crs, "earth_radius"), std::vector<double>{6371200.0});
    EXPECT_EQ(f.numbers(crs, "latitude_of_projection_origin").size(), 1u);

    // x and y: whole steps from the first point; lat and lon: the project's floats, widened.
    std::vector<double> x(std::size_t(g.nx)), y(std::size_t(g.ny));
    nc(nc_get_var_double(f.id, f.var("x"), x.data()), "x");
    nc(nc_get_var_double(f.id, f.var("y"), y.data()), "y");
    // Exact equality: x and y are whole multiples of the grid length counted from the first point
    // at 0.
    for (int i = 0; i < g.nx; ++i) ASSERT_EQ(x[std::size_t(i)], i * g.dx);
    for (int j = 0; j < g.ny; ++j) ASSERT_EQ(y[std::size_t(j)], j * g.dy);
    EXPECT_EQ(f.text(f.var("x"), "units"), "m");
    // grid_positions gives floats; the file's doubles must be those floats widened, with no
    // recomputation.
    std::vector<float> plon(std::size_t(g.points)), plat(std::size_t(g.points));
    grid_positions(g, plon.data(), plat.data());
    std::vector<double> lat(std::size_t(g.points)), lon(std::size_t(g.points));
    nc(nc_get_var_double(f.id, f.var("lat"), lat.data()), "lat");
    nc(nc_get_var_double(f.id, f.var("lon"), lon.data()), "lon");
    std::size_t off = 0;
    for (std::size_t n = 0; n < lat.size(); ++n)
      off += lat[n] != double(plat[n]) || lon[n] != double(plon[n]);
    EXPECT_EQ(off, 0u) << "points whose latitude or longitude is not the project's";
    EXPECT_EQ(f.text(f.var("lat"), "units"), "degrees_north");
    EXPECT_EQ(f.text(f.var("lon"), "units"), "degrees_east");

    if (ndims == 4) {
      float thr[8];
      nc(nc_get_var_float(f.id, f.var("threshold"), thr), "threshold");
      // Only the Probability variable has a threshold coordinate; its eight values must match the
      // project's `thresholds` bit for bit.
      for (int t = 0; t < 8; ++t) EXPECT_EQ(bits(thr[t]), bits(thresholds[t])) << t;
      EXPECT_EQ(f.text(f.var("threshold"), "units"), "mm");
    }
    if (c.dims[0] == "day") {
      std::vector<int> day(shape[0]);
      nc(nc_get_var_int(f.id, f.var("day"), day.data()), "day");
      // Days are numbered from 1 along the whole day dimension.
      for (std::size_t d = 0; d < day.size(); ++d) EXPECT_EQ(day[d], int(d + 1));
    }
  }
}

// The grid mapping's attributes as JSON, with x and y, for the outside check.
void export_for_check(const std::string& ncpath, const testkit::scratch& dir, const suite_grid& g) {
  ncfile f(ncpath);
  const int crs = f.var("crs");
  int natts = 0;
  nc(nc_inq_varnatts(f.id, crs, &natts), "crs");
  std::ostringstream js;
  js.precision(17);
  js << "{";
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1];
    nc(nc_inq_attname(f.id, crs, a, name), "attribute");
    nc_type t;
    nc(nc_inq_atttype(f.id, crs, name, &t), name);
    js << (a ? ", " : "") << '"' << name << "\": ";
    if (t == NC_CHAR) {
      js << '"' << f.text(crs, name) << '"';
    } else {
      const std::vector<double> v = f.numbers(crs, name);
      if (v.size() == 1) js << v[0];
      else {
        js << "[";
        for (std::size_t k = 0; k < v.size(); ++k) js << (k ? ", " : "") << v[k];
        js << "]";
      }
    }
  }
  js << "}";
  testkit::write_file(dir.path("attrs.json"), js.str());
  std::vector<double> x(std::size_t(g.nx)), y(std::size_t(g.ny));
  nc(nc_get_var_double(f.id, f.var("x"), x.data()), "x");
  nc(nc_get_var_double(f.id, f.var("y"), y.data()), "y");
  testkit::write_file(dir.path("x.bin"), std::string(reinterpret_cast<const char*>(x.data()), x.size() * 8));
  testkit::write_file(dir.path("y.bin"), std::string(reinterpret_cast<const char*>(y.data()), y.size() * 8));
  std::vector<float> pos(std::size_t(2 * g.points));
  // ref.bin holds all longitudes first, then all latitudes, as native floats.
  grid_positions(g, pos.data(), pos.data() + g.points);
  testkit::write_file(dir.path("ref.bin"), std::string(reinterpret_cast<const char*>(pos.data()), pos.size() * 4));
}

// For each of the three grids, one record goes through rec2nc and the Python check; success means
// exit status 0 and exactly two lines of output.
TEST(Rec2ncRun, GdalAndPyprojPlaceEveryPointWhereTheTransformsDo) {
  const std::string script = std::string(REC2NC_TEST_DIR) + "/check_georef.py";
  for (const grid_kind k : {grid_kind::verification, grid_kind::observation, grid_kind::listing}) {
    const suite_grid& g = suite_grid_of(k);
    SCOPED_TRACE(g.name);
    testkit::scratch dir;
    write_input(dir.path("in.dat"), g, 1);
    const auto r = testkit::run("rec2nc", dir.dir, {"in.dat", "out.nc"});
    ASSERT_EQ(r.status, 0) << r.err;
    export_for_check(dir.path("out.nc"), dir, g);
    const auto c = testkit::run("/usr/bin/python3", dir.dir, {script, "out.nc", dir.dir});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    std::printf("%s: %s", g.name, c.out.c_str());
    EXPECT_EQ(lines(c.out).size(), 2u) << c.out << c.err;

    // The check itself sees a wrong earth: without earth_radius both readers take another one.
    {
      // The inner scope closes the file after the deletion, before export_for_check reopens it.
      ncfile f(dir.path("out.nc"), NC_WRITE);
      nc(nc_redef(f.id), "redef");
      nc(nc_del_att(f.id, f.var("crs"), "earth_radius"), "del");
    }
    export_for_check(dir.path("out.nc"), dir, g);
    const auto w = testkit::run("/usr/bin/python3", dir.dir, {script, "out.nc", dir.dir});
    // With earth_radius gone, the script must fail with status 1; otherwise a pass above would
    // prove nothing about the sphere.
    EXPECT_EQ(w.status, 1) << w.out << w.err;
  }
}

// Every bad input must give status 2, exactly one line on standard error starting with the
// expected text, an out.nc left untouched, and no ".tmp" file left behind.
TEST(Rec2ncRun, BadInputStopsWithOneLineAndNoOutput) {
  testkit::scratch dir;
  const suite_grid& v = suite_grid_of(grid_kind::verification);
  testkit::write_file(dir.path("text.dat"), "not a record file at all\n");
  testkit::write_file(dir.path("empty.dat"), "");
  testkit::write_records(dir.path("short.dat"), {std::vector<float>(100, 1.0f)});
  testkit::write_records(dir.path("unequal.dat"),
                         {std::vector<float>(std::size_t(v.points), 1.0f), std::vector<float>(10, 1.0f)});
  write_input(dir.path("days.dat"), v, 30);
  const std::string whole = testkit::read_file(dir.path("days.dat"));
  // Dropping the last five bytes cuts the file inside record 30, which the expected message names.
  testkit::write_file(dir.path("cut.dat"), whole.substr(0, whole.size() - 5));
  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {"not a Record file", {"text.dat", "out.nc"}, "rec2nc: read text.dat: not a Record file: "},
      {"an empty file", {"empty.dat", "out.nc"}, "rec2nc: read empty.dat: empty: no record"},
      {"a missing file", {"none.dat", "out.nc"}, "rec2nc: read none.dat: No such file or directory"},
      {"a record length of no suite grid", {"short.dat", "out.nc"},
       "rec2nc: read short.dat: records of 100 reals: no suite grid has that many points"},
      {"records of unequal length", {"unequal.dat", "out.nc"}, "rec2nc: read unequal.dat: record 2 holds 10 reals"},
      {"a file cut inside its last record", {"cut.dat", "out.nc"}, "rec2nc: read cut.dat: record 30"},
      {"30 records are not a Probability file", {"--kind", "prob", "days.dat", "out.nc"},
       "rec2nc: read days.dat: 30 records of the verification grid: a Probability file is 240 records"},
      {"an unknown kind", {"--kind", "member", "days.dat", "out.nc"}, "rec2nc: --kind member: expected auto, prob or precip"},
      {"an unknown option", {"--grid", "days.dat", "out.nc"}, "rec2nc: unknown option --grid"},
      {"no OUT", {"days.dat"}, "rec2nc: expected IN and OUT.nc"},
      {"OUT is a directory", {"days.dat", "."}, "rec2nc: write .: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // out.nc is rewritten with known text before each case, so any overwrite or removal shows up.
    testkit::write_file(dir.path("out.nc"), "out.nc before the run");
    const auto r = testkit::run("rec2nc", dir.dir, c.args);
    EXPECT_EQ(r.status, 2);
    // rfind at position 0 tests for a prefix; the expected texts stop where the message would
    // continue with details that can vary.
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    const auto ls = lines(r.err);
    EXPECT_EQ(ls.size(), 1u) << r.err;
    EXPECT_EQ(testkit::read_file(dir.path("out.nc")), "out.nc before the run");
    // A leftover temporary name in the directory would mean the write was begun but not cleaned
    // up.
    for (const auto& e : std::filesystem::directory_iterator(dir.dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST(Rec2ncRun, UnwritableOutLeavesNothing) {
  testkit::scratch dir;
  write_input(dir.path("in.dat"), suite_grid_of(grid_kind::verification), 1);
  ::mkdir(dir.path("ro").c_str(), 0755);
  ::chmod(dir.dir.c_str(), 0755);
  ::chmod(dir.path("in.dat").c_str(), 0644);
  ::chmod(dir.path("ro").c_str(), 0555);
  // The run uses an unprivileged user so that the read-only mode of ro actually blocks creation.
  const auto r = testkit::run_unprivileged(testkit::bin("rec2nc"), dir.dir, {"in.dat", "ro/out.nc"});
  // Status 126 means that user could not reach the scratch directory at all, so the test is
  // skipped rather than failed.
  if (r.status == 126) GTEST_SKIP() << "the unprivileged user cannot reach the scratch directory";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("rec2nc: write ro/out.nc: create: Permission denied", 0), 0u) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_FALSE(testkit::exists(dir.path("ro/out.nc")));
}

TEST(Rec2ncRun, HelpOnStandardOutput) {
  testkit::scratch dir;
  const auto r = testkit::run("rec2nc", dir.dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  // --help writes the usage line to standard output and exits 0, unlike argument errors, which
  // exit 2.
  EXPECT_EQ(r.out.rfind("usage: rec2nc [--kind auto|prob|precip] IN OUT.nc", 0), 0u) << r.out;
}

}  // namespace
