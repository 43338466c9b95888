// suitegrid_test.cpp: the suite's grids as the tools see them, Record-file recognition and the
// tools' atomic outputs.
#include "suitegrid.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "gdswiz.hpp"
#include "recfile.hpp"
#include "testkit.hpp"
#include "toolkit.hpp"

using testkit::bits;

namespace {

// Earth position of one point of the Verification grid through the dispatcher, for reference.
void verification_point(float i, float j, float& lon, float& lat) {
  // Calls the transform directly for one point, with no shift and no chunking, so it can serve as
  // an independent check of grid_to_earth.
  float gx = i, gy = j;
  int nvalid = 0;
  gdswiz(verification_grid(), 1, 1, -9999.0f, &gx, &gy, &lon, &lat, nvalid, 0, nullptr, nullptr);
}

// Each count leads to its grid, the grid's name leads back to the same entry, and nx * ny gives
// the count again.
TEST(SuiteGrid, RecognisedByPointCountAndName) {
  struct Case { std::int64_t n; const char* name; };
  const Case cases[] = {{272586, "verification"}, {987601, "observation"}, {609525, "listing"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const suite_grid* g = grid_of_points(c.n);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, c.name);
    EXPECT_EQ(grid_of_name(c.name), g);
    EXPECT_EQ(std::int64_t(g->nx) * g->ny, c.n);
  }
  // Lookup is exact: one point short, zero points and a name differing only in case all find
  // nothing.
  EXPECT_EQ(grid_of_points(272585), nullptr);
  EXPECT_EQ(grid_of_points(0), nullptr);
  EXPECT_EQ(grid_of_name("Verification"), nullptr);
}

TEST(SuiteGrid, ListingGridExtendsTheVerificationPlane) {
  const suite_grid& l = suite_grid_of(grid_kind::listing);
  // Inside the window every point is the Verification grid's point, bit for bit.
  const float pts[][2] = {{169, 88}, {670, 630}, {400.5f, 300.25f}};
  for (const auto& p : pts) {
    float lon, lat, vlon, vlat;
    ASSERT_EQ(grid_to_earth(l, 1, &p[0], &p[1], &lon, &lat), 1);
    // Taking off the shifts 168 and 87 maps (169, 88) to Verification (1, 1) and (670, 630) to
    // (502, 543), its far corner; (400.5, 300.25) becomes (232.5, 213.25).
    verification_point(p[0] - 168, p[1] - 87, vlon, vlat);
    EXPECT_EQ(bits(lon), bits(vlon)) << p[0] << "," << p[1];
    EXPECT_EQ(bits(lat), bits(vlat));
  }
  // Beyond the window, where the Verification grid's own range ends, the plane goes on: every
  // point is converted, and the step across the Verification grid's west edge is the step
  // inside it.
  std::vector<float> lon(std::size_t(l.points)), lat(std::size_t(l.points));
  grid_positions(l, lon.data(), lat.data());
  // The listing plane gives every one of its points a position, including those outside the
  // Verification window.
  for (std::size_t n = 0; n < lon.size(); ++n) ASSERT_NE(lon[n], no_position) << n;
  // Listing point (1, 1) lies south and west of the Verification grid's first point, 28.760 N
  // 255.010 E.
  EXPECT_LT(lat[0], 28.76f);
  EXPECT_LT(lon[0], 255.01f);
  // Storage index of (169, 88): row 88 starts at 87 * 903, and column 169 adds 168.
  const std::size_t at = std::size_t(87) * 903 + 168;  // (169, 88)
  EXPECT_NEAR(lon[at] - lon[at - 1], lon[at + 1] - lon[at], 1e-4);  // degrees
  EXPECT_NEAR(lat[at] - lat[at - 1], lat[at + 1] - lat[at], 1e-4);
}

TEST(SuiteGrid, EarthToGridInvertsGridToEarth) {
  for (grid_kind k : {grid_kind::verification, grid_kind::observation, grid_kind::listing}) {
    const suite_grid& g = suite_grid_of(k);
    SCOPED_TRACE(g.name);
    // Corners, a fractional point and the middle; the halves are whole for even sizes and half
    // points for odd ones, e.g. 1121 / 2 = 560.5.
    const float gi[] = {1, float(g.nx), 100.5f, float(g.nx) / 2};
    const float gj[] = {1, float(g.ny), 17.25f, float(g.ny) / 2};
    float lon[4], lat[4], bi[4], bj[4];
    ASSERT_EQ(grid_to_earth(g, 4, gi, gj, lon, lat), 4);
    ASSERT_EQ(earth_to_grid(g, 4, lon, lat, bi, bj), 4);
    for (int n = 0; n < 4; ++n) {
      // The tolerance is in grid lengths and allows for rounding in 32-bit positions through both
      // directions.
      EXPECT_NEAR(bi[n], gi[n], 2e-3);  // grid lengths; float positions
      EXPECT_NEAR(bj[n], gj[n], 2e-3);
    }
  }
  // The Verification grid's transform keeps to its range: a point far outside is not converted.
  const float lon = 200, lat = 0;
  float gi, gj;
  EXPECT_EQ(earth_to_grid(suite_grid_of(grid_kind::verification), 1, &lon, &lat, &gi, &gj), 0);
  EXPECT_EQ(gi, no_position);
}

// Builds one record with separate head and tail words, so cases can have words that disagree or
// are out of range.
std::string frame(std::int32_t head, const std::string& payload, std::int32_t tail) {
  std::string s(reinterpret_cast<const char*>(&head), 4);
  s += payload;
  s.append(reinterpret_cast<const char*>(&tail), 4);
  return s;
}

TEST(RecordScan, FramingChecks) {
  testkit::scratch s;
  const std::string rec8 = frame(8, std::string(8, 'x'), 8);
  struct Case { const char* why; std::string bytes; bool ok; const char* says; std::int64_t records; };
  // rec8 is 16 bytes, so in the cut case the second record starts at byte 16 with only 10 bytes
  // left, which is less than the 16 its length word needs. The zero-length record scans as valid,
  // yet no grid has 0 points.
  const Case cases[] = {
      {"two equal records", rec8 + rec8, true, "", 2},
      {"empty file", "", false, "empty", 0},
      {"text is not a Record file", "hello, world\n", false, "not a Record file", 0},
      {"cut inside the first length word", "\x08\x00", false, "inside the length word", 0},
      {"cut inside the second record", rec8 + rec8.substr(0, 10), false,
       "record 2 (byte 16): length word 8 claims more", 0},
      {"negative length word", frame(-8, std::string(8, 'x'), -8), false, "not a whole number", 0},
      {"wild length word", frame(0x7ffffff0, "", 0), false, "claims more bytes", 0},
      {"trailing word differs", frame(8, std::string(8, 'x'), 4), false, "does not match", 0},
      {"unequal records", rec8 + frame(4, "abcd", 4), false, "record 2 holds 1 reals", 0},
      {"an empty record is a record", frame(0, "", 0), true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::write_file(s.path("f"), c.bytes);
    const int fd = ::open(s.path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    record_scan r;
    std::string why;
    EXPECT_EQ(scan_records(fd, r, why), c.ok) << why;
    ::close(fd);
    // For the cases that succeed, says is empty, and an empty string is found at position 0 of any
    // text.
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    if (c.ok) {
      EXPECT_EQ(r.records, c.records);
    }
  }
}

// Installed as the stop hook below, so the stops of tool_fail reach the test as this exception and
// can be caught.
struct stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void throw_stop(const std::string& line) { throw stopped(line); }

TEST(RecordFile, RefusesLengthsOfNoSuiteGridAndReadsRecords) {
  testkit::scratch s;
  tool_start("suitegrid_test");
  set_stop_hook(throw_stop);
  // The framing is sound, so the refusal can only come from the grid lookup: no grid has 3 points.
  testkit::write_records(s.path("short"), {{1, 2, 3}});
  record_file a;
  try {
    open_record_file(a, s.path("short"));
    ADD_FAILURE() << "a record of 3 reals was taken";
  } catch (const stopped& e) {
    EXPECT_NE(std::string(e.what()).find("no suite grid has that many points"), std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
  // The Verification count; n * 0.5 is exact in float for every index here, so the record's values
  // can be compared exactly.
  std::vector<float> v(272586);
  for (std::size_t n = 0; n < v.size(); ++n) v[n] = float(n) * 0.5f;
  std::vector<float> w = v;
  // Negative zero equals zero under ==, so it is checked bit for bit to show the read keeps the
  // file's bits.
  w[7] = -0.0f;
  testkit::write_records(s.path("two"), {v, w});
  record_file b;
  open_record_file(b, s.path("two"));
  EXPECT_EQ(b.grid->kind, grid_kind::verification);
  EXPECT_EQ(b.scan.records, 2);
  std::vector<float> got(272586);
  read_record_at(b, 2, got.data());
  EXPECT_EQ(bits(got[7]), bits(-0.0f));
  EXPECT_EQ(got[272585], w[272585]);
  EXPECT_THROW(read_record_at(b, 3, got.data()), stopped);
  // A part of a record: the last row, and ranges that leave the record refused.
  std::vector<float> row(502);
  // The last row starts at 272586 - 502 = 272084 and must match the last 502 values of the
  // whole-record read.
  read_values_at(b, 2, 272586 - 502, 502, row.data());
  EXPECT_TRUE(std::equal(row.begin(), row.end(), got.end() - 502));
  // 272085 + 502 = 272587, one past the record, is refused, as are a negative first value and
  // record 0.
  EXPECT_THROW(read_values_at(b, 2, 272586 - 501, 502, row.data()), stopped);
  EXPECT_THROW(read_values_at(b, 2, -1, 2, row.data()), stopped);
  EXPECT_THROW(read_values_at(b, 0, 0, 2, row.data()), stopped);
  record_file c;
  // The file holds Verification records, so asking for the Observation grid is refused.
  EXPECT_THROW(open_record_file(c, s.path("two"), &suite_grid_of(grid_kind::observation)),
               stopped);
  // Removes the hook installed above before the test ends.
  set_stop_hook(nullptr);
}

// Output goes to a temporary name in the target's directory and replaces the target only on
// commit; without a commit, the destructor leaves the earlier file in place.
TEST(OutputFile, WrittenAsideAndRenamedWhole) {
  testkit::scratch s;
  tool_start("suitegrid_test");
  testkit::write_file(s.path("out"), "earlier");
  {
    output_file o(s.path("out"));
    EXPECT_NE(o.temp(), s.path("out"));
    testkit::write_file(o.temp(), "half");
  }  // not committed: the earlier output stays, the temporary name is gone
  EXPECT_EQ(testkit::read_file(s.path("out")), "earlier");
  // The temporary name is the target's name behind a dot, plus ".tmp" and the process id.
  EXPECT_EQ(::access((s.dir + "/.out.tmp" + std::to_string(::getpid())).c_str(), F_OK), -1);
  {
    output_file o(s.path("out"));
    testkit::write_file(o.temp(), "whole");
    o.commit();
  }
  EXPECT_EQ(testkit::read_file(s.path("out")), "whole");
  // A symbolic link keeps pointing where it did; its target gets the new contents.
  testkit::write_file(s.path("real"), "old");
  ASSERT_EQ(::symlink("real", s.path("link").c_str()), 0);
  {
    output_file o(s.path("link"));
    testkit::write_file(o.temp(), "new");
    o.commit();
  }
  struct stat st;
  // lstat looks at the link itself: after the commit it is still a link, and only its target has
  // new contents.
  ASSERT_EQ(::lstat(s.path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testkit::read_file(s.path("real")), "new");
  // A device is written directly.
  output_file d("/dev/null");
  // For a device, temp() is the path itself, so output goes there directly.
  EXPECT_EQ(d.temp(), "/dev/null");
}

}  // namespace

// A digit limit of 6 refuses "0000001", since leading zeros count; npos removes the limit, and
// values above 64 bits are refused.
TEST(ParseWhole, DigitsAloneWithinTheirCountAndSixtyFourBits) {
  struct Case { const char* why; const char* text; std::size_t digits; bool ok; std::uint64_t v; };
  const Case cases[] = {
      {"plain number", "1000", 4, true, 1000},
      {"leading zeros count as digits", "0000001", 6, false, 0},
      {"leading zeros within the count", "000001", 6, true, 1},
      {"no limit on digits", "0000000000000000000000042", std::string_view::npos, true, 42},
      {"largest 64-bit value", "18446744073709551615", std::string_view::npos, true, UINT64_MAX},
      {"one above it overflows", "18446744073709551616", std::string_view::npos, false, 0},
      {"empty", "", 6, false, 0},
      {"a sign is not a digit", "+5", 6, false, 0},
      {"a minus sign neither", "-5", 6, false, 0},
      {"trailing blank", "5 ", 6, false, 0},
      {"decimal point", "1.0", 6, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A sentinel value that shows a refused parse leaves v untouched.
    std::uint64_t v = 7;
    EXPECT_EQ(parse_whole(c.text, v, c.digits), c.ok);
    EXPECT_EQ(v, c.ok ? c.v : 7u);  // untouched when refused
  }
}

// The pieces are written one after another into a single entry, and the missing parent directories
// .cache/tool are created first.
TEST(CacheEntry, WrittenWholeInItsDirectoryAndParentMadeOnTheWay) {
  testkit::scratch s;
  const std::string path = s.path(".cache/tool/entry");
  const char head[] = "head", body[] = "body";
  ASSERT_TRUE(write_cache_entry(path, {{head, 4}, {body, 4}}));
  EXPECT_EQ(testkit::read_file(path), "headbody");
  EXPECT_TRUE(write_cache_entry(path, {{body, 4}}));  // replaced whole
  EXPECT_EQ(testkit::read_file(path), "body");
  // A directory that cannot be made (a file stands in the way): false, the file untouched.
  testkit::write_file(s.path("file"), "x");
  // A plain file named "file" blocks creation of the directory file/sub, so the write fails and
  // that file keeps its contents.
  EXPECT_FALSE(write_cache_entry(s.path("file/sub/entry"), {{head, 4}}));
  EXPECT_EQ(testkit::read_file(s.path("file")), "x");
}
