// gridview_run_test.cpp: the built gridview in scratch directories: the summary of crafted
// files, maps decoded again and read at pixels whose colours are known, and every failure.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gridview.hpp"
#include "suitegrid.hpp"
#include "testkit.hpp"

namespace {

using testkit::lines;

// The tool keeps GSHHG's lines in the user's cache directory: the tests give it one of their
// own, removed at the end, so that no run depends on what an earlier one left.
struct own_cache {
  testkit::scratch dir;
  own_cache() { setenv("XDG_CACHE_HOME", dir.dir.c_str(), 1); }
} const cache_for_this_run;

// The files in a directory, without . and ..
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const suite_grid& ver = suite_grid_of(grid_kind::verification);

// A PNG file decoded again; w = 0 when it cannot be read.
draw::picture read_png(const std::string& path) {
  draw::picture im;
  std::string why;
  if (!draw::read_png(path, im, why)) im.w = im.h = 0;
  return im;
}

// Grid coordinates of an earth position on the Verification grid.
void grid_at(float lon, float lat, float& gi, float& gj) {
  ASSERT_EQ(earth_to_grid(ver, 1, &lon, &lat, &gi, &gj), 1);
}

// The grid point nearest to an earth position, as an index into a record, and its pixel.
struct spot {
  std::size_t n;
  int x, y;
};
spot spot_at(float lon, float lat, const map_layout& m) {
  float gi = 0, gj = 0;
  grid_at(lon, lat, gi, gj);
  const int i = int(std::lround(gi)), j = int(std::lround(gj));
  return {std::size_t(j - 1) * std::size_t(ver.nx) + std::size_t(i - 1),
          m.left + (i - 1) * m.zoom, m.top + (ver.ny - j) * m.zoom};
}

bool dark(draw::colour c) { return c.r < 110 && c.g < 110 && c.b < 110; }

// Pixels in [x0, x1] x [y0, y1] for which pred holds.
template <class P>
int count(const draw::picture& im, int x0, int x1, int y0, int y1, P pred) {
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) n += pred(im.at(x, y));
  return n;
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

TEST(GridviewSummary, FiguresOfACraftedFile) {
  testkit::scratch s;
  std::vector<float> r1(std::size_t(ver.points), 0.0f), r2(r1.size(), 1e20f);
  r1[0] = 2.5f;
  r1[10] = -1.5f;
  r1[5000] = 7.0f;
  r1[6000] = nan;
  r1[7000] = 1e20f;
  testkit::write_records(s.path("f.dat"), {r1, r2});
  const testkit::run_result r = testkit::run("gridview", s.dir, {"summary", "f.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;  // file line, heading, two records
  EXPECT_NE(out[0].find("2 records of 272586 values"), std::string::npos) << out[0];
  EXPECT_NE(out[0].find("Verification"), std::string::npos) << out[0];
  // record values min max mean zeros missing nan (no label column content for 2 records)
  const std::vector<std::string> a = fields(out[2]), b = fields(out[3]);
  ASSERT_EQ(a.size(), 8u) << out[2];
  const double usable = double(ver.points) - 2;
  EXPECT_EQ(a[0], "1");
  EXPECT_EQ(std::stoll(a[1]), ver.points);
  EXPECT_EQ(std::stod(a[2]), -1.5);
  EXPECT_EQ(std::stod(a[3]), 7);
  EXPECT_NEAR(std::stod(a[4]), (2.5 - 1.5 + 7) / usable, 1e-5 * 8 / usable);  // 6 digits
  EXPECT_EQ(std::stoll(a[5]), ver.points - 5);
  EXPECT_EQ(std::stoll(a[6]), 2);
  EXPECT_EQ(std::stoll(a[7]), 1);
  ASSERT_EQ(b.size(), 8u) << out[3];
  EXPECT_EQ(b[2], "-");  // no usable value: no minimum, maximum or mean
  EXPECT_EQ(b[3], "-");
  EXPECT_EQ(b[4], "-");
  EXPECT_EQ(std::stoll(b[6]), ver.points);
  EXPECT_EQ(std::stoll(b[7]), 0);
  // The columns line up: every line of the table as long as the heading.
  EXPECT_EQ(out[2].size(), out[1].size());
  EXPECT_EQ(out[3].size(), out[1].size());
}

TEST(GridviewSummary, ThirtyRecordsAreLabelledByDay) {
  testkit::scratch s;
  std::vector<std::vector<float>> days(30, std::vector<float>(std::size_t(ver.points), 1.0f));
  days[29][3] = 9;
  testkit::write_records(s.path("m.dat"), days);
  const testkit::run_result r = testkit::run("gridview", s.dir, {"summary", "m.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 32u);
  const std::vector<std::string> last = fields(out[31]);
  ASSERT_EQ(last.size(), 10u) << out[31];  // 30 day 30 values min max mean zeros missing nan
  EXPECT_EQ(last[1] + " " + last[2], "day 30");
  EXPECT_EQ(last[5], "9");
}

// A dry Verification record with a few points set, drawn and read back at known places.
TEST(GridviewMap, PixelsWhereTheirColoursAreKnown) {
  testkit::scratch s;
  const map_layout m = layout_of(ver, 1);
  // Places far from every graticule line, border and shore.
  const spot lake = spot_at(273.0f, 43.6f, m);     // the middle of Lake Michigan
  const spot kansas = spot_at(258.5f, 37.5f, m);   // south-west Kansas
  const spot nebraska = spot_at(260.5f, 41.5f, m);
  const spot missouri = spot_at(268.0f, 39.0f, m);
  const spot texas = spot_at(263.0f, 33.0f, m);
  std::vector<float> v(std::size_t(ver.points), 0.0f);
  v[lake.n] = 5.0f;       // between 2.54 and 6.35
  v[kansas.n] = 30.0f;    // between 25.4 and 38.1
  v[nebraska.n] = nan;
  v[missouri.n] = 1e20f;
  testkit::write_records(s.path("d.dat"), {v});
  const testkit::run_result r =
      testkit::run("gridview", s.dir, {"png", "d.dat", "-o", "d.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const draw::picture im = read_png(s.path("d.png"));
  ASSERT_EQ(im.w, m.width);
  ASSERT_EQ(im.h, m.height);

  const colour_scale& sc = precip_scale();
  const auto step_colour = [&](float x) {
    std::size_t k = 0;
    while (k + 1 < sc.bounds.size() && x >= sc.bounds[k + 1]) ++k;
    return sc.colours[k];
  };
  struct Case { const char* why; spot at; draw::colour want; };
  const Case cases[] = {
      {"5 mm: the step from 2.54", lake, step_colour(5.0f)},
      {"30 mm: the step from 25.4", kansas, step_colour(30.0f)},
      {"NaN: missing grey", nebraska, sc.missing},
      {"1e20: missing grey", missouri, sc.missing},
      {"a dry point is white", texas, draw::white},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(im.at(c.at.x, c.at.y), c.want);
  }
  EXPECT_NE(step_colour(5.0f), step_colour(30.0f));
  EXPECT_NE(sc.missing, draw::white);

  // The 35 N parallel at 102 W: a grey line on its row, white three pixels above and below.
  float gi = 0, gj = 0;
  grid_at(258.0f, 35.0f, gi, gj);
  const draw::point p = m.at(gi, gj, ver.ny);
  const int px = int(p.x), py = int(p.y);
  const auto not_white = [](draw::colour c) { return c != draw::white; };
  EXPECT_GT(count(im, px - 3, px + 3, py - 1, py + 1, not_white), 0);
  EXPECT_EQ(count(im, px - 3, px + 3, py - 4, py - 3, not_white), 0);
  EXPECT_EQ(count(im, px - 3, px + 3, py + 3, py + 4, not_white), 0);

  // Lake Michigan's west shore at 43 N lies near 87.87 W: a dark line there; none out on the
  // lake, 0.8 degrees east of it.
  grid_at(272.13f, 43.0f, gi, gj);
  const draw::point shore = m.at(gi, gj, ver.ny);
  EXPECT_GT(count(im, int(shore.x) - 2, int(shore.x) + 2, int(shore.y) - 1, int(shore.y) + 1,
                  dark),
            0);
  grid_at(272.93f, 43.0f, gi, gj);
  const draw::point water = m.at(gi, gj, ver.ny);
  EXPECT_EQ(count(im, int(water.x) - 3, int(water.x) + 3, int(water.y) - 3, int(water.y) + 3,
                  not_white),
            0);

  // The title stands above the map on white: its glyphs leave dark pixels there.
  EXPECT_GT(count(im, 0, m.width - 1, 2, 20, dark), 100);
  EXPECT_EQ(count(im, 0, m.width - 1, 0, 1, not_white), 0);  // the band above it is empty
}

TEST(GridviewMap, EveryGridAndZoomDrawsAtItsSize) {
  testkit::scratch s;
  struct Case { const char* why; grid_kind k; int zoom; };
  const Case cases[] = {
      {"Verification grid doubled", grid_kind::verification, 2},
      {"Observation grid, one pixel per point", grid_kind::observation, 1},
      {"listing grid, one pixel per point", grid_kind::listing, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const suite_grid& g = suite_grid_of(c.k);
    std::vector<float> v(std::size_t(g.points), 0.0f);
    const std::size_t mid = std::size_t(g.ny / 2) * std::size_t(g.nx) + std::size_t(g.nx / 2);
    v[mid] = 20.0f;
    testkit::write_records(s.path("g.dat"), {v, v});
    const testkit::run_result r =
        testkit::run("gridview", s.dir,
                     {"png", "g.dat", "--record", "2", "--zoom", std::to_string(c.zoom), "-o",
                      "g.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const draw::picture im = read_png(s.path("g.png"));
    const map_layout m = layout_of(g, c.zoom);
    ASSERT_EQ(im.w, m.width);
    ASSERT_EQ(im.h, m.height);
    // The point's block: zoom x zoom pixels of its colour.
    const int x = m.left + (g.nx / 2) * c.zoom, y = m.top + (g.ny - 1 - g.ny / 2) * c.zoom;
    const draw::colour want = precip_scale().colour_of(20.0f);
    EXPECT_EQ(count(im, x, x + c.zoom - 1, y, y + c.zoom - 1,
                    [&](draw::colour p) { return p == want; }),
              c.zoom * c.zoom);
    EXPECT_EQ(im.at(x - 1, y), draw::white);
  }
}

TEST(GridviewMap, ProbabilityFileGetsThePercentScale) {
  testkit::scratch s;
  std::vector<std::vector<float>> recs(240, std::vector<float>(std::size_t(ver.points), 0.0f));
  const map_layout m = layout_of(ver, 1);
  const spot kansas = spot_at(258.5f, 37.5f, m);
  recs[18][kansas.n] = 45;  // record 19: day 3, 6.35 mm
  testkit::write_records(s.path("prob.dat"), recs);
  const testkit::run_result r =
      testkit::run("gridview", s.dir, {"png", "prob.dat", "--record", "19"});
  ASSERT_EQ(r.status, 0) << r.err;
  const draw::picture im = read_png(s.path("prob-19.png"));  // the default name
  ASSERT_EQ(im.w, m.width);
  EXPECT_EQ(im.at(kansas.x, kansas.y), prob_scale().colour_of(45));
  EXPECT_NE(prob_scale().colour_of(45), precip_scale().colour_of(45));
}

TEST(GridviewFailures, OneLineStatusTwoAndNoPicture) {
  testkit::scratch s;
  testkit::write_records(s.path("one.dat"), {std::vector<float>(std::size_t(ver.points), 0.0f)});
  testkit::write_records(s.path("three.dat"), {{1, 2, 3}});
  testkit::write_file(s.path("text.dat"), "this is not a record file\n");
  testkit::write_file(s.path("empty.dat"), "");
  ::mkdir(s.path("nogshhg").c_str(), 0755);
  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* says;
    bool usage;  // a wrong argument's line ends with the usage
  };
  const Case cases[] = {
      {"not a Record file", {"png", "text.dat", "-o", "out.png"}, "text.dat", false},
      {"an empty file", {"summary", "empty.dat"}, "empty.dat", false},
      {"a record length of no suite grid", {"png", "three.dat", "-o", "out.png"},
       "no suite grid", false},
      {"a record past the end", {"png", "one.dat", "--record", "2", "-o", "out.png"},
       "record 2 asked, the file has 1 record", false},
      {"coastline data that cannot be read",
       {"png", "one.dat", "--gshhg", "nogshhg", "-o", "out.png"},
       "install the Debian package gmt-gshhg-low", false},
      {"an output in a directory that does not exist", {"png", "one.dat", "-o", "no/out.png"},
       "no/out.png", false},
      {"a missing input", {"summary", "absent.dat"}, "absent.dat", false},
      {"record 0", {"png", "one.dat", "--record", "0"}, "record '0'", true},
      {"zoom beyond 8", {"png", "one.dat", "--zoom", "9"}, "zoom '9'", true},
      {"an unknown scale", {"png", "one.dat", "--scale", "rain"}, "scale 'rain'", true},
      {"an unknown verb", {"show", "one.dat"}, "unknown verb", true},
      {"no file", {"png"}, "FILE is needed", true},
      {"png options given to summary", {"summary", "one.dat", "-o", "out.png"}, "belongs to png",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const testkit::run_result r = testkit::run("gridview", s.dir, c.args);
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind("gridview: ", 0), 0u) << err[0];
    EXPECT_EQ(err[0].find("; usage: gridview ") != std::string::npos, c.usage) << err[0];
    EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(testkit::exists(s.path("out.png")));
    EXPECT_FALSE(testkit::exists(s.path("one-1.png")));
  }
  // The coastline failure names the file it could not read.
  const testkit::run_result r =
      testkit::run("gridview", s.dir, {"png", "one.dat", "--gshhg", "nogshhg"});
  EXPECT_NE(r.err.find("nogshhg/binned_GSHHS_i.nc"), std::string::npos) << r.err;
}

TEST(GridviewFailures, UnwritableDirectoryLeavesNothing) {
  testkit::scratch s;
  ::chmod(s.dir.c_str(), 0777);
  const std::string ro = s.path("ro");
  ::mkdir(ro.c_str(), 0555);
  testkit::write_records(s.path("one.dat"), {std::vector<float>(std::size_t(ver.points), 0.0f)});
  ::chmod(s.path("one.dat").c_str(), 0644);
  const testkit::run_result r = testkit::run_unprivileged(
      testkit::bin("gridview"), s.dir, {"png", "one.dat", "-o", "ro/out.png"});
  if (r.status == 126) GTEST_SKIP() << "the built tool is not reachable by an unprivileged user";
  EXPECT_EQ(r.status, 2) << r.err;
  ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("ro/out.png"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_FALSE(testkit::exists(ro + "/out.png"));
}

TEST(GridviewCache, KeptLinesGiveTheSamePictureAndBadOnesAreReadAgain) {
  testkit::scratch s;
  const std::string cache = s.path("cache");
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  std::vector<float> v(std::size_t(ver.points), 0.0f);
  v[1000] = 3;
  testkit::write_records(s.path("d.dat"), {v});
  const auto draw = [&](const std::string& out) {
    const testkit::run_result r = testkit::run("gridview", s.dir, {"png", "d.dat", "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    return testkit::read_file(s.path(out));
  };
  const std::string first = draw("first.png");  // reads GSHHG and keeps its lines
  const std::vector<std::string> kept = files_in(cache + "/gridview");
  ASSERT_EQ(kept.size(), 1u);
  const std::string file = cache + "/gridview/" + kept[0];
  const std::string good = testkit::read_file(file);
  EXPECT_EQ(draw("again.png"), first);  // from the kept lines
  struct Case { const char* why; std::string bytes; };
  // The kept file: a 104-byte stamp ending in the point and piece counts, then the points (four
  // floats each: longitude, latitude, grid column and row), the piece starts and the kinds.
  constexpr std::size_t counts = 88, head = 104;
  ASSERT_GT(good.size(), head);
  std::uint64_t n = 0;
  std::memcpy(&n, good.data() + counts, 8);
  ASSERT_LT(head + 16 * n + 16, good.size());
  std::string wild = good, order = good, kind = good;
  for (std::size_t k = counts; k < head; ++k) wild[k] = char(0x7f);
  const std::int64_t past = std::int64_t(n) + 5;
  std::memcpy(order.data() + head + 16 * n + 8, &past, 8);  // the second piece starts past the end
  kind.back() = 9;                                       // no such kind of line
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"wild point and piece counts", wild},
      {"a piece that starts past the points", order},
      {"a kind of line that does not exist", kind},
      {"not a kept file at all", std::string(good.size(), 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::write_file(file, c.bytes);
    EXPECT_EQ(draw("damaged.png"), first);
    EXPECT_EQ(testkit::read_file(file), good);  // written again, whole
  }
  setenv("XDG_CACHE_HOME", cache_for_this_run.dir.dir.c_str(), 1);
}

TEST(GridviewCache, ChangedSourcesAreReadAgain) {
  testkit::scratch s;
  setenv("XDG_CACHE_HOME", s.path("cache").c_str(), 1);
  ::mkdir(s.path("g").c_str(), 0755);
  const std::string shores = s.path("g/binned_GSHHS_i.nc");
  testkit::write_file(shores, testkit::read_file("/usr/share/gmt-gshhg/binned_GSHHS_i.nc"));
  testkit::write_file(s.path("g/binned_border_i.nc"),
                      testkit::read_file("/usr/share/gmt-gshhg/binned_border_i.nc"));
  testkit::write_records(s.path("d.dat"), {std::vector<float>(std::size_t(ver.points), 0.0f)});
  const auto draw = [&](const std::string& out) {
    const testkit::run_result r =
        testkit::run("gridview", s.dir, {"png", "d.dat", "--gshhg", "g", "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    return testkit::read_file(s.path(out));
  };
  const std::string intermediate = draw("i.png");
  // The same name now holds the crude shorelines: the kept lines no longer match their source.
  testkit::write_file(shores, testkit::read_file("/usr/share/gmt-gshhg/binned_GSHHS_c.nc"));
  const std::string crude = draw("c.png");
  EXPECT_NE(crude, intermediate);
  // Without any cache directory the tool reads the files themselves: the same picture.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  EXPECT_EQ(draw("fresh.png"), crude);
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache_for_this_run.dir.dir.c_str(), 1);
}

TEST(GridviewHelp, UsageOnStandardOutput) {
  testkit::scratch s;
  const testkit::run_result r = testkit::run("gridview", s.dir, {"png", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: gridview summary FILE", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
