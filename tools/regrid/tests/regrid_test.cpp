// regrid_test.cpp: where a described grid puts its points (against pyproj), the remap against a
// reference written here from the definition (sub-points, nearest source point, half the
// weight), the missing rule, and the cache's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "regrid.hpp"
#include "testkit.hpp"

#ifndef REGRID_TEST_DIR
// When the build defines no folder, the pyproj helper script is looked for under "." instead,
// because pyproj_positions puts this prefix in front of positions.py.
#define REGRID_TEST_DIR "."
#endif

namespace {

using testkit::bits;

// Builds a Lambert conformal source grid. The south flag comes from the sign of the first standard
// parallel, so a cone over the southern hemisphere gets it without asking. Both grid lengths take
// d. A test that wants a contradictory flag, such as wrong_flag below, sets it again after the
// call.
source_grid lambert(int nx, int ny, double lat1, double lon1, double lov, double l1, double l2,
                    double d, double radius) {
  source_grid s;
  s.kind = source_kind::lambert;
  s.nx = nx;
  s.ny = ny;
  s.lat_first = lat1;
  s.lon_first = lon1;
  s.orientation = lov;
  s.latin1 = l1;
  s.latin2 = l2;
  s.south = l1 < 0;
  s.dx = s.dy = d;
  s.radius = radius;
  return s;
}

// Builds a polar stereographic source grid. Unlike the Lambert builder, the hemisphere is passed
// explicitly, and lad is the latitude handed to PROJ as lat_ts. Both grid lengths take d.
source_grid polar(int nx, int ny, double lat1, double lon1, double lov, double lad, bool south,
                  double d, double radius) {
  source_grid s;
  s.kind = source_kind::polar;
  s.nx = nx;
  s.ny = ny;
  s.lat_first = lat1;
  s.lon_first = lon1;
  s.orientation = lov;
  s.lad = lad;
  s.south = south;
  s.dx = s.dy = d;
  s.radius = radius;
  return s;
}

// Builds a latitude-longitude grid from its first and last points. Rows scan positively exactly
// when the last latitude lies north of the first. For example, latlon(41, 21, 50, 250, 30, 260)
// runs north to south, so its j_positive is false.
source_grid latlon(int nx, int ny, double lat1, double lon1, double lat2, double lon2) {
  source_grid s;
  s.kind = source_kind::latlon;
  s.nx = nx;
  s.ny = ny;
  s.lat_first = lat1;
  s.lon_first = lon1;
  s.lat_last = lat2;
  s.lon_last = lon2;
  s.j_positive = lat2 > lat1;
  return s;
}

// Writes the PROJ definition of the grid on the grid's own sphere (+R), with %.17g so pyproj
// receives the exact doubles. Lambert uses its first standard parallel as lat_0. Polar puts lat_0
// at the pole of its flag and signs lat_ts by that flag, whatever the sign of lad. Every other
// kind gets the Mercator string, true at lad, centred on the first longitude.
std::string proj_of(const source_grid& s) {
  char b[256];
  if (s.kind == source_kind::lambert)
    std::snprintf(b, sizeof b, "+proj=lcc +lat_1=%.17g +lat_2=%.17g +lat_0=%.17g +lon_0=%.17g +R=%.17g",
                  s.latin1, s.latin2, s.latin1, s.orientation, s.radius);
  else if (s.kind == source_kind::polar)
    std::snprintf(b, sizeof b, "+proj=stere +lat_0=%d +lat_ts=%.17g +lon_0=%.17g +R=%.17g",
                  s.south ? -90 : 90, s.south ? -std::fabs(s.lad) : std::fabs(s.lad),
                  s.orientation, s.radius);
  else
    std::snprintf(b, sizeof b, "+proj=merc +lat_ts=%.17g +lon_0=%.17g +R=%.17g", s.lad,
                  s.lon_first, s.radius);
  // The buffer is copied into the returned string, so the local array may go out of scope.
  return b;
}

// pyproj's earth positions of canonical points (i, j) of the grid.
std::vector<std::pair<double, double>> pyproj_positions(const source_grid& s,
                                                        const std::vector<std::pair<int, int>>& pts) {
  // Arguments in the order the script reads them: the script, the PROJ string, the sizes, then
  // both scan flags as "1" or "0".
  std::vector<std::string> args = {std::string(REGRID_TEST_DIR) + "/positions.py", proj_of(s),
                                   std::to_string(s.nx), std::to_string(s.ny),
                                   s.i_negative ? "1" : "0", s.j_positive ? "1" : "0"};
  // Then the first point and the grid lengths, printed at full double precision so that rounding
  // cannot move a point by a fraction of a metre.
  for (double v : {s.lat_first, s.lon_first, s.dx, s.dy}) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    args.push_back(b);
  }
  // Each requested canonical point is passed as "i,j", with 1-based indices.
  for (const auto& [i, j] : pts) args.push_back(std::to_string(i) + "," + std::to_string(j));
  // The script runs in a scratch folder of its own, created by testkit::scratch.
  testkit::scratch dir;
  const auto r = testkit::run("/usr/bin/python3", dir.dir, args);
  std::vector<std::pair<double, double>> out;
  // Standard output is read as whitespace-separated pairs of longitude and latitude. Reading stops
  // at the first token that does not parse, so a failed script yields fewer pairs and the caller's
  // size check reports it.
  std::istringstream in(r.out);
  double lon, lat;
  while (in >> lon >> lat) out.emplace_back(lon, lat);
  // Checked only after parsing, and with EXPECT rather than ASSERT, so the script's standard error
  // is printed and the caller still receives whatever positions were read.
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// Each case asks pyproj for the earth positions of seven canonical points: four corners, the
// centre, two more. source_placement must map each one back to the same i and j within a hundredth
// of a grid length, and must give it as its nearest point. For the 2145 x 1597 grid, the centre
// (1072, 798) is point 1072 + 797 * 2145 = 1710637.
TEST(SourcePlacement, ProjectedPointsLieWherePyprojPutsThem) {
  struct Case {
    const char* why;
    source_grid s;
  };
  // No helper builds a Mercator grid, so every field it needs is set here by hand, including the
  // last point and the latitude of true scale.
  source_grid mercator;
  mercator.kind = source_kind::mercator;
  mercator.nx = 400;
  mercator.ny = 300;
  mercator.lat_first = 15.0;
  mercator.lon_first = 230.0;
  mercator.lat_last = 50.0;
  mercator.lon_last = 300.0;
  mercator.lad = 20.0;
  mercator.dx = mercator.dy = 12000.0;
  mercator.radius = 6371229.0;
  // The first point (50 N, 290 E) is the north-east corner: columns run west and rows run south.
  source_grid west_north = lambert(300, 200, 50.0, 290.0, 265.0, 33.0, 45.0, 13545.087, 6371229.0);
  west_north.i_negative = true;
  west_north.j_positive = false;
  // A polar grid given with a negative longitude and on the 6367470 m sphere, so both conventions
  // are checked against pyproj.
  source_grid msr = polar(450, 350, 37.87, -105.515, -105.0, 60.0, false, 4762.0, 6367470.0);
  const Case cases[] = {
      {"the 2.5 km national forecast: one standard parallel, 6371200 m",
       lambert(2145, 1597, 20.192, 238.446, 265.0, 25.0, 25.0, 2539.703, 6371200.0)},
      {"the 3 km cut-out: 6371229 m", lambert(37, 43, 36.8334, 241.075, 262.5, 38.5, 38.5, 3000.0, 6371229.0)},
      {"two standard parallels, scanned from the north-east corner", west_north},
      {"a cone about the south pole", lambert(80, 60, -40.0, 140.0, 135.0, -30.0, -60.0, 40000.0, 6371229.0)},
      {"a part of the Observation grid's projection on GRIB1's 6367470 m sphere", msr},
      {"polar stereographic about the south pole, true at 71 S",
       polar(200, 200, -55.0, 150.0, 0.0, -71.0, true, 25000.0, 6371229.0)},
      {"polar stereographic true at 45 N, another orientation",
       polar(100, 90, 30.0, 200.0, 170.0, 45.0, false, 50000.0, 6371200.0)},
      {"Mercator true at 20 degrees", mercator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // check_source returns an empty string for a grid it accepts. A refused grid ends this case
    // before any placement is tried.
    ASSERT_EQ(check_source(c.s), "");
    const int nx = c.s.nx, ny = c.s.ny;
    // Canonical points are 1-based, and nx / 3 and 2 * ny / 3 use integer division.
    const std::vector<std::pair<int, int>> pts = {
        {1, 1}, {nx, 1}, {1, ny}, {nx, ny}, {nx / 2, ny / 2}, {nx / 3, 2 * ny / 3}, {2, ny - 1}};
    const auto pos = pyproj_positions(c.s, pts);
    // Guards the pos[k] indexing below: a short answer from the script stops the case here.
    ASSERT_EQ(pos.size(), pts.size());
    const source_placement p(c.s);
    for (std::size_t k = 0; k < pts.size(); ++k) {
      double fi = 0, fj = 0;
      // locate returns fractional canonical indices, so a tolerance of 0.01 stands for a hundredth
      // of a grid length.
      ASSERT_TRUE(p.locate(pos[k].first, pos[k].second, fi, fj));
      EXPECT_NEAR(fi, pts[k].first, 0.01) << "point " << pts[k].first << "," << pts[k].second;
      EXPECT_NEAR(fj, pts[k].second, 0.01) << "point " << pts[k].first << "," << pts[k].second;
      // nearest returns a 1-based linear index in canonical order, i + (j - 1) * nx.
      EXPECT_EQ(p.nearest(pos[k].first, pos[k].second),
                pts[k].first + std::int64_t(pts[k].second - 1) * nx);
    }
  }
}

// Expected cells come from rounding (lon - lon_first) / step and (lat - lat_south) / step, then
// adding 1, with wrapping and pole folding applied. For the global grid, 359.9 gives 1440.6 + 1,
// which rounds to 1441 and wraps to column 1. Latitude 10 gives row 100 / 0.25 + 1 = 401. On
// half_row, latitude 90 rounds to row 721 of 720, so it folds back to row 720 on the opposite
// meridian: 190 E, column 761.
TEST(SourcePlacement, LatitudeLongitudeWrapsAndFolds) {
  struct Case {
    const char* why;
    source_grid s;
    double lon, lat;
    std::int64_t i, j;  // the nearest point, canonical; 0: none
  };
  const source_grid global = latlon(1440, 721, -90.0, 0.0, 90.0, 359.75);
  const source_grid signed_lon = latlon(1440, 721, 90.0, -180.0, -90.0, 179.75);
  const source_grid half_row = latlon(1440, 720, -89.875, 0.125, 89.875, 359.875);
  const source_grid part = latlon(41, 21, 50.0, 250.0, 30.0, 260.0);  // north to south
  const Case cases[] = {
      {"global: a longitude east of the last column wraps to the first", global, 359.9, 0.0, 1, 361},
      {"global: negative longitudes name the same meridians", global, -0.2, 10.0, 1440, 401},
      {"global: nearer the first column than the last", global, -0.1, 10.0, 1, 401},
      {"global: 265 E is column 1061", global, 265.0, 30.0, 1061, 481},
      {"given as -180..180: 265 E is -95, column 341", signed_lon, 265.0, 30.0, 341, 481},
      {"given as -180..180: the seam at 180 wraps", signed_lon, 179.9, -20.0, 1, 281},
      {"the pole row holds the pole", global, 123.0, 90.0, 493, 721},
      {"half a row from the pole: the pole itself rounds past the last row and folds back",
       half_row, 10.0, 90.0, 761, 720},
      {"north to south: canonical row 1 is the southern one", part, 250.0, 30.0, 1, 1},
      {"north to south: the north-east corner", part, 260.0, 50.0, 41, 21},
      {"a part: beyond its eastern edge by more than half a column", part, 260.2, 40.0, 0, 0},
      {"a part: beyond its western edge, seen across 0/360", part, 249.6, 40.0, 0, 0},
      {"a part: within half a column of its western edge", part, 249.9, 40.0, 1, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(check_source(c.s), "");
    const source_placement p(c.s);
    // A case with i = 0 expects no point, which nearest reports as 0. For "265 E is column 1061"
    // the index is 1061 + 480 * 1440 = 692261.
    const std::int64_t want = c.i == 0 ? 0 : c.i + (c.j - 1) * c.s.nx;
    EXPECT_EQ(p.nearest(c.lon, c.lat), want);
  }
}

// Each refused grid must produce a message that contains the named cause. Most causes are a GRIB
// key with its offending value, so the match also pins the wording of the message.
TEST(SourcePlacement, GridsThatCannotBePlacedAreRefusedByName) {
  struct Case {
    const char* why;
    source_grid s;
    const char* cause;
  };
  // Standard parallels of 25 and -25 lie on opposite sides of the equator, so they define no cone.
  source_grid flat = lambert(10, 10, 30.0, 260.0, 265.0, 25.0, -25.0, 3000.0, 6371229.0);
  source_grid pole = lambert(10, 10, 30.0, 260.0, 265.0, 90.0, 90.0, 3000.0, 6371229.0);
  // The parallels are northern, but the south flag is forced on after construction.
  source_grid wrong_flag = lambert(10, 10, 30.0, 260.0, 265.0, 25.0, 25.0, 3000.0, 6371229.0);
  wrong_flag.south = true;
  source_grid one_row = latlon(10, 1, 30.0, 0.0, 30.0, 9.0);
  // Latitudes run from 30 down to 20 while the flag claims rows run north.
  source_grid upside = latlon(10, 10, 30.0, 0.0, 20.0, 9.0);
  upside.j_positive = true;
  source_grid no_length = polar(10, 10, 30.0, 260.0, 255.0, 60.0, false, 0.0, 6371229.0);
  // 5000 x 5000 is 25,000,000 points, above the limit of 16,777,216 quoted in the message.
  source_grid huge = latlon(5000, 5000, -90.0, 0.0, 90.0, 359.9);
  const Case cases[] = {
      {"standard parallels on both sides of the equator make no cone", flat, "make no cone"},
      {"a standard parallel at the pole", pole, "Latin1InDegrees=90"},
      {"a south-pole flag on a northern cone", wrong_flag, "projectionCentreFlag=128"},
      {"one row cannot be placed", one_row, "Ny=1"},
      {"rows said to run north but running south", upside, "jScansPositively=1"},
      {"no grid length", no_length, "DxInMetres=0"},
      {"more points than the tool takes", huge, "more than 16777216 points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string e = check_source(c.s);
    EXPECT_NE(e.find(c.cause), std::string::npos) << e;
  }
}

// ---- the remap against the definition

// Values of a test field on a source grid: varied, with every 7th point missing.
std::vector<float> test_values(std::int64_t n) {
  // Values vary with k, and the k / 1000 term separates points that share k % 1000. For example, k
  // = 1003 gives 3 * 0.25 + 0.001 = 0.751. Points with k % 7 == 3, such as k = 3 and k = 10, are
  // missing.
  std::vector<float> v(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k)
    v[std::size_t(k)] = k % 7 == 3 ? regrid_missing : float(k % 1000) * 0.25f + float(k / 1000) * 1e-3f;
  return v;
}

// The neighbour budget as its definition says, point by point in double: 5 x 5 sub-points at
// fifths of a grid length, each placed by the target grid's transform and taking the nearest
// source point; a point is valid when at least 13 of them find a usable value, and its value is
// their mean.
std::vector<float> reference_remap(const source_grid& s, const suite_grid& t,
                                   const std::vector<float>& v, std::int64_t wrap = 0) {
  // A straightforward point-by-point version of the budget, kept independent of the table code, so
  // that agreement between the two means something.
  std::vector<float> out(std::size_t(t.points));
  const source_placement place(s);
  for (std::int64_t n = 0; n < t.points; ++n) {
    // Output point n is row-major, so its canonical column and row are both 1-based.
    const int i = int(n % t.nx) + 1, j = int(n / t.nx) + 1;
    float x[25], y[25], lon[25], lat[25];
    for (int q = 0; q < 25; ++q) {
      // The offsets are (q % 5 - 2) / 5 and (q / 5 - 2) / 5, from -0.4 to 0.4. Sub-point 0 sits at
      // (i - 0.4, j - 0.4) and sub-point 24 at (i + 0.4, j + 0.4). They are computed in double and
      // only then stored as float.
      x[q] = float(double(i) + double(q % 5 - 2) / 5.0);
      y[q] = float(double(j) + double(q / 5 - 2) / 5.0);
    }
    // All 25 sub-points go through the target's transform in a single call.
    grid_to_earth(t, 25, x, y, lon, lat);
    double sum = 0;
    int count = 0;
    for (int q = 0; q < 25; ++q) {
      // no_position marks a sub-point the target's transform cannot place. It simply drops out,
      // counting neither as usable nor as missing.
      if (lon[q] == no_position) continue;
      std::int64_t si = 0, sj = 0;
      // A suite grid as source is placed by the suite's own inverse transform, not by
      // source_placement, which is what the cached and fast tables must reproduce.
      if (s.kind == source_kind::suite) {
        float gx, gy;
        earth_to_grid(*s.suite, 1, &lon[q], &lat[q], &gx, &gy);
        if (gx == no_position) continue;
        si = std::int64_t(std::round(gx));
        sj = std::int64_t(std::round(gy));
      } else {
        double fi, fj;
        if (!place.locate(lon[q], lat[q], fi, fj)) continue;
        si = std::int64_t(std::round(fi));
        sj = std::int64_t(std::round(fj));
      }
      // Folds a column into 1..wrap for a grid that closes the circle. With wrap 144, column 145
      // becomes 1 and column 0 becomes 144. The added wrap keeps the C++ remainder of a negative
      // number non-negative.
      if (wrap > 0) si = ((si - 1) % wrap + wrap) % wrap + 1;
      if (si < 1 || si > s.nx || sj < 1 || sj > s.ny) continue;
      const float val = v[std::size_t((sj - 1) * s.nx + si - 1)];
      // Anything above 1e10 counts as missing, so it adds neither to the sum nor to the count.
      if (val > 1e10f) continue;
      sum += val;
      ++count;
    }
    // 13 of 25 is the first count above half. The mean is accumulated in double and rounded to
    // float only once, at the end.
    out[std::size_t(n)] = count >= 13 ? float(sum / count) : regrid_missing;
  }
  return out;
}

// The table built by build_table and applied by apply_table must match the reference point by
// point. A missing point must carry exactly regrid_missing's bits, and a valid point must lie
// within 2e-6 relative plus 1e-6 absolute. min_filled and min_missing make sure each case really
// exercises both outcomes.
TEST(RemapTable, EqualsTheReferenceOnSmallSourceGrids) {
  const suite_grid& ver = suite_grid_of(grid_kind::verification);
  const suite_grid& obs = suite_grid_of(grid_kind::observation);
  struct Case {
    const char* why;
    source_grid s;
    const suite_grid* target;
    std::int64_t min_filled, min_missing;
    std::int64_t wrap;  // columns of a grid that closes the circle
  };
  const Case cases[] = {
      {"a coarse Lambert grid over part of the Verification grid: the rest missing",
       lambert(60, 50, 32.0, 258.0, 265.0, 25.0, 25.0, 20000.0, 6371229.0), &ver, 50000, 10000, 0},
      {"a part of the Observation grid's projection, onto the Observation grid",
       polar(90, 70, 37.87, 254.485, 255.0, 60.0, false, 23810.0, 6367470.0), &obs, 50000, 100000, 0},
      {"a global 2.5 degree lat-lon grid, its seam inside the Verification grid",
       latlon(144, 73, -90.0, 265.0, 90.0, 262.5), &ver, 200000, 0, 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(check_source(c.s), "");
    const std::vector<float> v = test_values(c.s.points());
    const remap_table t = build_table(c.s, *c.target, budget_options{});
    std::vector<float> got(std::size_t(c.target->points));
    apply_table(t, v.data(), got.data());
    const std::vector<float> want = reference_remap(c.s, *c.target, v, c.wrap);
    std::int64_t filled = 0, missing = 0, wrong = 0;
    for (std::size_t n = 0; n < got.size(); ++n) {
      const bool gm = got[n] > 1e10f, wm = want[n] > 1e10f;
      filled += !gm;
      missing += gm;
      const bool same = gm == wm && (gm ? bits(got[n]) == bits(regrid_missing)
                                        : std::fabs(got[n] - want[n]) <= 2e-6f * std::fabs(want[n]) + 1e-6f);
      // Every mismatch is counted, but only the first three are printed, so a broken table does
      // not flood the log.
      if (!same && wrong++ < 3)
        ADD_FAILURE() << "point " << n + 1 << ": " << got[n] << ", reference " << want[n];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(filled, c.min_filled);
    EXPECT_GE(missing, c.min_missing);
    EXPECT_GT(t.reachable, 0);
    // Soundness is checked on a copy, which leaves the table as built.
    remap_table copy = t;
    EXPECT_TRUE(table_sound(copy));
  }
}

// The field has no missing values, so every difference here comes from placement or averaging,
// never from the missing rule.
TEST(RemapTable, SuiteSourceIsTheSuitesOwnPlacement) {
  // The Observation grid onto the Verification grid through the suite's transforms: the same
  // elements as the reference that uses them, for a field without missing values.
  const suite_grid& obs = suite_grid_of(grid_kind::observation);
  const suite_grid& ver = suite_grid_of(grid_kind::verification);
  const source_grid s = suite_source(obs);
  std::vector<float> v(std::size_t(obs.points));
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = float(k % 977);
  const remap_table t = build_table(s, ver, budget_options{});
  std::vector<float> got(std::size_t(ver.points));
  apply_table(t, v.data(), got.data());
  const std::vector<float> want = reference_remap(s, ver, v);
  std::int64_t wrong = 0;
  for (std::size_t n = 0; n < got.size(); ++n)
    wrong += !(std::fabs(got[n] - want[n]) <= 2e-6f * std::fabs(want[n]) + 1e-6f);
  EXPECT_EQ(wrong, 0);
}

// build_table and build_table_plain must agree on reachable and on every byte of data. The sizes
// are asserted first so that the comparison of contents is meaningful.
TEST(RemapTable, CellModelGivesThePlainLoopsTableByteForByte) {
  // The table built from the output points and a model of each cell must be the table of the
  // loop that converts every sub-point: on the suite's own pairs (where the remap must equal
  // obsremap's) and on described grids of every kind, a seam and an edge among them.
  const suite_grid& ver = suite_grid_of(grid_kind::verification);
  const suite_grid& obs = suite_grid_of(grid_kind::observation);
  const suite_grid& lst = suite_grid_of(grid_kind::listing);
  source_grid merc;
  merc.kind = source_kind::mercator;
  merc.nx = 300;
  merc.ny = 200;
  merc.lat_first = 20.0;
  merc.lon_first = 240.0;
  merc.lat_last = 50.0;
  merc.lon_last = 290.0;
  merc.lad = 30.0;
  merc.dx = merc.dy = 15000.0;
  merc.radius = 6371229.0;
  struct Case {
    const char* why;
    source_grid s;
    const suite_grid* target;
  };
  const Case cases[] = {
      {"the Observation grid onto the Verification grid (the Stage IV case)", suite_source(obs), &ver},
      {"the Verification grid onto the Observation grid", suite_source(ver), &obs},
      {"the listing grid onto the Observation grid", suite_source(lst), &obs},
      {"the 2.5 km forecast's grid", lambert(2145, 1597, 20.192, 238.446, 265.0, 25.0, 25.0, 2539.703, 6371200.0), &ver},
      {"a regional grid with an edge inside the target",
       polar(450, 350, 37.87, -105.515, -105.0, 60.0, false, 4762.0, 6367470.0), &ver},
      {"a global lat-lon grid whose seam crosses the target", latlon(1440, 721, -90.0, 265.0, 90.0, 264.75), &ver},
      {"a Mercator grid, scanned from the east", [&] { source_grid m = merc; m.i_negative = true; m.lon_first = 290.0; return m; }(), &ver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(check_source(c.s), "");
    const remap_table fast = build_table(c.s, *c.target, budget_options{});
    const remap_table plain = build_table_plain(c.s, *c.target, budget_options{});
    EXPECT_EQ(fast.reachable, plain.reachable);
    ASSERT_EQ(fast.data.size(), plain.data.size());
    EXPECT_TRUE(fast.data == plain.data);
  }
}

// ---- the missing rule

// A table of one output point per case, written in the documented layout: the distinct
// elements, then a nibble per sub-point.
remap_table one_point_table(const suite_grid& target, const std::vector<std::uint32_t>& e) {
  // The frame comes from a 10 x 10 source, so the field below has 100 values. Element numbers are
  // 1-based, so element 21 reads field[20]. Data per point is a count byte, then each distinct
  // element in four bytes low byte first, then the codes two to a byte with the low nibble first.
  // Code 0 means off the grid, and code c means the c-th distinct element. For {1, 1, 21} the
  // bytes are 2, 1 0 0 0, 21 0 0 0, 0x11, 0x02.
  remap_table t = table_frame(latlon(10, 10, 0, 0, 9, 9), target, budget_options{});
  for (int n = 0; n < target.points; ++n) {
    std::vector<std::uint32_t> distinct;
    std::vector<unsigned char> code;
    for (std::uint32_t x : e) {
      if (x == 0) {
        code.push_back(0);
        continue;
      }
      std::size_t c = 0;
      while (c < distinct.size() && distinct[c] != x) ++c;
      if (c == distinct.size()) distinct.push_back(x);
      code.push_back(static_cast<unsigned char>(c + 1));
    }
    t.data.push_back(static_cast<unsigned char>(distinct.size()));
    for (std::uint32_t x : distinct)
      for (int b = 0; b < 4; ++b) t.data.push_back(static_cast<unsigned char>(x >> (8 * b)));
    for (std::size_t p = 0; p < code.size(); p += 2)
      t.data.push_back(static_cast<unsigned char>(code[p] | (p + 1 < code.size() ? code[p + 1] << 4 : 0)));
  }
  return t;
}

TEST(RemapTable, MissingWhereTheUsableSubPointsWeighLessThanHalf) {
  // A copy of the Verification grid cut down to one point, so each case's table holds a single
  // output point.
  suite_grid one = suite_grid_of(grid_kind::verification);
  one.nx = one.ny = 1;
  one.points = 1;
  std::vector<float> field(100, 2.0f);
  field[10] = 4.0f;
  field[20] = regrid_missing;
  // field[30] and field[31] lie on either side of the threshold: element 31 is usable and element
  // 32 is missing.
  field[30] = 1e10f;                    // the largest usable value
  field[31] = std::nextafter(1e10f, 2e10f);  // the smallest missing one
  struct Case {
    const char* why;
    int on1, on_missing, off;  // sub-points on element 1, on the missing element, off the grid
    float want;
  };
  const Case cases[] = {
      {"13 usable sub-points of 25 carry half the weight: valid", 13, 12, 0, 2.0f},
      {"12 usable, 13 on a missing value: missing, not 0.0", 12, 13, 0, regrid_missing},
      {"12 usable, 13 off the source grid: missing", 12, 0, 13, regrid_missing},
      {"no sub-point on the source grid: missing", 0, 0, 25, regrid_missing},
      {"every sub-point on a missing value: missing", 0, 25, 0, regrid_missing},
      {"every sub-point usable", 25, 0, 0, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::uint32_t> e;
    for (int k = 0; k < c.on1; ++k) e.push_back(1);
    for (int k = 0; k < c.on_missing; ++k) e.push_back(21);
    for (int k = 0; k < c.off; ++k) e.push_back(0);
    remap_table t = one_point_table(one, e);
    float out = 0;
    apply_table(t, field.data(), &out);
    EXPECT_EQ(bits(out), bits(c.want)) << out;
  }
  // The threshold of a missing value lies above 1e10, as in every program of the suite, and the
  // mean is the mean of the usable values, each counted once per sub-point.
  std::vector<std::uint32_t> e(25, 31);
  remap_table t = one_point_table(one, e);
  float out = 0;
  apply_table(t, field.data(), &out);
  // 25 values of 1e10 summed in float do not return exactly 1e10, hence the tolerance of 1e4.
  EXPECT_NEAR(out, 1e10f, 1e4f) << "usable (the float sums round on the way)";
  t = one_point_table(one, std::vector<std::uint32_t>(25, 32));
  apply_table(t, field.data(), &out);
  EXPECT_EQ(bits(out), bits(regrid_missing));
  std::vector<std::uint32_t> mixed(20, 1);
  mixed.insert(mixed.end(), 5, 11);
  t = one_point_table(one, mixed);
  apply_table(t, field.data(), &out);
  // 20 sub-points at 2.0 and 5 at 4.0 give (40 + 20) / 25 = 2.4. Each sub-point counts once, even
  // when it shares an element with others.
  EXPECT_FLOAT_EQ(out, (20 * 2.0f + 5 * 4.0f) / 25);
}

// ---- the cache

struct cache_dir {
  // Declared before dir, so the scratch folder exists when dir is initialised from it. Swapping
  // the two members would read s before it is constructed.
  testkit::scratch s;
  std::string dir = s.path("cache");
};

const suite_grid& ver() { return suite_grid_of(grid_kind::verification); }

// A run without a cache gives the reference values. A first cached run on an empty folder writes
// the entry, and that file becomes "good". Each case then writes its own bytes under the entry's
// name. Every run must produce the same values, must take the entry only when it is good, and must
// leave the good file behind.
TEST(RemapCache, KeptTableGivesTheSameBytesAndADamagedOneIsRebuilt) {
  cache_dir c;
  const source_grid s = lambert(60, 50, 32.0, 258.0, 265.0, 25.0, 25.0, 20000.0, 6371229.0);
  const std::vector<float> v = test_values(s.points());
  std::vector<float> plain(std::size_t(ver().points)), out(plain.size());
  {
    regridder r(ver(), false);
    ASSERT_TRUE(r.remap(s, v.data(), plain.data()));
    EXPECT_FALSE(r.last_from_cache());
  }
  const remap_cache cache(true, c.dir);
  const std::string path = cache.path_of(table_key(s, ver(), budget_options{}));
  ASSERT_FALSE(path.empty());
  {
    regridder r(ver(), true, c.dir);
    ASSERT_TRUE(r.remap(s, v.data(), out.data()));
    EXPECT_FALSE(r.last_from_cache()) << "an empty cache";
    EXPECT_EQ(std::memcmp(out.data(), plain.data(), 4 * out.size()), 0);
  }
  const std::string good = testkit::read_file(path);
  ASSERT_GT(good.size(), 64u);
  // A real entry of the same sizes made for another key. Placed under this name, it has to be
  // refused by its key text or a header word, not by its checksum.
  std::string foreign_key = good;  // the same sizes, another pair of grids
  {
    const source_grid other = lambert(60, 50, 32.0, 258.0, 265.0, 25.0, 25.0, 20001.0, 6371229.0);
    regridder r(ver(), true, c.dir);
    std::vector<float> o(plain.size());
    ASSERT_TRUE(r.remap(other, v.data(), o.data()));
    EXPECT_FALSE(r.last_from_cache()) << "a grid 1 m coarser does not reuse the entry";
    foreign_key = testkit::read_file(cache.path_of(table_key(other, ver(), budget_options{})));
  }
  std::string flipped = good;
  // Flips one bit in a byte near the end of the file, where the table's data lies.
  flipped[good.size() - 100] ^= 0x01;
  std::string claims = good;
  const std::uint64_t huge = std::uint64_t(1) << 60;
  // The data length word sits at offset 48: magic 8, version and key length 4 each, points 8,
  // sub-points and zero 4 each, then source points and reachable 8 each.
  std::memcpy(claims.data() + 48, &huge, 8);  // the data length word
  std::string version = good;
  // Byte 8 begins the version word. Setting it to 9 makes the word differ from 1 in either byte
  // order.
  version[8] = 9;
  struct Case {
    const char* why;
    std::string bytes;  // the entry's content before the run
    bool used;
  };
  const Case cases[] = {
      {"the entry as written is used", good, true},
      {"a byte of the data changed: the checksum fails", flipped, false},
      {"cut short", good.substr(0, good.size() / 2), false},
      {"only the header", good.substr(0, 64), false},
      {"empty", "", false},
      {"another pair's entry under this name", foreign_key, false},
      {"a data length of 2^60: refused before anything is allocated", claims, false},
      {"another version", version, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    // Replaces the entry's bytes before each run. The empty case leaves a file of size 0.
    testkit::write_file(path, k.bytes);
    regridder r(ver(), true, c.dir);
    ASSERT_TRUE(r.remap(s, v.data(), out.data()));
    EXPECT_EQ(r.last_from_cache(), k.used);
    EXPECT_EQ(std::memcmp(out.data(), plain.data(), 4 * out.size()), 0) << "same values";
    // Every refused entry is rebuilt and rewritten, so the file afterwards equals the first good
    // write byte for byte.
    EXPECT_EQ(testkit::read_file(path), good) << "a bad entry is replaced by a good one";
  }
}

// The cache's folder is given beneath a plain file, so no entry can be created there. The remap
// must still succeed and give the same bytes as a run with the cache disabled.
TEST(RemapCache, AnUnwritableCacheOnlyCostsTheBuild) {
  cache_dir c;
  testkit::write_file(c.dir, "a file where the cache's folder would be");
  const source_grid s = lambert(60, 50, 32.0, 258.0, 265.0, 25.0, 25.0, 20000.0, 6371229.0);
  const std::vector<float> v = test_values(s.points());
  std::vector<float> a(std::size_t(ver().points)), b(a.size());
  regridder r(ver(), true, c.dir + "/precip");
  ASSERT_TRUE(r.remap(s, v.data(), a.data()));
  regridder n(ver(), false);
  ASSERT_TRUE(n.remap(s, v.data(), b.data()));
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 4 * a.size()), 0);
}

TEST(Regridder, SamePlaneCopiesAndAGridThatReachesNothingIsSaidSo) {
  const suite_grid& listing = suite_grid_of(grid_kind::listing);
  std::vector<float> lv(std::size_t(listing.points));
  for (std::size_t k = 0; k < lv.size(); ++k) lv[k] = float(k);
  // lv[k] holds k, so each output value names the listing point it was copied from. This point is
  // set above 1e10 to check that a missing value comes through as regrid_missing.
  lv[std::size_t(87) * 903 + 168] = 2e20f;  // the Verification grid's first point, missing
  regridder r(ver(), false);
  std::vector<float> out(std::size_t(ver().points));
  ASSERT_TRUE(r.remap(suite_source(listing), lv.data(), out.data()));
  EXPECT_EQ(bits(out[0]), bits(regrid_missing));
  // The second Verification point is the listing point right after the first one. The last point,
  // 629 * 903 + 669, checks the far corner of the window.
  EXPECT_EQ(out[1], float(87 * 903 + 169));
  EXPECT_EQ(out[std::size_t(ver().points) - 1], float(629 * 903 + 669));
  // The other way: the Verification grid's window of the listing grid, missing around it.
  regridder back(listing, false);
  std::vector<float> vv(std::size_t(ver().points), 1.5f), lo(std::size_t(listing.points));
  // Outside the Verification grid's window the listing grid is missing, while points inside the
  // window carry the value 1.5.
  ASSERT_TRUE(back.remap(suite_source(ver()), vv.data(), lo.data()));
  EXPECT_EQ(bits(lo[0]), bits(regrid_missing));
  EXPECT_EQ(lo[std::size_t(87) * 903 + 168], 1.5f);
  // A grid in the southern hemisphere reaches no point of the Verification grid.
  const source_grid south = polar(200, 200, -55.0, 150.0, 0.0, -71.0, true, 25000.0, 6371229.0);
  std::vector<float> sv(std::size_t(south.points()), 1.0f);
  // The south-polar grid reaches no Verification point, so remap returns false instead of
  // reporting an all-missing field as success.
  EXPECT_FALSE(r.remap(south, sv.data(), out.data()));
}

}  // namespace
