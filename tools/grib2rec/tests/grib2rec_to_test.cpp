// grib2rec_to_test.cpp: the built grib2rec with --to in scratch directories: the real Stage IV
// analysis against obsremap (equal wherever obsremap fills a point, missing wherever it does
// not), the real forecasts and analyses on grids of their own, a Record file as input, messages
// on every kind of source grid, and the remap table's cache (same bytes with and without it, a
// damaged entry, two runs at once).
#include <eccodes.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grib_messages.hpp"
#include "griddesc.hpp"
#include "remap.hpp"
#include "suitegrid.hpp"
#include "testkit.hpp"

#ifndef GRIB2REC_TEST_DATA
// Without a data directory from the build, the input paths are relative to the working directory.
#define GRIB2REC_TEST_DATA "."
#endif

namespace {

using testkit::bits;

const std::string data = GRIB2REC_TEST_DATA;
const std::string st4 = data + "/st4_conus.2022080512.24h.grb2";
const std::string p06m = data + "/p06m_2022080912f168.grb";
const std::string msr = data + "/MSR_mpe-lx_2022080922z.grb";
const std::string lakes = data + "/lakes.hrrr.20191001.t15z.wrfsfcf01.grib2";
// The missing value this tool writes into output records, compared below by its bits.
constexpr float missing = 9.999e20f;

// Every run of a test uses a cache of its own, in its scratch directory.
struct cached_scratch {
  testkit::scratch dir;
  // Setting XDG_CACHE_HOME here is inherited by the grib2rec children this process starts. Their
  // remap tables then live under this scratch directory, and separate test runs share no entries.
  cached_scratch() { setenv("XDG_CACHE_HOME", dir.path("cache").c_str(), 1); }
  std::string path(const std::string& n) const { return dir.path(n); }
  std::vector<std::string> entries() const {
    std::vector<std::string> v;
    std::error_code ec;
    // The error_code makes a missing cache directory give an empty list instead of throwing; the
    // --no-cache check relies on this.
    for (const auto& e : std::filesystem::directory_iterator(dir.path("cache/precip"), ec))
      v.push_back(e.path().filename().string());
    return v;
  }
};

testkit::run_result grib2rec(const cached_scratch& d, const std::vector<std::string>& args) {
  // Runs the built tool in the scratch directory; the tests read its exit status and standard
  // error from the result.
  return testkit::run("grib2rec", d.dir.dir, args);
}

std::vector<float> one_record(const std::string& path) {
  const auto r = testkit::read_records(path);
  // Anything other than exactly one record gives an empty vector, so the size assertions that
  // follow also catch extra records.
  return r.size() == 1 ? r[0] : std::vector<float>{};
}

TEST(Grib2recTo, StageIvEqualsObsremapWhereItFillsAndIsMissingElsewhere) {
  cached_scratch d;
  // Without --to the tool writes the analysis as a Record file named degrib1d.dat, which obsremap
  // then reads from the same directory.
  ASSERT_EQ(grib2rec(d, {st4, "degrib1d.dat"}).status, 0);
  // obsremap writes obsprec.dat, the reference compared against point by point.
  const auto o = testkit::run("obsremap", d.dir.dir);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto r = grib2rec(d, {"--to", "verification", st4, "ver.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<float> ours = one_record(d.path("ver.dat"));
  const std::vector<float> theirs = one_record(d.path("obsprec.dat"));
  ASSERT_EQ(ours.size(), std::size_t(verification_points));
  ASSERT_EQ(theirs.size(), ours.size());

  // Which points obsremap fills: its own interpolation's bitmap, from the same input.
  std::vector<float> gi = one_record(d.path("degrib1d.dat"));
  ASSERT_EQ(gi.size(), std::size_t(observation_points));
  auto li = std::make_unique<bool[]>(std::size_t(observation_points));
  // li and lo are per-point flags. After polates6 runs on the same input, lo tells which
  // verification points obsremap's interpolation fills.
  screen_input(gi.data(), li.get(), observation_points);
  std::vector<float> go(static_cast<std::size_t>(verification_points)), rlat(go.size()), rlon(go.size());
  auto lo = std::make_unique<bool[]>(go.size());
  std::int32_t opts[20];
  // Every option is set to -1 before the call.
  std::fill(std::begin(opts), std::end(opts), -1);
  int nout = 0, status = 0, ibm[1] = {1}, obm[1] = {0};
  polates6(opts, observation_grid(), verification_grid(), observation_points, verification_points,
           1, ibm, li.get(), gi.data(), nout, rlat.data(), rlon.data(), obm, lo.get(), go.data(),
           status);
  std::int64_t filled = 0, unfilled = 0, wrong = 0;
  for (std::size_t n = 0; n < ours.size(); ++n) {
    // Where obsremap fills a point, both results must match bit for bit. Where it does not,
    // obsremap leaves 0 and this tool must write its missing value instead.
    const bool ok = lo[n] ? bits(ours[n]) == bits(theirs[n])
                          : bits(ours[n]) == bits(missing) && theirs[n] == 0.0f;
    filled += lo[n];
    unfilled += !lo[n];
    if (!ok && wrong++ < 3)
      ADD_FAILURE() << "point " << n + 1 << (lo[n] ? " (filled)" : " (unfilled)") << ": "
                    << ours[n] << ", obsremap " << theirs[n];
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(unfilled, 1000) << "the analysis has no data beyond the coast: the case that matters";
  EXPECT_GT(filled, 200000);

  // The same analysis as a "degrib1d.dat"-style Record file gives the same record.
  ASSERT_EQ(grib2rec(d, {"--to", "verification", "degrib1d.dat", "rec.dat"}).status, 0);
  // The Record path must produce the very same bytes as the GRIB path.
  EXPECT_EQ(testkit::read_file(d.path("rec.dat")), testkit::read_file(d.path("ver.dat")));
}

// The latitude and longitude box of the points a message holds a value for, by ecCodes' own
// placement, widened by `margin` degrees: {lat_min, lat_max, lon_min, lon_max}, longitudes east.
std::vector<double> present_box(const std::string& path, const char* short_name, double margin) {
  // Starts inverted, so the first present point sets all four bounds.
  std::vector<double> box = {90, -90, 360, 0};
  FILE* f = std::fopen(path.c_str(), "rb");
  int err = 0;
  // Reads each message of the file in turn; only messages with the requested shortName widen the
  // box.
  while (codes_handle* h = codes_handle_new_from_file(nullptr, f, PRODUCT_GRIB, &err)) {
    char name[64];
    std::size_t len = sizeof name;
    codes_get_string(h, "shortName", name, &len);
    if (std::string(name) == short_name) {
      // With missingValue set to 9.999e20, points absent by the bitmap come back above 1e10 and
      // are skipped, so only present points shape the box.
      codes_set_double(h, "missingValue", 9.999e20);
      std::size_t n = 0;
      codes_get_size(h, "values", &n);
      std::vector<double> lat(n), lon(n), val(n);
      codes_get_double_array(h, "latitudes", lat.data(), &n);
      codes_get_double_array(h, "longitudes", lon.data(), &n);
      codes_get_double_array(h, "values", val.data(), &n);
      for (std::size_t k = 0; k < n; ++k) {
        if (val[k] > 1e10) continue;
        // Brings longitudes to 0 to 360 east, so -130 becomes 230 and matches the longitudes of
        // the suite grid.
        const double e = std::fmod(lon[k] + 360.0, 360.0);
        box = {std::min(box[0], lat[k]), std::max(box[1], lat[k]), std::min(box[2], e), std::max(box[3], e)};
      }
    }
    codes_handle_delete(h);
  }
  std::fclose(f);
  // The box is widened by margin degrees on every side.
  return {box[0] - margin, box[1] + margin, box[2] - margin, box[3] + margin};
}

TEST(Grib2recTo, RealForecastsAndAnalysesOnGridsOfTheirOwn) {
  cached_scratch d;
  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* grid;
    double filled_from, filled_to;  // share of the grid's points filled
    std::string source;             // filled points lie within its present points' box
    const char* short_name;
  };
  const Case cases[] = {
      {"the 2.5 km national forecast covers the Verification grid (its bulletin header skipped)",
       {p06m}, "verification", 1.0, 1.0, p06m, "tp"},
      {"the regional GRIB1 analysis on the 6367470 m sphere: its region, missing elsewhere",
       {msr}, "verification", 0.3, 0.7, msr, "tp"},
      {"the 3 km cut-out lies in California, on the Observation grid",
       {"--select", "shortName=tp", lakes}, "observation", 1e-4, 2e-3, lakes, "tp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The box comes from ecCodes' placement of the source, independent of the tool's own.
    const std::vector<double> box = present_box(c.source, c.short_name, 0.1);
    std::vector<std::string> args = {"--to", c.grid};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("out.dat");
    const auto r = grib2rec(d, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const suite_grid& g = *grid_of_name(c.grid);
    const std::vector<float> out = one_record(d.path("out.dat"));
    ASSERT_EQ(std::int64_t(out.size()), g.points);
    std::vector<float> lon(out.size()), lat(out.size());
    // Fills the longitude and latitude of each suite grid point, in the same order as the output
    // record.
    grid_positions(g, lon.data(), lat.data());
    std::int64_t filled = 0, astray = 0, odd = 0;
    for (std::size_t n = 0; n < out.size(); ++n) {
      // Any value above 1e10 must carry the missing value's exact bits; anything else there counts
      // as odd.
      if (out[n] > 1e10f) {
        odd += bits(out[n]) != bits(missing);
        continue;
      }
      ++filled;
      odd += !(out[n] >= 0.0f && out[n] < 500.0f);  // amounts in mm
      // A filled point outside the widened box means source data was placed where the source holds
      // none.
      astray += !(lat[n] >= box[0] && lat[n] <= box[1] && lon[n] >= box[2] && lon[n] <= box[3]);
    }
    EXPECT_EQ(odd, 0) << "a value that is neither an amount nor the missing value";
    EXPECT_EQ(astray, 0) << "filled points outside the source's area";
    // For example, the national forecast must fill every point (shares 1.0 to 1.0), while the
    // California cut-out must fill between 1e-4 and 2e-3 of the observation grid.
    EXPECT_GE(double(filled), c.filled_from * double(g.points));
    EXPECT_LE(double(filled), c.filled_to * double(g.points));
  }
  // The cut-out and the Verification grid do not meet: one line, no OUT.
  const auto r = grib2rec(d, {"--to", "verification", "--select", "shortName=tp", lakes, "none.dat"});
  // A grid that cannot fill any point ends the run with status 2, one exact line naming message 6
  // at byte 11282, and no output file.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "grib2rec: read " + lakes + ": message 6 (byte 11282): its grid (lambert 37 x 43) "
                   "does not reach the verification grid: no point of it can be filled\n");
  EXPECT_FALSE(testkit::exists(d.path("none.dat")));
}

// Messages on grids of their own, written here: each remapped, or refused by name.
TEST(Grib2recTo, MessagesOnEveryKindOfSourceGrid) {
  cached_scratch d;
  using keys = std::vector<std::pair<std::string, double>>;
  struct Case {
    const char* why;
    gribtest::grid_plan p;
    const char* refusal;  // null: remapped onto the Verification grid with no point missing
  };
  const Case cases[] = {
      {"a global 0.25 degree lat-lon grid from 0 E",
       {0, 1440, 721, 0, 6,
        keys{{"latitudeOfFirstGridPointInDegrees", 90.0}, {"longitudeOfFirstGridPointInDegrees", 0.0},
             {"latitudeOfLastGridPointInDegrees", -90.0}, {"longitudeOfLastGridPointInDegrees", 359.75},
             {"iDirectionIncrementInDegrees", 0.25}, {"jDirectionIncrementInDegrees", 0.25}},
        false},
       nullptr},
      {"a Lambert grid with one standard parallel",
       {30, 500, 300, 64, 1,
        keys{{"latitudeOfFirstGridPointInDegrees", 21.0}, {"longitudeOfFirstGridPointInDegrees", 235.0},
             {"LoVInDegrees", 265.0}, {"LaDInDegrees", 25.0}, {"Latin1InDegrees", 25.0},
             {"Latin2InDegrees", 25.0}, {"DxInMetres", 10000.0}, {"DyInMetres", 10000.0}},
        false},
       nullptr},
      {"a south-pole polar stereographic grid does not reach the Verification grid",
       {20, 150, 120, 64, 6,
        keys{{"latitudeOfFirstGridPointInDegrees", -60.0}, {"longitudeOfFirstGridPointInDegrees", 120.0},
             {"LaDInDegrees", -71.0}, {"orientationOfTheGridInDegrees", 0.0},
             {"projectionCentreFlag", 128}, {"DxInMetres", 25000.0}, {"DyInMetres", 25000.0}},
        false},
       "message 1 (byte 0): its grid (polar_stereographic 150 x 120) does not reach the "
       "verification grid"},
      {"a projected grid on an oblate earth",
       {30, 50, 30, 64, 5,
        keys{{"latitudeOfFirstGridPointInDegrees", 21.0}, {"longitudeOfFirstGridPointInDegrees", 235.0},
             {"LoVInDegrees", 265.0}, {"LaDInDegrees", 25.0}, {"Latin1InDegrees", 25.0},
             {"Latin2InDegrees", 25.0}, {"DxInMetres", 10000.0}, {"DyInMetres", 10000.0}},
        false},
       "message 1 (byte 0): earthIsOblate=1 (shapeOfTheEarth=5): a projected grid on an oblate "
       "earth is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A constant field of 2.5: every filled point must read 2.5, so counting verification_points
    // of them also proves no point is missing.
    std::vector<double> vals(static_cast<std::size_t>(c.p.nx * c.p.ny), 2.5);
    testkit::write_file(d.path("m.grb2"), gribtest::make_grid_message(c.p, vals));
    const auto r = grib2rec(d, {"--to", "verification", "m.grb2", "out.dat"});
    if (c.refusal) {
      EXPECT_EQ(r.status, 2);
      // The line must start with the tool name, the file and the expected refusal, and there must
      // be exactly one line.
      EXPECT_EQ(r.err.rfind("grib2rec: read m.grb2: " + std::string(c.refusal), 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> out = one_record(d.path("out.dat"));
    ASSERT_EQ(out.size(), std::size_t(verification_points));
    EXPECT_EQ(std::count(out.begin(), out.end(), 2.5f), verification_points)
        << "a field of one value gives that value at every point";
  }
}

TEST(Grib2recTo, TheCacheChangesNothingButTheTime) {
  cached_scratch d;
  const std::vector<std::string> to = {"--to", "verification"};
  // Runs with --to verification plus any extra options, expects a clean exit and empty standard
  // error, and returns the output file's bytes.
  auto run = [&](std::vector<std::string> extra, const std::string& in, const std::string& out) {
    std::vector<std::string> args = to;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {in, out});
    const auto r = grib2rec(d, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return testkit::read_file(d.path(out));
  };
  const std::string plain = run({"--no-cache"}, msr, "plain.dat");
  // --no-cache must leave the cache directory empty.
  EXPECT_TRUE(d.entries().empty()) << "--no-cache keeps nothing";
  EXPECT_EQ(run({}, msr, "first.dat"), plain) << "the run that fills the cache";
  // The first cached run must leave exactly one entry, whose bytes become the reference good.
  ASSERT_EQ(d.entries().size(), 1u);
  const std::string entry = d.path("cache/precip/" + d.entries()[0]);
  const std::string good = testkit::read_file(entry);
  EXPECT_EQ(run({}, msr, "second.dat"), plain) << "the run that reads it";

  struct Case {
    const char* why;
    std::string bytes;
  };
  std::string flipped = good;
  // Flips one bit in the middle byte of the entry.
  flipped[good.size() / 2] ^= 0x10;
  const Case cases[] = {
      {"a damaged entry", flipped},
      {"a truncated entry", good.substr(0, good.size() - 1)},
      {"a file of another program", "not a table\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Overwrites the entry. The next run must still give the uncached output and must write back
    // the same bytes as before.
    testkit::write_file(entry, c.bytes);
    EXPECT_EQ(run({}, msr, "again.dat"), plain);
    EXPECT_EQ(testkit::read_file(entry), good) << "rebuilt and replaced";
  }

  // Two runs at once on an empty cache: both outputs whole and equal, one whole entry, no
  // temporary file left.
  std::filesystem::remove_all(d.path("cache"));
  testkit::run_result a, b;
  // Each thread starts its own grib2rec child, so the two processes write the same cache directory
  // concurrently.
  std::thread ta([&] { a = grib2rec(d, {"--to", "verification", msr, "a.dat"}); });
  std::thread tb([&] { b = grib2rec(d, {"--to", "verification", msr, "b.dat"}); });
  ta.join();
  tb.join();
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(testkit::read_file(d.path("a.dat")), plain);
  EXPECT_EQ(testkit::read_file(d.path("b.dat")), plain);
  // Exactly one file in cache/precip: the entry itself, with no temporary left behind by either
  // run.
  ASSERT_EQ(d.entries().size(), 1u) << "one entry, no temporary file";
  EXPECT_EQ(testkit::read_file(entry), good);

  // A grid that differs from the cached one reuses nothing: the Stage IV analysis lies on the
  // Observation grid, the regional analysis on a part of its projection on another sphere.
  const auto r = grib2rec(d, {"--to", "verification", st4, "st4.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The Stage IV grid adds a second entry rather than reusing or overwriting the first.
  EXPECT_EQ(d.entries().size(), 2u);
  EXPECT_EQ(testkit::read_file(entry), good);
}

TEST(Grib2recTo, ArgumentsAndRecordInputs) {
  cached_scratch d;
  // Three verification-size records holding 1, 2 and 3, so each record written can be told apart
  // by its first value.
  testkit::write_records(d.path("three.dat"), {std::vector<float>(verification_points, 1.0f),
                                               std::vector<float>(verification_points, 2.0f),
                                               std::vector<float>(verification_points, 3.0f)});
  // 1000 values match no suite grid's point count.
  testkit::write_records(d.path("odd.dat"), {std::vector<float>(1000, 1.0f)});
  struct Case {
    const char* why;
    std::vector<std::string> args;
    int status;
    const char* err;  // the start of the one line, or "" for a run that ends well
    std::vector<float> first;  // the first value of each record written
  };
  const Case cases[] = {
      {"a Record file of the Verification grid onto itself: each record as it is",
       {"--to", "verification", "three.dat", "OUT"}, 0, "", {1.0f, 2.0f, 3.0f}},
      {"--message takes one record of a Record file", {"--to", "verification", "--message", "2", "three.dat", "OUT"},
       0, "", {2.0f}},
      {"--select does not apply to records, which carry no keys",
       {"--to", "verification", "--select", "shortName=tp", "three.dat", "OUT"}, 0, "", {1.0f, 2.0f, 3.0f}},
      {"onto the listing grid: the Verification grid's window, missing around it",
       {"--to", "listing", "--message", "3", "three.dat", "OUT"}, 0, "", {missing}},
      {"a Record file without --to is no GRIB file", {"three.dat", "OUT"}, 2,
       "grib2rec: read three.dat: not a GRIB file", {}},
      {"a Record file of no suite grid", {"--to", "verification", "odd.dat", "OUT"}, 2,
       "grib2rec: read odd.dat: not a GRIB file", {}},
      {"an unknown grid", {"--to", "lambert", "three.dat", "OUT"}, 2,
       "grib2rec: --to lambert: expected observation, verification or listing", {}},
      {"--no-cache alone", {"--no-cache", "three.dat", "OUT"}, 2, "grib2rec: --no-cache goes with --to", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Removing OUT before each case means records read after a success come from this run, and a
    // failed run must leave no file.
    std::filesystem::remove(d.path("OUT"));
    const auto r = grib2rec(d, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(testkit::exists(d.path("OUT")));
      continue;
    }
    const auto recs = testkit::read_records(d.path("OUT"));
    ASSERT_EQ(recs.size(), c.first.size());
    // Only each record's first value is compared. For the listing grid that point lies outside the
    // verification window, so it must be missing.
    for (std::size_t k = 0; k < recs.size(); ++k) EXPECT_EQ(bits(recs[k][0]), bits(c.first[k]));
  }
}

}  // namespace
