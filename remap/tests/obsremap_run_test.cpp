// obsremap_run_test.cpp: whole runs of obsremap in scratch directories: the files and lines a
// user sees, bad input, an output that cannot be written, and the sample analysis it runs on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "gdswiz.hpp"
#include "griddesc.hpp"
#include "io.hpp"
#include "testkit.hpp"

namespace {

using testkit::lines;

constexpr int nin = observation_points, nout = verification_points;
constexpr float missing = 9.999e20f;

const auto real = testkit::diag_real;

std::string le32(std::int32_t v) {
  std::string s(4, '\0');
  for (int b = 0; b < 4; ++b) s[std::size_t(b)] = char(std::uint32_t(v) >> (8 * b));
  return s;
}

// The first line of the interpolation: longitude and latitude of output points 30, 300, 3000.
std::string lonlat_line() {
  std::vector<float> x(nout), y(nout), lon(nout), lat(nout);
  int n = 0;
  gdswiz(verification_grid(), 0, nout, -9999.0f, x.data(), y.data(), lon.data(), lat.data(), n,
         0, nullptr, nullptr);
  EXPECT_EQ(n, nout);
  return " in polates lat and lon " + real(lon[29]) + real(lat[29]) + real(lon[299]) +
         real(lat[299]) + real(lon[2999]) + real(lat[2999]);
}

// The field of "obsprec.dat": the file must be one record of the Verification grid, 1090352
// bytes; empty (after a failure) when it is not.
std::vector<float> output_field(const testkit::scratch& d) {
  EXPECT_EQ(testkit::read_file(d.path("obsprec.dat")).size(), 1090352u);
  const auto recs = testkit::read_records(d.path("obsprec.dat"));
  if (recs.size() != 1 || recs[0].size() != std::size_t(nout)) {
    ADD_FAILURE() << "obsprec.dat holds " << recs.size() << " records";
    return {};
  }
  return recs[0];
}

// The sample analysis of a given seed, as the generator writes it.
std::vector<float> sample_analysis(const testkit::scratch& d, int seed) {
  const testkit::run_result g =
      testkit::run("sampledata", d.dir, {"--seed", std::to_string(seed), "--dir", d.dir, "degrib"});
  EXPECT_EQ(g.status, 0) << g.err;
  auto recs = testkit::read_records(d.path("degrib1d.dat"));
  EXPECT_EQ(recs.size(), 1u);
  return recs.empty() ? std::vector<float>() : recs[0];
}

TEST(obsremap_run, bad_input_stops_before_the_output_is_touched) {
  const std::string full = std::string(nin * 4 + 8, '\0');  // size of a whole good file
  struct Case {
    const char* why;
    bool present;
    std::string bytes;
    bool old_output;  // an "obsprec.dat" from an earlier run is there
  };
  std::vector<float> short_rec(nin - 1, 1.0f);
  const Case cases[] = {
      {"no input file", false, "", true},
      {"an empty input file", true, "", false},
      {"a record one value short", true, testkit::record_bytes(short_rec), true},
      {"a negative length word", true, le32(-4) + std::string(64, '\0') + le32(-4), false},
      {"a length word claiming more bytes than the file holds: stop, don't allocate", true,
       le32(4 * nin) + std::string(400, '\0') + le32(4 * nin), true},
      {"a length word near 2 GB on a small file", true,
       le32(INT32_MAX - 3) + std::string(400, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::scratch d;
    if (c.present) testkit::write_file(d.path("degrib1d.dat"), c.bytes);
    if (c.old_output) testkit::write_file(d.path("obsprec.dat"), "earlier run");
    const testkit::run_result r = testkit::run("obsremap", d.dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // stopped before the first diagnostic line
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    const std::string prefix = "obsremap: read_record unit 9 (degrib1d.dat): ";
    EXPECT_EQ(err[0].rfind(prefix, 0), 0u) << err[0];
    EXPECT_NE(err[0].find_first_not_of(' ', prefix.size()), std::string::npos)
        << "the cause follows the file name: " << err[0];
    if (!c.present) {  // opening the unit created it
      EXPECT_TRUE(testkit::exists(d.path("degrib1d.dat")));
      EXPECT_EQ(testkit::read_file(d.path("degrib1d.dat")), "") << "left behind empty";
    }
    if (c.old_output)
      EXPECT_EQ(testkit::read_file(d.path("obsprec.dat")), "earlier run");
    else
      EXPECT_FALSE(testkit::exists(d.path("obsprec.dat")));
  }
}

// The sample analysis with every usable value replaced by 2.5, in a record longer than the grid:
// every output point must come out as 2.5 or 0.0, 0.0 where its whole neighbourhood on the
// input grid is missing and 2.5 where all of it is usable.
TEST(obsremap_run, constant_field_on_the_sample_coverage) {
  testkit::scratch d;
  std::vector<float> gi = sample_analysis(d, 3);
  ASSERT_EQ(gi.size(), std::size_t(nin));
  for (float& v : gi)
    if (!(v > 1e10f)) v = 2.5f;
  std::vector<float> rec = gi;
  rec.insert(rec.end(), 5, 3.0e38f);  // past the grid: must be neither read nor counted in pmax
  testkit::write_records(d.path("degrib1d.dat"), {rec});

  const testkit::run_result r = testkit::run("obsremap", d.dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Where each output point lies, on both grids.
  std::vector<float> x(nout), y(nout), lon(nout), lat(nout);
  int n = 0;
  gdswiz(verification_grid(), 0, nout, -9999.0f, x.data(), y.data(), lon.data(), lat.data(), n,
         0, nullptr, nullptr);
  ASSERT_EQ(n, nout);
  gdswiz(observation_grid(), -1, nout, -9999.0f, x.data(), y.data(), lon.data(), lat.data(), n, 0,
         nullptr, nullptr);

  const std::vector<std::string> want = {
      " pmax is " + real(missing),
      lonlat_line(),
      " true bitmap",
      " in polates gi max " + real(missing) + " 272586",
      " nb3 is  25 5 2",
      " ppmax in ipolates is " + real(2.5f) + " 0",
      " ppmax in ipolates is " + real(2.5f) + " 272586",
  };
  EXPECT_EQ(lines(r.out), want);

  const std::vector<float> out = output_field(d);
  ASSERT_EQ(out.size(), std::size_t(nout));
  int filled = 0, empty = 0, other = 0;
  for (int k = 0; k < nout; ++k) {
    const float v = out[std::size_t(k)];
    other += testkit::bits(v) != testkit::bits(2.5f) && testkit::bits(v) != testkit::bits(0.0f);
    if (x[std::size_t(k)] == -9999.0f) {
      EXPECT_EQ(testkit::bits(v), testkit::bits(0.0f)) << "point " << k + 1 << " off the input grid";
      ++empty;
      continue;
    }
    // Every sub-point's nearest input point lies within two input grid lengths of the centre.
    const int ci = int(std::lround(x[std::size_t(k)])), cj = int(std::lround(y[std::size_t(k)]));
    int usable = 0, gone = 0;
    for (int j = cj - 2; j <= cj + 2; ++j)
      for (int i = ci - 2; i <= ci + 2; ++i) {
        const bool in = i >= 1 && i <= observation_nx && j >= 1 && j <= observation_ny;
        const bool ok = in && !(gi[std::size_t(j - 1) * observation_nx + std::size_t(i - 1)] > 1e10f);
        ok ? ++usable : ++gone;
      }
    if (usable == 0) {
      EXPECT_EQ(testkit::bits(v), testkit::bits(0.0f)) << "point " << k + 1;
      ++empty;
    } else if (gone == 0) {
      EXPECT_EQ(testkit::bits(v), testkit::bits(2.5f)) << "point " << k + 1;
      ++filled;
    }
  }
  EXPECT_EQ(other, 0);
  EXPECT_GT(filled, nout / 3);  // the sample covers most of the window ...
  EXPECT_GT(empty, 100);        // ... but not all of it
}

// Every value missing, so no usable input at all: six lines (with a writable output the run
// ends normally; with an unwritable one it stops after them).
void all_missing_input(const testkit::scratch& d) {
  std::vector<float> gi(nin, 1.0e20f);
  gi[4711] = 5.0e20f;
  testkit::write_records(d.path("degrib1d.dat"), {gi});
}

TEST(obsremap_run, every_value_missing_gives_six_lines_and_a_field_of_zeros) {
  testkit::scratch d;
  all_missing_input(d);
  const testkit::run_result r = testkit::run("obsremap", d.dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> want = {
      " pmax is " + real(5.0e20f),
      lonlat_line(),
      " in polates gi max " + real(5.0e20f) + " 272586",  // no "true bitmap" line before it
      " nb3 is  25 5 2",
      " ppmax in ipolates is " + real(0.0f) + " 0",
      " ppmax in ipolates is " + real(0.0f) + " 272586",
  };
  EXPECT_EQ(lines(r.out), want);
  const std::vector<float> out = output_field(d);
  ASSERT_EQ(out.size(), std::size_t(nout));
  int nonzero = 0;
  for (float v : out) nonzero += testkit::bits(v) != testkit::bits(0.0f);
  EXPECT_EQ(nonzero, 0);
}

// Output point (i, j)'s centre sub-point, carried onto the Observation grid as the remapping
// carries it: the element of the input point nearest to it (0-based).
std::size_t centre_input_element(int i, int j) {
  float x = float(i), y = float(j), lon = 0, lat = 0;
  int n = 0;
  gdswiz(verification_grid(), 1, 1, -9999.0f, &x, &y, &lon, &lat, n, 0, nullptr, nullptr);
  gdswiz(observation_grid(), -1, 1, -9999.0f, &x, &y, &lon, &lat, n, 0, nullptr, nullptr);
  EXPECT_EQ(n, 1) << "output point (" << i << ", " << j << ") lies on the input grid";
  const long ci = std::lround(x), cj = std::lround(y);
  return std::size_t(cj - 1) * observation_nx + std::size_t(ci - 1);
}

// A dry field, every value 0.0 and usable, but for two points far apart: one exactly 1.0e10
// under output point (251, 272) and the next float above it under output point (100, 100).
// The first is a usable amount and raises the points around it; the second is missing and
// leaves its neighbourhood at 0.0 (were it usable, point (100, 100) would take a share of it).
TEST(obsremap_run, exactly_1e10_is_usable_the_next_float_up_is_missing) {
  const float above = std::nextafter(1.0e10f, 2.0e10f);
  testkit::scratch d;
  std::vector<float> gi(nin, 0.0f);
  gi[centre_input_element(251, 272)] = 1.0e10f;
  gi[centre_input_element(100, 100)] = above;
  testkit::write_records(d.path("degrib1d.dat"), {gi});
  const testkit::run_result r = testkit::run("obsremap", d.dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> out = output_field(d);
  ASSERT_EQ(out.size(), std::size_t(nout));
  auto at = [&](int i, int j) { return out[std::size_t(j - 1) * verification_nx + std::size_t(i - 1)]; };
  EXPECT_GT(at(251, 272), 0.0f) << "1.0e10 counts";
  for (int j = 95; j <= 105; ++j)
    for (int i = 95; i <= 105; ++i)
      EXPECT_EQ(testkit::bits(at(i, j)), testkit::bits(0.0f)) << "(" << i << ", " << j << ")";
  float ppmax = 0.0f;
  for (float v : out)
    if (v >= ppmax) ppmax = v;
  const std::vector<std::string> want = {
      " pmax is " + real(above),  // the raw maximum, missing or not
      lonlat_line(),
      " true bitmap",
      " in polates gi max " + real(above) + " 272586",
      " nb3 is  25 5 2",
      " ppmax in ipolates is " + real(ppmax) + " 0",
      " ppmax in ipolates is " + real(ppmax) + " 272586",
  };
  EXPECT_EQ(lines(r.out), want);
}

void run_unwritable(const testkit::scratch& d, bool unprivileged = false) {
  const testkit::run_result r = unprivileged ? testkit::run_unprivileged("obsremap", d.dir)
                                             : testkit::run("obsremap", d.dir);
  if (r.status == 126) GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
  EXPECT_EQ(r.status, 2);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(out[0], " pmax is " + real(5.0e20f));
  EXPECT_EQ(out[2], " in polates gi max " + real(5.0e20f) + " 272586");
  EXPECT_EQ(out[4], " ppmax in ipolates is " + real(0.0f) + " 0");
  EXPECT_EQ(out[5], " ppmax in ipolates is " + real(0.0f) + " 272586");
  const auto err = lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("obsremap: ", 0), 0u);
  EXPECT_NE(err[0].find("unit 10 (obsprec.dat)"), std::string::npos) << err[0];
}

TEST(obsremap_run, output_on_a_full_device_stops_after_the_diagnostic_lines) {
  testkit::scratch d;
  all_missing_input(d);
  ASSERT_EQ(symlink("/dev/full", d.path("obsprec.dat").c_str()), 0);
  run_unwritable(d);
}

TEST(obsremap_run, read_only_directory_stops_after_the_diagnostic_lines) {
  testkit::scratch d;
  all_missing_input(d);
  ASSERT_EQ(chmod(d.dir.c_str(), 0555), 0);
  run_unwritable(d, true);  // as nobody: root writes into read-only directories regardless
  EXPECT_FALSE(testkit::exists(d.path("obsprec.dat")));
}

TEST(sampledata, degrib_looks_like_a_daily_analysis) {
  testkit::scratch d;
  const std::vector<float> a = sample_analysis(d, 11);
  ASSERT_EQ(a.size(), std::size_t(nin));
  const std::string first = testkit::read_file(d.path("degrib1d.dat"));
  sample_analysis(d, 11);
  EXPECT_EQ(testkit::read_file(d.path("degrib1d.dat")), first) << "same seed, same bytes";
  sample_analysis(d, 12);
  EXPECT_NE(testkit::read_file(d.path("degrib1d.dat")), first) << "another seed, another day";

  int gone = 0, dry = 0, wet = 0, heavy = 0, at_limit = 0;
  for (float v : a) {
    if (v > 1e10f) ++gone;
    else if (v == 1e10f) ++at_limit;
    else if (v == 0.0f) ++dry;
    else if (v > 0.0f) ++wet, heavy += v > 50.0f;
  }
  EXPECT_EQ(at_limit, 1);
  EXPECT_EQ(gone + dry + wet + at_limit, nin) << "no negative or NaN amounts";
  EXPECT_GT(gone, nin / 10);  // missing outside the covered area ...
  EXPECT_LT(gone, nin * 6 / 10);
  EXPECT_GT(dry, 2 * wet);    // ... mostly dry inside it ...
  EXPECT_GT(heavy, 50);       // ... with a heavy tail
  EXPECT_LT(heavy, wet / 20);
}

}  // namespace
