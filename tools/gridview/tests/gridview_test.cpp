// gridview_test.cpp: the figures of a record, the record labels, the colour steps, and the
// shoreline reader on the installed GSHHG files and on damaged copies of their layout.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gridview.hpp"
#include "gshhg.hpp"
#include "testkit.hpp"

namespace {

// Checks the gridview library functions directly, with no tool run: record statistics, record
// labels, the precipitation and probability colour scales, the GSHHG shoreline and border readers,
// and the default PNG name. Most tests hold a case table and loop over it under SCOPED_TRACE, so a
// failure names its case. The shoreline test needs the installed GSHHG files. The damaged-file
// test writes a small netCDF file in the border layout for each case, sets one bin's segment and
// point numbers, and checks that read_borders refuses the bad ones with a message.
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

TEST(GridviewStats, UsableMissingZerosAndNan) {
  // 1e10 itself is still usable, so the boundary is tested with the very next float.
  const float above = std::nextafter(1e10f, inf);  // the first value that is missing
  struct Case {
    const char* why;
    std::vector<float> v;
    std::int64_t usable, zeros, missing, nans;
    double min, max, mean;
  };
  // min, max and mean cover usable values only, and NaNs are counted in missing as well as in
  // nans. In the second case 1e10 and 1 are usable, giving a mean of (1e10 + 1) / 2, while above,
  // NaN and 1e20 make missing 3, of which one is a NaN.
  const Case cases[] = {
      {"plain values with zeros, -0 counts as a zero", {0, 2, -0.0f, 4, 0.5f}, 5, 2, 0, 0, 0, 4,
       6.5 / 5},
      {"1e10 is a value, the next float up and NaN are missing", {1e10f, above, nan, 1, 1e20f},
       2, 0, 3, 1, 1, 1e10, (1e10 + 1) / 2},
      {"a negative value is usable and can be the minimum", {-3, 3, nan}, 2, 0, 1, 1, -3, 3, 0},
      {"infinity is above 1e10: missing", {inf, 7}, 1, 0, 1, 0, 7, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const record_stats s = stats_of(c.v.data(), std::int64_t(c.v.size()));
    EXPECT_EQ(s.values, std::int64_t(c.v.size()));
    EXPECT_EQ(s.usable, c.usable);
    EXPECT_EQ(s.zeros, c.zeros);
    EXPECT_EQ(s.missing, c.missing);
    EXPECT_EQ(s.nans, c.nans);
    // min and max must be exact copies of a value in the input; only the mean, a computed sum,
    // gets DOUBLE_EQ's tolerance.
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.max);
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
  }
  // With no usable value at all, min, max and mean are all NaN rather than zero.
  const float none[] = {nan, 1e20f};
  const record_stats s = stats_of(none, 2);
  EXPECT_EQ(s.usable, 0);
  EXPECT_TRUE(std::isnan(s.min) && std::isnan(s.max) && std::isnan(s.mean));
}

TEST(GridviewLabels, DayAndThresholdFromTheRecordNumber) {
  struct Case { const char* why; std::int64_t records, k; const char* want; };
  // A 240-record file is 30 days of 8 thresholds with day outermost: record k is day (k - 1) / 8 +
  // 1 and threshold (k - 1) % 8. Record 19 gives 18 / 8 = 2, so day 3, and 18 % 8 = 2, the third
  // threshold, 6.35 mm. Thirty records get a day alone, and any other count gets an empty label.
  const Case cases[] = {
      {"probability file: first record", 240, 1, "day 1, >= 0.254 mm"},
      {"threshold 2 of day 1", 240, 2, "day 1, >= 2.54 mm"},
      {"day outermost: record 9 is day 2's first threshold", 240, 9, "day 2, >= 0.254 mm"},
      {"record 19: day 3, threshold 3", 240, 19, "day 3, >= 6.35 mm"},
      {"last record", 240, 240, "day 30, >= 50.8 mm"},
      {"thirty records: one day each", 30, 7, "day 7"},
      {"one record: no label", 1, 1, ""},
      {"other counts: no label", 31, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(record_label(c.records, c.k), c.want);
  }
}

// The step a value belongs to, found from the bounds alone: -1 below the first.
int step_of(const colour_scale& s, float v) {
  // Keeps the last bound that v reaches, which is its step only while the bounds ascend, as the
  // test below checks.
  int k = -1;
  for (std::size_t b = 0; b < s.bounds.size(); ++b)
    if (v >= s.bounds[b]) k = int(b);
  return k;
}

TEST(GridviewScale, PrecipitationStepsHoldTheSuiteThresholds) {
  const colour_scale& s = precip_scale();
  // Each of the eight suite thresholds must be a bound exactly once, so a value lying on a
  // threshold changes colour exactly there.
  for (const float t : {0.254f, 2.54f, 6.35f, 12.7f, 19.05f, 25.4f, 38.1f, 50.8f}) {
    SCOPED_TRACE(t);
    int found = 0;
    for (const float b : s.bounds) found += b == t;
    EXPECT_EQ(found, 1);
    // A value at a threshold reaches it; the float below does not.
    const int k = step_of(s, t);
    EXPECT_EQ(s.colour_of(t), s.colours[std::size_t(k)]);
    // nextafter toward zero gives the float just under the threshold. It must fall in the step
    // before, or in below when the threshold is the first bound.
    const draw::colour under = s.colour_of(std::nextafter(t, 0.0f));
    EXPECT_EQ(under, k == 0 ? s.below : s.colours[std::size_t(k - 1)]);
  }
  ASSERT_EQ(s.bounds.size(), s.colours.size());
  // Strictly ascending bounds are what step_of's last-match scan relies on.
  for (std::size_t k = 1; k < s.bounds.size(); ++k) EXPECT_LT(s.bounds[k - 1], s.bounds[k]);
}

TEST(GridviewScale, SpecialValuesAndDistinctColours) {
  // Both scales share the special cases: zero and negatives are dry, NaN and anything above 1e10
  // are missing, and a positive value under the first bound is below.
  for (const colour_scale* s : {&precip_scale(), &prob_scale()}) {
    SCOPED_TRACE(s->name);
    struct Case { const char* why; float v; draw::colour want; };
    const Case cases[] = {
        {"zero is dry", 0, s->dry},
        {"a negative value is drawn as dry", -5, s->dry},
        {"NaN is missing", nan, s->missing},
        {"above 1e10 is missing", 1e20f, s->missing},
        {"1e10 is the top step", 1e10f, s->colours.back()},
        {"the smallest positive value is below the first step", 1e-30f, s->below},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.why);
      EXPECT_EQ(s->colour_of(c.v), c.want);
    }
    EXPECT_EQ(s->dry, draw::white);
    // Every step colour and the three special colours are compared pair by pair, so no two can
    // look alike on a map.
    std::vector<draw::colour> all = s->colours;
    all.insert(all.end(), {s->dry, s->below, s->missing});
    for (std::size_t a = 0; a < all.size(); ++a)
      for (std::size_t b = a + 1; b < all.size(); ++b)
        EXPECT_NE(all[a], all[b]) << a << " and " << b << " look alike";
  }
  const colour_scale& p = prob_scale();
  ASSERT_EQ(p.bounds.size(), 9u);
  // The probability bounds run 10, 20, ..., 90: k = 0 gives 10 and k = 8 gives 90.
  for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(p.bounds[k], 10.0f * float(k + 1));
  EXPECT_STREQ(p.top_label, "100");
  // The automatic choice picks the probability scale for 240 records and precipitation for 30. An
  // explicit prob choice applies even to a single record.
  EXPECT_EQ(&scale_for(scale_choice::automatic, 240), &p);
  EXPECT_EQ(&scale_for(scale_choice::automatic, 30), &precip_scale());
  EXPECT_EQ(&scale_for(scale_choice::prob, 1), &p);
}

constexpr const char* shores_i = "/usr/share/gmt-gshhg/binned_GSHHS_i.nc";
constexpr const char* borders_i = "/usr/share/gmt-gshhg/binned_border_i.nc";

// Points of the kind within d degrees of (lon, lat).
int near(const map_lines& m, line_kind kind, double lon, double lat, double d) {
  // Piece k's points are start[k] up to start[k + 1] - 1. The nearness test is a square of
  // half-side d, not a circle.
  int n = 0;
  for (std::size_t k = 0; k < m.pieces(); ++k) {
    if (m.kind[k] != kind) continue;
    for (std::int64_t p = m.start[k]; p < m.start[k + 1]; ++p)
      n += std::abs(m.lon[std::size_t(p)] - lon) < d && std::abs(m.lat[std::size_t(p)] - lat) < d;
  }
  return n;
}

TEST(GridviewGshhg, ShoresAndBordersWhereTheEarthHasThem) {
  // Longitudes here run from 0 to 360 east, so 265 to 280 is 95 W to 80 W.
  const lonlat_box box{265, 280, 38, 47};  // the Great Lakes and around
  map_lines m;
  std::string why;
  ASSERT_TRUE(read_shores(shores_i, box, m, why)) << why;
  ASSERT_TRUE(read_borders(borders_i, box, m, why)) << why;
  // start carries one entry more than the piece count, and its last entry is the total number of
  // points.
  ASSERT_EQ(m.start.size(), m.pieces() + 1);
  ASSERT_EQ(std::size_t(m.start.back()), m.lon.size());
  struct Case { const char* why; line_kind kind; double lon, lat; bool there; };
  // Reading takes whole 5-degree bins that meet the box. Norfolk at 283.75, 36.95 sits in the bin
  // 280 to 285 by 35 to 40, which touches the box's east edge. Cape May at 285.1 lies in the next
  // bin east, which is not read.
  const Case cases[] = {
      {"Lake Michigan's west shore at Milwaukee", line_kind::lake, 272.10, 43.04, true},
      {"Lake Michigan's east shore at Grand Haven", line_kind::lake, 273.77, 43.06, true},
      {"the middle of Lake Michigan has no shore", line_kind::lake, 272.95, 43.5, false},
      {"Cape May lies in a bin east of the box: not read", line_kind::shore, 285.1, 38.93, false},
      {"Chesapeake Bay shore at Norfolk, in a bin that meets the box", line_kind::shore, 283.75,
       36.95, true},
      {"Illinois and Indiana meet on 87.53 W", line_kind::state, 272.47, 40.0, true},
      {"the Canadian border crosses the Detroit River", line_kind::national, 276.9, 42.3, true},
      {"central Iowa has no border", line_kind::state, 266.5, 42.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = near(m, c.kind, c.lon, c.lat, 0.1);
    if (c.there)
      EXPECT_GT(n, 0);
    else
      EXPECT_EQ(n, 0);
  }
  for (std::size_t k = 0; k < m.lon.size(); ++k) {
    ASSERT_GE(m.lon[k], 260.0f);  // whole bins of 5 degrees around the box
    ASSERT_LE(m.lon[k], 285.0f);
    ASSERT_GE(m.lat[k], 35.0f);
    ASSERT_LE(m.lat[k], 50.0f);
  }
}

// A file in the layout of a border file, with one bin's numbers set by the case.
void write_border_file(const std::string& path, int nlon, int first_seg, int nseg_in_bin,
                       int first_pt, int npts) {
  // Only bin 0 gets segments. There are always two segments and four points, so an index beyond
  // them must be caught from the counts the file gives.
  int nc = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &nc), NC_NOERR);
  int ds, db, dseg, dpt;
  const int nlat = nlon / 2, bins = nlon * nlat;
  nc_def_dim(nc, "s", 1, &ds);
  nc_def_dim(nc, "b", std::size_t(bins), &db);
  nc_def_dim(nc, "g", 2, &dseg);
  nc_def_dim(nc, "p", 4, &dpt);
  int v[11];
  nc_def_var(nc, "Bin_size_in_minutes", NC_INT, 1, &ds, &v[0]);
  nc_def_var(nc, "N_bins_in_360_longitude_range", NC_INT, 1, &ds, &v[1]);
  nc_def_var(nc, "N_bins_in_180_degree_latitude_range", NC_INT, 1, &ds, &v[2]);
  nc_def_var(nc, "N_bins_in_file", NC_INT, 1, &ds, &v[3]);
  nc_def_var(nc, "Id_of_first_segment_in_a_bin", NC_INT, 1, &db, &v[4]);
  nc_def_var(nc, "N_segments_in_a_bin", NC_SHORT, 1, &db, &v[5]);
  nc_def_var(nc, "N_points_for_a_segment", NC_SHORT, 1, &dseg, &v[6]);
  nc_def_var(nc, "Hierarchial_level_of_a_segment", NC_SHORT, 1, &dseg, &v[7]);
  nc_def_var(nc, "Id_of_first_point_in_a_segment", NC_INT, 1, &dseg, &v[8]);
  nc_def_var(nc, "Relative_longitude_from_SW_corner_of_bin", NC_SHORT, 1, &dpt, &v[9]);
  nc_def_var(nc, "Relative_latitude_from_SW_corner_of_bin", NC_SHORT, 1, &dpt, &v[10]);
  nc_enddef(nc);
  // For nlon 72 this is 300 minutes, so 5-degree bins, 36 latitude bins and 2592 in all. For nlon
  // 70, integer division gives 308, and 308 times 70 is 21560, not the 21600 minutes around the
  // earth.
  const int minutes = 21600 / nlon;
  nc_put_var_int(nc, v[0], &minutes);
  nc_put_var_int(nc, v[1], &nlon);
  nc_put_var_int(nc, v[2], &nlat);
  nc_put_var_int(nc, v[3], &bins);
  std::vector<int> first(std::size_t(bins), 0);
  std::vector<short> count(std::size_t(bins), 0);
  const int bin = 0;  // the bin at the north pole and longitude 0
  first[bin] = first_seg;
  count[bin] = short(nseg_in_bin);
  nc_put_var_int(nc, v[4], first.data());
  nc_put_var_short(nc, v[5], count.data());
  // Segment 0 takes the case's point count and first point at level 1, which the sound case reads
  // as a national border. Segment 1 has two points at level 2.
  const short np[2] = {short(npts), 2}, lv[2] = {1, 2};
  const int fp[2] = {first_pt, 0};
  nc_put_var_short(nc, v[6], np);
  nc_put_var_short(nc, v[7], lv);
  nc_put_var_int(nc, v[8], fp);
  // As unsigned offsets, 0 is the bin's south-west corner and 65535 its far edge. Point 0
  // therefore lands at (0, 85) and point 1 at (5, 90) in bin 0.
  const short off[4] = {0, short(-1), 100, 200};  // -1 is 65535: the bin's far edge
  nc_put_var_short(nc, v[9], off);
  nc_put_var_short(nc, v[10], off);
  ASSERT_EQ(nc_close(nc), NC_NOERR);
}

TEST(GridviewGshhg, DamagedFilesAreRefusedWithoutReadingOutside) {
  testkit::scratch s;
  const lonlat_box arctic{0, 10, 80, 90};
  struct Case { const char* why; int nlon, first_seg, nseg, first_pt, npts; const char* says; };
  // Segments 1 to 5 overrun the 2 defined, and points 3 and 4 overrun the 4 defined (indices 0 to
  // 3). Both failures name the size that was asked of.
  const Case cases[] = {
      {"a sound file reads", 72, 0, 1, 0, 2, ""},
      {"bins that do not cover the earth", 70, 0, 1, 0, 2, "not a whole-earth layout"},
      {"a bin's segments beyond the segment arrays", 72, 1, 5, 0, 2, "asked of 2"},
      {"a negative first segment", 72, -3, 1, 0, 2, "negative first segment"},
      {"a segment's points beyond the point arrays", 72, 0, 1, 3, 2, "asked of 4"},
      {"a wild point count", 72, 0, 1, 0, 30000, "asked of 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string f = s.path("b.nc");
    write_border_file(f, c.nlon, c.first_seg, c.nseg, c.first_pt, c.npts);
    map_lines m;
    std::string why;
    const bool ok = read_borders(f, arctic, m, why);
    // An empty message marks the case that must read.
    if (!*c.says) {
      ASSERT_TRUE(ok) << why;
      ASSERT_EQ(m.pieces(), 1u);
      EXPECT_EQ(m.kind[0], line_kind::national);
      EXPECT_FLOAT_EQ(m.lon[0], 0.0f);
      EXPECT_FLOAT_EQ(m.lat[0], 85.0f);
      EXPECT_FLOAT_EQ(m.lon[1], 5.0f);  // 65535: the bin's east edge
      EXPECT_FLOAT_EQ(m.lat[1], 90.0f);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
  }
  map_lines m;
  std::string why;
  // A missing file's message carries the system's error text.
  EXPECT_FALSE(read_shores(s.path("none.nc"), arctic, m, why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

TEST(GridviewArgs, DefaultOutputName) {
  struct Case { const char* why; const char* file; std::int64_t k; const char* want; };
  // The directory is always dropped, and a trailing .dat is dropped only when some name remains.
  // The record number and .png are then appended.
  const Case cases[] = {
      {".dat dropped, directory dropped", "/x/y/p1.dat", 3, "p1-3.png"},
      {"other names kept whole", "prob.bin", 240, "prob.bin-240.png"},
      {"a name that is only .dat", "dir/.dat", 1, ".dat-1.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(default_png_name(c.file, c.k), c.want);
  }
}

}  // namespace
