// grib2rec_run_test.cpp: the built grib2rec in scratch directories: the real Stage IV analysis
// against ecCodes' own decode and on through obsremap, records from several files in order, the
// selection and --message, bytes around messages, and every bad input with OUT left as it was.
#include <eccodes.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "grib_messages.hpp"
#include "testkit.hpp"

#ifndef GRIB2REC_TEST_DATA
// When the build does not name the test data directory, the data is looked for in the directory
// the test runs from.
#define GRIB2REC_TEST_DATA "."
#endif

namespace {

using gribtest::message_plan;
using testkit::bits;
using testkit::lines;

// The real Stage IV 24-hour analysis, read by several tests below as a one-message GRIB2 file.
const std::string st4 = std::string(GRIB2REC_TEST_DATA) + "/st4_conus.2022080512.24h.grb2";

// Builds the field the tool should write for a planned message, in the suite's order: point (i, j)
// at index (j-1)*nx + (i-1), so on a grid with nx = 3 the point (2, 2) lands at index 4.
std::vector<float> expected_field(const message_plan& s) {
  const suite_grid& g = suite_grid_of(s.grid);
  std::vector<float> f(std::size_t(g.points));
  for (int j = 1; j <= g.ny; ++j)
    for (int i = 1; i <= g.nx; ++i) f[std::size_t(j - 1) * g.nx + (i - 1)] = gribtest::expected_at(s, i, j);
  return f;
}

// Compares bit patterns rather than values, so a NaN or a -0 that differs still counts; returns
// the first differing index, npos when both are identical, and the shorter length when one is a
// prefix of the other (sizes 3 and 5, equal for 3 points, give 3).
std::size_t first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
    if (bits(a[k]) != bits(b[k])) return k;
  return a.size() == b.size() ? std::string::npos : std::min(a.size(), b.size());
}

// The tool's record must be bit for bit what ecCodes itself decodes, with each absent point
// replaced by the missing value.
TEST(Grib2recRun, RealAnalysisEqualsEccodesOwnDecode) {
  testkit::scratch dir;
  const auto r = testkit::run("grib2rec", dir.dir, {st4, "degrib1d.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto recs = testkit::read_records(dir.path("degrib1d.dat"));
  ASSERT_EQ(recs.size(), 1u);

  // ecCodes' own decode of the message: values in storage order (scanning mode 64 is the
  // suite's order), the bitmap saying which points are present.
  FILE* f = std::fopen(st4.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int err = 0;
  // Reads the file's first message; the file is expected to hold just this one.
  codes_handle* h = codes_handle_new_from_file(nullptr, f, PRODUCT_GRIB, &err);
  ASSERT_NE(h, nullptr);
  long mode = -1;
  ASSERT_EQ(codes_get_long(h, "scanningMode", &mode), 0);
  // Mode 64 stores rows from the south with i fastest, so the storage order is already the
  // record's order and the values compare index by index without reordering.
  ASSERT_EQ(mode, 64);
  std::size_t n = 0, nb = 0;
  ASSERT_EQ(codes_get_size(h, "values", &n), 0);
  ASSERT_EQ(codes_get_size(h, "bitmap", &nb), 0);
  std::vector<double> vals(n);
  std::vector<long> bitmap(nb);
  ASSERT_EQ(codes_get_double_array(h, "values", vals.data(), &n), 0);
  ASSERT_EQ(codes_get_long_array(h, "bitmap", bitmap.data(), &nb), 0);
  codes_handle_delete(h);
  std::fclose(f);
  ASSERT_EQ(n, 987601u);
  // The bitmap has one entry per point, so values and bitmap share each index k.
  ASSERT_EQ(nb, n);
  std::vector<float> want(n);
  std::size_t absent = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // A single rounding from ecCodes' double to float, as the tool does; a zero bitmap entry means
    // the point is absent and gets the suite's missing value.
    want[k] = bitmap[k] ? float(vals[k]) : 9.999e20f;
    absent += bitmap[k] == 0;
  }
  // Without absent points the bitmap handling would go untested, so the analysis must hold some.
  EXPECT_GT(absent, 0u) << "the analysis has absent points: the case that matters";
  const std::size_t d = first_difference(recs[0], want);
  if (d != std::string::npos) {
    std::ostringstream o;
    // Hexfloat shows both values exactly, so a difference in the last bit is visible.
    o << std::hexfloat << recs[0][d] << " expected " << want[d];
    ADD_FAILURE() << "point " << d << ": " << o.str();
  }
}

TEST(Grib2recRun, SelectionOnTheRealAnalysisKeys) {
  testkit::scratch dir;
  struct Case {
    const char* why;
    std::vector<std::string> select;
    int status;
  };
  // Each key is compared as its own type: stepRange and shortName as text, the parameter keys as
  // integers, and DxInMetres as a real, so 4762.5 must match the real key and not its text form.
  // stepRange=0-6 matches nothing, and the run stops with status 2.
  const Case cases[] = {
      {"its accumulation and short name", {"stepRange=0-24", "shortName=tp"}, 0},
      {"its parameter as integers", {"discipline=0", "parameterCategory=1", "parameterNumber=8"}, 0},
      {"another accumulation", {"stepRange=0-6"}, 2},
      {"a real key compared as a real", {"DxInMetres=4762.5"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args;
    for (const std::string& s : c.select) args.insert(args.end(), {"--select", s});
    args.insert(args.end(), {st4, "out.dat"});
    const auto r = testkit::run("grib2rec", dir.dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) EXPECT_EQ(testkit::read_records(dir.path("out.dat")).size(), 1u);
    else EXPECT_NE(r.err.find("no message matches the selection stepRange=0-6"), std::string::npos) << r.err;
    // Removed between cases, so a record left by an earlier case cannot satisfy a later one.
    std::remove(dir.path("out.dat").c_str());
  }
}

TEST(Grib2recRun, RealAnalysisGoesOnThroughObsremap) {
  testkit::scratch dir;
  const auto r = testkit::run("grib2rec", dir.dir, {st4, "degrib1d.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  // obsremap runs with no arguments in the same scratch directory, and its result is read from
  // obsprec.dat there.
  const auto o = testkit::run("obsremap", dir.dir);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const auto out = testkit::read_records(dir.path("obsprec.dat"));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 272586u);
  // Rain of the analysis arrives on the Verification grid: amounts within the analysis' range.
  const auto in = testkit::read_records(dir.path("degrib1d.dat"));
  float inmax = 0, outmax = 0;
  // Values above 1e10 are missing points and are kept out of the input's maximum.
  for (float v : in[0])
    if (v < 1e10f) inmax = std::max(inmax, v);
  for (float v : out[0]) outmax = std::max(outmax, v);
  EXPECT_GT(outmax, 0.0f);
  // outmax takes every output value, so a missing value in the output would also break this bound;
  // remapped rain may not exceed the analysis' largest amount.
  EXPECT_LE(outmax, inmax);
}

// Several files, the selection and --message: records in the order of files and messages.
TEST(Grib2recRun, RecordsInTheOrderOfFilesAndMessages) {
  testkit::scratch dir;
  message_plan a, b, c;
  a.grid = b.grid = c.grid = grid_kind::verification;
  a.add = 100;
  b.add = 200;
  // The selection case expects a and c to match forecastTime=24; b's 48 is what leaves it out.
  b.forecast_time = 48;
  c.add = 300;
  // Scanning mode 0 stores rows from the north, yet c's record must still come out in the suite's
  // order.
  c.scanning = 0;
  testkit::write_file(dir.path("a.grb"), gribtest::make_message(a));
  // Two messages in one file, so --message 2 picks c and --message 1 picks b.
  testkit::write_file(dir.path("bc.grb"), gribtest::make_message(b) + gribtest::make_message(c));
  // A bulletin header before the message and a trailer after it are skipped.
  testkit::write_file(dir.path("wmo.grb"), "\x01\r\r\n123\r\r\nTTAA00 KWBC 051200\r\r\n" +
                                              gribtest::make_message(a) + "\r\r\n\x03");
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::vector<const message_plan*> records;
  };
  const Case cases[] = {
      {"every message of every file, in order", {"a.grb", "bc.grb", "OUT"}, {&a, &b, &c}},
      {"files in the order given", {"bc.grb", "a.grb", "OUT"}, {&b, &c, &a}},
      {"a selection on an integer key", {"--select", "forecastTime=24", "bc.grb", "a.grb", "OUT"}, {&c, &a}},
      {"--message counts within each file", {"--message", "2", "bc.grb", "OUT"}, {&c}},
      {"--message 1 of each file", {"--message=1", "bc.grb", "a.grb", "OUT"}, {&b, &a}},
      {"the named grid", {"--grid", "verification", "a.grb", "OUT"}, {&a}},
      {"bytes around the message", {"wmo.grb", "OUT"}, {&a}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    // OUT is written beforehand with text that is not records, so a run that kept any of it would
    // fail to read back.
    testkit::write_file(dir.path("OUT"), "an earlier OUT, replaced whole");
    const auto r = testkit::run("grib2rec", dir.dir, k.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const auto recs = testkit::read_records(dir.path("OUT"));
    ASSERT_EQ(recs.size(), k.records.size());
    for (std::size_t n = 0; n < recs.size(); ++n)
      EXPECT_EQ(first_difference(recs[n], expected_field(*k.records[n])), std::string::npos)
          << "record " << n + 1;
  }
}

TEST(Grib2recRun, EveryScanningModeAgreesWithGdalsOwnDecoder) {
  // An outside reading of the scanning modes: GDAL decodes GRIB with a decoder of its own and
  // shows the grid north up. Each value grib2rec writes must be the one GDAL shows at that point;
  // where grib2rec writes missing, GDAL shows its NoData value.
  testkit::scratch dir;
  const suite_grid& g = suite_grid_of(grid_kind::verification);
  // Both editions and six scanning modes, among them 0 (rows from the north) and 64, the suite's
  // own order; each must come out in the same suite order.
  for (const int edition : {1, 2})
    for (const long mode : {64L, 0L, 96L, 32L, 192L, 128L}) {
      SCOPED_TRACE("edition " + std::to_string(edition) + ", scanningMode " + std::to_string(mode));
      message_plan s;
      s.edition = edition;
      s.grid = grid_kind::verification;
      s.scanning = mode;
      s.bitmap = true;
      testkit::write_file(dir.path("m.grb"), gribtest::make_message(s));
      const auto r = testkit::run("grib2rec", dir.dir, {"m.grb", "ours.dat"});
      ASSERT_EQ(r.status, 0) << r.err;
      const auto t = testkit::run("/usr/bin/gdal_translate", dir.dir,
                                  {"-q", "--config", "GRIB_NORMALIZE_UNITS", "NO", "-of", "ENVI",
                                   "-ot", "Float32", "m.grb", "gdal.bil"});
      ASSERT_EQ(t.status, 0) << t.err;
      const auto info = testkit::run("/usr/bin/gdalinfo", dir.dir, {"m.grb"});
      const std::size_t at = info.out.find("NoData Value=");
      ASSERT_NE(at, std::string::npos) << info.out;
      // The 13 characters of "NoData Value=" are skipped to reach the number.
      const float nodata = std::stof(info.out.substr(at + 13));
      const std::string raw = testkit::read_file(dir.path("gdal.bil"));
      ASSERT_EQ(raw.size(), std::size_t(g.points) * 4);
      const std::vector<float> ours = testkit::read_records(dir.path("ours.dat")).at(0);
      long wrong = 0;
      for (int j = 1; j <= g.ny; ++j)
        for (int i = 1; i <= g.nx; ++i) {
          float theirs;  // GDAL's row 1 is the northern one
          // GDAL writes row 1 as the northern one, so suite row j sits at zero-based GDAL row ny -
          // j: j = 1, the southern row, is GDAL's last.
          std::memcpy(&theirs, raw.data() + 4 * (std::size_t(g.ny - j) * g.nx + (i - 1)), 4);
          const float mine = ours[std::size_t(j - 1) * g.nx + (i - 1)];
          // A missing point needs only GDAL's NoData value; any other point must agree bit for
          // bit.
          const bool same = mine > 1e10f ? theirs == nodata : bits(mine) == bits(theirs);
          // Only the first mismatch is reported, to keep the output short, while wrong counts
          // every one.
          if (!same && wrong++ == 0) ADD_FAILURE() << "point (" << i << ", " << j << "): " << mine << " vs GDAL " << theirs;
        }
      EXPECT_EQ(wrong, 0);
      // GDAL's outputs are removed so the next mode starts with no files from this one.
      for (const char* f : {"gdal.bil", "gdal.hdr", "gdal.bil.aux.xml", "m.grb.aux.xml"}) std::remove(dir.path(f).c_str());
    }
}

TEST(Grib2recRun, BadInputStopsWithOneLineAndLeavesOutAsItWas) {
  testkit::scratch dir;
  message_plan v;
  v.grid = grid_kind::verification;
  const std::string good = gribtest::make_message(v);
  const std::string real = testkit::read_file(st4);
  message_plan l = v;
  l.grid = grid_kind::listing;
  testkit::write_file(dir.path("good.grb"), good);
  testkit::write_file(dir.path("text.grb"), "shortName=tp\nnot a grib file\n");
  testkit::write_file(dir.path("empty.grb"), "");
  testkit::write_file(dir.path("cut.grb"), real.substr(0, real.size() - 1000));
  testkit::write_file(dir.path("latlon.grb"),
                      testkit::read_file("/usr/share/eccodes/samples/regular_ll_sfc_grib2.tmpl"));
  testkit::write_file(dir.path("small.grb"),
                      testkit::read_file("/usr/share/eccodes/samples/polar_stereographic_sfc_grib2.tmpl"));
  testkit::write_file(dir.path("mixed.grb"), good + gribtest::make_message(l));
  // A length word that claims 2^62 bytes: refused from the header, nothing allocated.
  std::string wild = good.substr(0, 16);
  // Byte 8 is the most significant byte of the eight-byte total length that starts GRIB2's section
  // 0, so 0x40 there makes the length 2^62 plus the real length's low bytes.
  wild[8] = 0x40;
  testkit::write_file(dir.path("wild.grb"), wild + good.substr(16));
  std::string no_end = good;
  // The message's last byte no longer completes "7777" where its length says the message ends.
  no_end[no_end.size() - 1] = 'x';
  testkit::write_file(dir.path("noend.grb"), no_end);
  std::string ed3 = good;
  // Byte 7 of section 0 is the edition number.
  ed3[7] = 3;
  testkit::write_file(dir.path("ed3.grb"), ed3);

  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* line;  // the start of the one stderr line
  };
  // Each case gives the start of the expected line only; where a byte offset or a longer cause
  // follows, the prefix stops before it.
  const Case cases[] = {
      {"a text file", {"text.grb", "OUT"}, "grib2rec: read text.grb: not a GRIB file: no GRIB message in its 29 bytes"},
      {"an empty file", {"empty.grb", "OUT"}, "grib2rec: read empty.grb: empty: not a GRIB file"},
      {"a missing file", {"none.grb", "OUT"}, "grib2rec: read none.grb: No such file or directory"},
      {"a truncated message", {"cut.grb", "OUT"},
       "grib2rec: read cut.grb: message 1 (byte 0): truncated: the message's length is 820594 bytes, the file holds 819594"},
      {"a bad second file after a good first one", {"good.grb", "cut.grb", "OUT"}, "grib2rec: read cut.grb: message 1"},
      {"a latitude-longitude grid", {"latlon.grb", "OUT"}, "grib2rec: read latlon.grb: message 1 (byte 0): gridType=regular_ll"},
      {"a polar grid of another size", {"small.grb", "OUT"},
       "grib2rec: read small.grb: message 1 (byte 0): gridType=polar_stereographic Nx=16 Ny=31: no suite grid"},
      {"a second message of another suite grid", {"mixed.grb", "OUT"},
       "grib2rec: read mixed.grb: message 2 (byte " },
      {"no message matches the selection", {"--select", "forecastTime=6", "good.grb", "OUT"},
       "grib2rec: read good.grb: no message matches the selection forecastTime=6"},
      {"a file gives no record", {"--select", "forecastTime=24", "good.grb", "latlon.grb", "OUT"},
       "grib2rec: read latlon.grb: no message matches"},
      {"a wild length word", {"wild.grb", "OUT"}, "grib2rec: read wild.grb: message 1 (byte 0): truncated: the message's length is 4611686"},
      {"no 7777 where the length ends", {"noend.grb", "OUT"}, "grib2rec: read noend.grb: message 1 (byte 0): no 7777"},
      {"an edition the tool does not read", {"ed3.grb", "OUT"}, "grib2rec: read ed3.grb: message 1 (byte 0): GRIB edition 3"},
      {"--message past the last message", {"--message", "2", "good.grb", "OUT"},
       "grib2rec: read good.grb: holds 1 messages, --message 2 asked"},
      {"an unknown grid name", {"--grid", "lambert", "good.grb", "OUT"}, "grib2rec: --grid lambert: expected"},
      {"no OUT", {"good.grb"}, "grib2rec: expected one or more IN and one OUT"},
      {"--message 0", {"--message", "0", "good.grb", "OUT"}, "grib2rec: --message 0: expected a whole number"},
      {"--select without =", {"--select", "tp", "good.grb", "OUT"}, "grib2rec: --select tp: expected KEY=VALUE"},
      {"OUT is a directory", {"good.grb", "."}, "grib2rec: write .: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::write_file(dir.path("OUT"), "OUT before the run");
    const auto r = testkit::run("grib2rec", dir.dir, c.args);
    // Every refusal, from the command line or from the data, ends with status 2.
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 only matches at the start, so this checks that the line begins with
    // the expected text.
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    const auto ls = lines(r.err);
    EXPECT_EQ(ls.size(), 1u) << r.err;
    // OUT must be untouched, since the tool writes under a temporary name and renames only at the
    // end.
    EXPECT_EQ(testkit::read_file(dir.path("OUT")), "OUT before the run");
    // No temporary file left behind: the directory holds the inputs and OUT only.
    for (const auto& e : std::filesystem::directory_iterator(dir.dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST(Grib2recRun, UnwritableOutLeavesNothing) {
  testkit::scratch dir;
  message_plan v;
  v.grid = grid_kind::verification;
  testkit::write_file(dir.path("good.grb"), gribtest::make_message(v));
  ::mkdir(dir.path("ro").c_str(), 0755);
  ::chmod(dir.dir.c_str(), 0755);
  ::chmod(dir.path("good.grb").c_str(), 0644);
  ::chmod(dir.path("ro").c_str(), 0555);
  // Run as an unprivileged user, since a privileged one would pass the 0555 mode and the write
  // would succeed.
  const auto r = testkit::run_unprivileged(testkit::bin("grib2rec"), dir.dir, {"good.grb", "ro/OUT"});
  // Status 126 is taken to mean that the unprivileged user could not reach the scratch directory,
  // so the test skips instead of failing.
  if (r.status == 126) GTEST_SKIP() << "the unprivileged user cannot reach the scratch directory";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "grib2rec: write ro/OUT: Permission denied\n");
  // The refused write must leave no OUT behind in the read-only directory.
  EXPECT_FALSE(testkit::exists(dir.path("ro/OUT")));
}

TEST(Grib2recRun, HelpOnStandardOutput) {
  testkit::scratch dir;
  const auto r = testkit::run("grib2rec", dir.dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  // The usage goes to standard output with status 0, unlike the usage line on a bad argument.
  EXPECT_EQ(r.out.rfind("usage: grib2rec [--grid observation|verification|listing]", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
