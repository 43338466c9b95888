// ensscores_run_test.cpp: the built ensscores on the sample members (sampledata), checked
// against the records themselves; its reproducibility; and bad arguments and inputs, each of
// which must end with one line and status 2 and leave no output behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "estimator.hpp"
#include "model.hpp"
#include "testkit.hpp"

namespace {

using testkit::lines;
using testkit::listing;
using testkit::png_size;
using testkit::read_csv;
using testkit::read_record;
using testkit::zero_records;
using row = testkit::csv_row;

// Each record holds npoints four-byte reals plus 8 more bytes, so a file of 30 records is 30 *
// record_size bytes long; the truncation case cuts 4 bytes from that length so that only the 30th
// record comes up short.
constexpr std::int64_t record_size = 4 * npoints + 8;
// The window bounds are inclusive, so each side counts hi - lo + 1 points. The first factor is
// widened to 64 bits before the product is taken.
constexpr std::int64_t window_points = std::int64_t(win_i1 - win_i0 + 1) * (win_j1 - win_j0 + 1);
// Indexes 0 to 8 are the nine members, in the order of the forecast column, and index 9 is the
// observation. The loops below rely on this order when they read m[k] for k < 9 and ST4.dat apart.
const char* const files[] = {"cn.dat", "p1.dat", "p2.dat", "p3.dat", "p4.dat",
                             "n1.dat", "n2.dat", "n3.dat", "n4.dat", "ST4.dat"};
// The names written in the forecast column for the members. The tenth forecast has no entry here:
// it is "mean" in contingency.csv and "ens" in fss.csv.
const char* const forecasts[] = {"cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"};

// The exact set a successful run must leave in its --out directory. A leftover temporary file or a
// missing chart makes listing() differ from it.
const std::set<std::string> all_outputs = {"contingency.csv", "fss.csv", "rank.csv", "crps.csv",
                                           "performance.png", "fss.png", "rank.png", "spread.png",
                                           "performance.svg", "fss.svg", "rank.svg", "spread.svg"};

// p is a flat index with i varying fastest, and i and j are made 1-based to match the window
// bounds. For example, p = nx + 2 gives i = 3, j = 2.
bool in_window(std::int64_t p) {
  const int i = int(p % nx) + 1, j = int(p / nx) + 1;
  return i >= win_i0 && i <= win_i1 && j >= win_j0 && j <= win_j1;
}
// Values below 0 or above 1e10 count as missing. A NaN fails both comparisons, so it is excluded
// too.
bool in_range(float v) { return v >= 0 && v <= 1e10f; }

// The sample members, scored twice with one seed (two threads, then one) and once with another
// seed (one width, fewer replicates); 200 replicates keep the runs short.
class ensscores_sample : public ::testing::Test {
 protected:
  // The scratch directory and the three run results are static, so every TEST_F below checks the
  // same runs instead of scoring the samples again.
  static testkit::scratch* dir;
  static testkit::run_result a, one, other;
  static void SetUpTestSuite() {
    dir = new testkit::scratch;
    const std::string d = dir->dir;
    // sampledata writes the nine member files and ST4.dat into ".", the scratch directory itself,
    // which is where ensscores looks for its inputs by default.
    ASSERT_EQ(testkit::run("sampledata", d, {"--seed", "1", "--dir", ".", "members"}).status, 0);
    a = testkit::run("ensscores", d, {"--boot", "200", "--out", "a"});
    // The "--name=value" spelling is used here so that the byte comparison with run a also shows
    // it parses like "--name value".
    one = testkit::run("ensscores", d, {"--boot=200", "--out=one", "--threads", "1"});
    // A different seed, a single width and fewer replicates. The counts must still match run a,
    // but the drawn statistics need not.
    other = testkit::run("ensscores", d,
                         {"--boot", "50", "--out", "other", "--seed", "2", "--widths", "1"});
  }
  static void TearDownTestSuite() { delete dir; }
  // The path of a file inside the output directory of the run named by --out.
  static std::string out(const std::string& run, const std::string& name) {
    return dir->path(run + "/" + name);
  }
};
testkit::scratch* ensscores_sample::dir = nullptr;
testkit::run_result ensscores_sample::a, ensscores_sample::one, ensscores_sample::other;

TEST_F(ensscores_sample, ends_normally_with_every_output_and_no_temporary_left) {
  for (const auto& [r, name] :
       {std::pair{&a, "a"}, std::pair{&one, "one"}, std::pair{&other, "other"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->err, "");
    // Equality with all_outputs means no temporary name is left behind and every chart exists in
    // both formats.
    EXPECT_EQ(listing(dir->path(name)), all_outputs);
  }
  EXPECT_EQ(png_size(out("a", "performance.png")), std::make_pair(780, 740));
  EXPECT_EQ(png_size(out("a", "fss.png")), std::make_pair(1180, 700));
  EXPECT_EQ(png_size(out("a", "rank.png")), std::make_pair(760, 520));
  EXPECT_EQ(png_size(out("a", "spread.png")), std::make_pair(900, 520));
  // The SVG charts are only checked for an opening and a closing svg tag.
  for (const char* c : {"performance", "fss", "rank", "spread"}) {
    const std::string svg = testkit::read_file(out("a", std::string(c) + ".svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos) << c;
    EXPECT_NE(svg.find("</svg>"), std::string::npos) << c;
  }
}

TEST_F(ensscores_sample, same_seed_same_bytes_on_any_number_of_threads_another_seed_other_draws) {
  for (const char* f : {"contingency.csv", "fss.csv", "rank.csv", "crps.csv", "performance.png",
                        "fss.png", "rank.png", "spread.png", "performance.svg"}) {
    SCOPED_TRACE(f);
    // Run a uses the default thread count and run one uses a single thread. Equal bytes mean the
    // bootstrap draws do not depend on how the work is split.
    EXPECT_EQ(testkit::read_file(out("a", f)), testkit::read_file(out("one", f)));
  }
  // The printed summary must be identical too.
  EXPECT_EQ(a.out, one.out);
  // Another seed: other ties broken and other days drawn, the same points and tables.
  EXPECT_NE(testkit::read_file(out("a", "rank.csv")), testkit::read_file(out("other", "rank.csv")));
  EXPECT_NE(testkit::read_file(out("a", "crps.csv")), testkit::read_file(out("other", "crps.csv")));
  // Counts and csi do not depend on the seed, so every row must agree between the two seeds.
  const auto x = read_csv(out("a", "contingency.csv")),
             y = read_csv(out("other", "contingency.csv"));
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t k = 0; k < x.size(); ++k)
    for (const char* c : {"a", "b", "c", "d", "csi"}) ASSERT_EQ(x[k].at(c), y[k].at(c));
}

TEST_F(ensscores_sample, contingency_tables_agree_with_the_records_point_by_point) {
  const auto rows = read_csv(out("a", "contingency.csv"));
  // 10 forecasts times 8 thresholds times 31 rows, which are the 30 days plus the "all" row. The
  // row index is (f * 8 + t) * 31 + day - 1. For example, f = 4, t = 3, day 9 gives 35 * 31 + 8 =
  // 1093.
  ASSERT_EQ(rows.size(), std::size_t(10 * 8 * 31));
  const std::string head = lines(testkit::read_file(out("a", "contingency.csv")))[0];
  // Exactly 64 characters, ending in the first letter of the column after fbias. Only the header's
  // prefix is checked this strictly.
  EXPECT_EQ(head.substr(0, 64), "forecast,threshold,day,n,excluded,a,b,c,d,pod,far,sr,csi,fbias,e");
  // The interval columns are only checked for being present somewhere in the header.
  EXPECT_NE(head.find(",hss,pod_low,pod_high,pod_na,far_low"), std::string::npos);
  // Each day covers the window; the all-days row adds up the days.
  for (int f = 0; f < 10; ++f)
    for (int t = 0; t < 8; ++t) {
      // Collects a, b, c and d over days 1 to 30 so they can be compared with the all row once d
      // reaches 31.
      std::int64_t sum[4] = {};
      for (int d = 1; d <= 31; ++d) {
        const row& r = rows[std::size_t((f * 8 + t) * 31 + d - 1)];
        EXPECT_EQ(r.at("forecast"), f < 9 ? forecasts[f] : "mean");
        EXPECT_EQ(std::stof(r.at("threshold")), thresholds[t]);
        EXPECT_EQ(r.at("day"), d == 31 ? "all" : std::to_string(d));
        const std::int64_t n = std::stoll(r.at("n"));
        EXPECT_EQ(std::stoll(r.at("a")) + std::stoll(r.at("b")) + std::stoll(r.at("c")) +
                      std::stoll(r.at("d")),
                  n);
        if (d == 31) {
          int k = 0;
          for (const char* c : {"a", "b", "c", "d"}) EXPECT_EQ(std::stoll(r.at(c)), sum[k++]) << c;
          // The all row covers 30 days of the window, and every point is either scored or
          // excluded.
          EXPECT_EQ(n + std::stoll(r.at("excluded")), 30 * window_points);
          // Bootstrap intervals exist only for the all row. Daily rows leave them empty.
          EXPECT_NE(r.at("csi_low"), "");
        } else {
          EXPECT_EQ(n + std::stoll(r.at("excluded")), window_points);
          int k = 0;
          for (const char* c : {"a", "b", "c", "d"}) sum[k++] += std::stoll(r.at(c));
          EXPECT_EQ(r.at("csi_low"), "");
        }
      }
    }
  // A few forecast-threshold-days counted here from the records.
  struct Case {
    int f, t, d;
  };
  // Two single members at thresholds 1 and 3, and the mean at the lowest and highest thresholds,
  // on days spread across the month.
  for (const Case c : {Case{0, 1, 1}, Case{4, 3, 9}, Case{9, 0, 17}, Case{9, 7, 30}}) {
    SCOPED_TRACE("forecast " + std::to_string(c.f) + " threshold " + std::to_string(c.t) + " day " +
                 std::to_string(c.d));
    std::vector<std::vector<float>> m;
    for (int k = 0; k < 9; ++k) m.push_back(read_record(dir->path(files[k]), c.d, npoints));
    const std::vector<float> y = read_record(dir->path("ST4.dat"), c.d, npoints);
    std::int64_t n[4] = {}, excluded = 0;
    for (std::int64_t p = 0; p < npoints; ++p) {
      if (!in_window(p)) continue;
      // A point is excluded when the observation or any of the nine members is out of range, even
      // when only one member is being scored. This keeps excluded equal for every forecast of a
      // day.
      bool ok = in_range(y[std::size_t(p)]);
      double sum = 0;
      for (const auto& x : m) {
        ok = ok && in_range(x[std::size_t(p)]);
        sum += x[std::size_t(p)];
      }
      if (!ok) {
        ++excluded;
        continue;
      }
      // The mean is summed and divided in double, matching the double comparison with the
      // threshold on the next line.
      const double fv = c.f < 9 ? double(m[std::size_t(c.f)][std::size_t(p)]) : sum / 9;
      const bool fe = fv >= double(thresholds[c.t]), oe = y[std::size_t(p)] >= thresholds[c.t];
      // Slot 0 is a hit, 1 is a forecast-only event, 2 is an observation-only event, and 3 is
      // neither, matching the order of columns a, b, c, d.
      ++n[fe ? (oe ? 0 : 1) : (oe ? 2 : 3)];
    }
    const row& r = rows[std::size_t((c.f * 8 + c.t) * 31 + c.d - 1)];
    EXPECT_EQ(std::stoll(r.at("excluded")), excluded);
    int k = 0;
    for (const char* col : {"a", "b", "c", "d"}) EXPECT_EQ(std::stoll(r.at(col)), n[k++]) << col;
    const double a_ = double(n[0]), b_ = double(n[1]), c_ = double(n[2]);
    // For example, a = 30, b = 10, c = 20 gives csi 30 / 60 = 0.5 and pod 30 / 50 = 0.6.
    EXPECT_DOUBLE_EQ(std::stod(r.at("csi")), a_ / (a_ + b_ + c_));
    EXPECT_DOUBLE_EQ(std::stod(r.at("pod")), a_ / (a_ + c_));
  }
}

TEST_F(ensscores_sample, fss_of_width_one_agrees_with_the_records_and_all_days_add_up) {
  const auto rows = read_csv(out("a", "fss.csv"));
  // 10 forecasts times 8 thresholds times 8 widths times 31 rows. The row index is ((f * 8 + t) *
  // 8 + w) * 31 + day - 1.
  ASSERT_EQ(rows.size(), std::size_t(10 * 8 * 8 * 31));
  EXPECT_EQ(lines(testkit::read_file(out("a", "fss.csv")))[0],
            "forecast,threshold,width,day,centres,sff,soo,sfo,fbs,fss,f0,fss_useful,fss_low,"
            "fss_high,fss_na");
  // The default widths, in the order the rows of each forecast and threshold appear.
  const int widths[] = {1, 3, 5, 9, 17, 33, 65, 129};
  // Width 1 of the ensemble on day 12 at 2.54 mm: every scored point a centre, cf9 the members
  // at or above the threshold, co the observation's event, scaled by 9.
  {
    const int d = 12, t = 1;
    std::vector<std::vector<float>> m;
    for (int k = 0; k < 9; ++k) m.push_back(read_record(dir->path(files[k]), d, npoints));
    const std::vector<float> y = read_record(dir->path("ST4.dat"), d, npoints);
    std::int64_t n = 0, sff = 0, soo = 0, sfo = 0;
    for (std::int64_t p = 0; p < npoints; ++p) {
      if (!in_window(p)) continue;
      bool ok = in_range(y[std::size_t(p)]);
      std::int64_t cf9 = 0;
      for (const auto& x : m) {
        ok = ok && in_range(x[std::size_t(p)]);
        // Counting members instead of taking a fraction keeps every sum an exact integer: the
        // fraction times 9.
        cf9 += x[std::size_t(p)] >= thresholds[t];
      }
      if (!ok) continue;
      // The observed fraction at width 1 is 0 or 1, scaled by 9 to 0 or 9 to match cf9.
      const std::int64_t co = 9 * (y[std::size_t(p)] >= thresholds[t]);
      ++n;
      // For example, cf9 = 4 and co = 9 add 16 to sff, 81 to soo and 36 to sfo.
      sff += cf9 * cf9;
      soo += co * co;
      sfo += cf9 * co;
    }
    // Forecast 9 (the ensemble), threshold 1, width index 0, and the row for day 12.
    const row& r = rows[std::size_t(((9 * 8 + t) * 8 + 0) * 31 + d - 1)];
    ASSERT_EQ(r.at("forecast"), "ens");
    ASSERT_EQ(r.at("width"), "1");
    EXPECT_EQ(std::stoll(r.at("centres")), n);
    EXPECT_EQ(std::stoll(r.at("sff")), sff);
    EXPECT_EQ(std::stoll(r.at("soo")), soo);
    EXPECT_EQ(std::stoll(r.at("sfo")), sfo);
  }
  for (int f = 0; f < 10; ++f)
    for (int t = 0; t < 8; ++t)
      for (int w = 0; w < 8; ++w) {
        // The first of the 31 rows of this forecast, threshold and width.
        const std::size_t at = std::size_t(((f * 8 + t) * 8 + w) * 31);
        std::int64_t sums[4] = {};
        for (int d = 0; d < 30; ++d) {
          int k = 0;
          for (const char* c : {"centres", "sff", "soo", "sfo"})
            sums[k++] += std::stoll(rows[at + std::size_t(d)].at(c));
        }
        const row& all = rows[at + 30];
        SCOPED_TRACE(all.at("forecast") + " " + all.at("threshold") + " " + all.at("width"));
        EXPECT_EQ(all.at("width"), std::to_string(widths[w]));
        int k = 0;
        for (const char* c : {"centres", "sff", "soo", "sfo"})
          EXPECT_EQ(std::stoll(all.at(c)), sums[k++]) << c;
        // From the summed sums; a wider square never has more centres.
        const double fss = 1 - double(sums[1] - 2 * sums[3] + sums[2]) / double(sums[1] + sums[2]);
        EXPECT_DOUBLE_EQ(std::stod(all.at("fss")), fss);
        if (w > 0) {
          // rows[at - 31 + 30] is the all row of the previous, narrower width for the same
          // forecast and threshold.
          EXPECT_LE(sums[0], std::stoll(rows[at - 31 + 30].at("centres")));
        }
        const double lo = std::stod(all.at("fss_low")), hi = std::stod(all.at("fss_high"));
        EXPECT_LE(lo, hi);
        // On the samples no replicate leaves fss undefined. The all-zero run below shows a count
        // equal to --boot when every replicate does.
        EXPECT_EQ(all.at("fss_na"), "0");
        // The usefulness line is halfway between f0 and a perfect score. For example, f0 = 0.2
        // gives 0.6.
        EXPECT_DOUBLE_EQ(std::stod(all.at("fss_useful")), 0.5 + std::stod(all.at("f0")) / 2);
      }
}

TEST_F(ensscores_sample, rank_histogram_and_crps_cover_the_scored_points) {
  const auto cont = read_csv(out("a", "contingency.csv"));
  const auto rank = read_csv(out("a", "rank.csv"));
  const auto crps = read_csv(out("a", "crps.csv"));
  // Nine members give 10 ranks, so each day has 10 rank rows. crps.csv has one row per day,
  // including the all row.
  ASSERT_EQ(rank.size(), std::size_t(31 * 10));
  ASSERT_EQ(crps.size(), std::size_t(31));
  for (int d = 0; d < 31; ++d) {
    // cont[d] is the first member, lowest threshold, day d + 1. Exclusion looks at every member
    // and the observation, so n is the same for every forecast and threshold of a day.
    const std::int64_t n = std::stoll(cont[std::size_t(d)].at("n"));
    // Points counted in all_zero on a day's first rank row fall in none of the 10 counts. Together
    // they must give n.
    std::int64_t counted = std::stoll(rank[std::size_t(d * 10)].at("all_zero"));
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(rank[std::size_t(d * 10 + k)].at("rank"), std::to_string(k + 1));
      counted += std::stoll(rank[std::size_t(d * 10 + k)].at("count"));
    }
    EXPECT_EQ(counted, n) << "day " << d + 1;
    EXPECT_EQ(std::stoll(crps[std::size_t(d)].at("n")), n);
    const double c = std::stod(crps[std::size_t(d)].at("crps")),
                 fair = std::stod(crps[std::size_t(d)].at("crps_fair"));
    EXPECT_GT(c, 0);
    EXPECT_LT(fair, c);  // the fair form takes off more of the members' spread
  }
  // Day 5 recomputed from the records.
  std::vector<std::vector<float>> m;
  for (int k = 0; k < 9; ++k) m.push_back(read_record(dir->path(files[k]), 5, npoints));
  const std::vector<float> y = read_record(dir->path("ST4.dat"), 5, npoints);
  double sum = 0, ae = 0;
  std::int64_t n = 0;
  for (std::int64_t p = 0; p < npoints; ++p) {
    if (!in_window(p)) continue;
    bool ok = in_range(y[std::size_t(p)]);
    for (const auto& x : m) ok = ok && in_range(x[std::size_t(p)]);
    if (!ok) continue;
    double s1 = 0, s2 = 0, mean = 0;
    for (const auto& x : m) {
      // s1 sums the distances from each member to the observation, and s2 sums the distances over
      // all 81 ordered member pairs. The point's crps is s1 / 9 - s2 / (2 * 81).
      s1 += std::fabs(double(x[std::size_t(p)]) - y[std::size_t(p)]);
      mean += x[std::size_t(p)];
      for (const auto& z : m) s2 += std::fabs(double(x[std::size_t(p)]) - z[std::size_t(p)]);
    }
    sum += s1 / 9 - s2 / 162;
    ae += std::fabs(mean / 9 - y[std::size_t(p)]);
    ++n;
  }
  // A relative tolerance of 1e-9 allows for a different order of summation.
  EXPECT_NEAR(std::stod(crps[4].at("crps")), sum / double(n), 1e-9 * sum / double(n));
  EXPECT_NEAR(std::stod(crps[4].at("mae_mean")), ae / double(n), 1e-9 * ae / double(n));
  const row& all = crps[30];
  EXPECT_EQ(all.at("day"), "all");
  for (const char* c : {"crps", "crps_fair", "mae_mean", "rmse_mean", "spread"}) {
    const std::string s = c;
    // For each score, the all row's bootstrap interval must contain the score itself.
    EXPECT_LE(std::stod(all.at(s + "_low")), std::stod(all.at(s)));
    EXPECT_GE(std::stod(all.at(s + "_high")), std::stod(all.at(s)));
  }
}

TEST_F(ensscores_sample, summary_shows_the_all_days_scores_of_the_mean) {
  const std::vector<std::string> ls = lines(a.out);
  ASSERT_GE(ls.size(), 20u);
  EXPECT_NE(ls[0].find("200 bootstrap replicates"), std::string::npos);
  const auto rows = read_csv(out("a", "contingency.csv"));
  // The mean forecast at the lowest threshold, all-days row.
  const row& all = rows[std::size_t((9 * 8 + 0) * 31 + 30)];
  char csi[16];
  // The summary line must carry "0.254" and the all-days csi rounded to three decimals.
  std::snprintf(csi, sizeof csi, "%.3f", std::stod(all.at("csi")));
  bool found = false;
  for (const std::string& l : ls)
    found |= l.find("0.254") != std::string::npos && l.find(csi) != std::string::npos;
  EXPECT_TRUE(found) << a.out;
}

// Zero-filled full-size inputs are a valid run; each case below spoils one thing only.
void valid_inputs(const testkit::scratch& d) {
  for (const char* f : files) zero_records(d.path(f), 30, npoints);
}

TEST(ensscores_run, more_records_than_needed_are_ignored_and_nothing_defined_is_na) {
  testkit::scratch d;
  // 31 records where 30 are needed: the extra one must be ignored, not rejected.
  for (const char* f : files) zero_records(d.path(f), 31, npoints);
  const auto r = testkit::run("ensscores", d.dir, {"--boot", "20", "--widths", "1,5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = read_csv(d.path("scores/contingency.csv"));
  ASSERT_EQ(rows.size(), std::size_t(10 * 8 * 31));
  for (const row& x : rows) {
    // No point is out of range, so none is excluded.
    EXPECT_EQ(std::stoll(x.at("n")), x.at("day") == "all" ? 30 * window_points : window_points);
    // All zeros give a = b = c = 0, so pod and csi have zero denominators and are written as NA.
    EXPECT_EQ(x.at("pod"), "NA");
    EXPECT_EQ(x.at("csi"), "NA");
    if (x.at("day") == "all") {
      EXPECT_EQ(x.at("csi_low"), "NA");
      // "20" equals --boot 20: every replicate's csi is undefined.
      EXPECT_EQ(x.at("csi_na"), "20");
    }
  }
  const auto fss = read_csv(d.path("scores/fss.csv"));
  ASSERT_EQ(fss.size(), std::size_t(10 * 8 * 2 * 31));
  for (const row& x : fss) {
    EXPECT_EQ(x.at("fss"), "NA");
    // Forecast and observed fractions are both zero, so fbs is 0, and sff + soo = 0 leaves fss NA.
    // fss_useful is 0.5 + 0 / 2.
    EXPECT_EQ(x.at("fbs"), "0");
    EXPECT_EQ(x.at("f0"), "0");
    EXPECT_EQ(x.at("fss_useful"), "0.5");
  }
  const auto rank = read_csv(d.path("scores/rank.csv"));
  // Every scored point of the 30 days falls in all_zero, and none in the last row's count.
  EXPECT_EQ(rank.back().at("all_zero"), std::to_string(30 * window_points));
  EXPECT_EQ(rank.back().at("count"), "0");
}

TEST(ensscores_run, help_prints_the_usage) {
  testkit::scratch d;
  const auto r = testkit::run("ensscores", d.dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: ensscores", 0), 0u);
  EXPECT_EQ(r.err, "");
  // --help creates nothing in the directory, not even the default output directory.
  EXPECT_EQ(listing(d.dir), std::set<std::string>{});
}

TEST(ensscores_run, bad_arguments_and_inputs_stop_with_one_line_and_leave_no_output) {
  struct Case {
    const char* why;
    // Starts from valid_inputs and breaks exactly one thing, so the expected message names the
    // only fault.
    void (*spoil)(const testkit::scratch&);
    std::vector<std::string> args;
    const char* cause;  // part of the message
  };
  // Leaves the inputs valid, so the failure comes from the arguments alone.
  auto none = [](const testkit::scratch&) {};
  const Case cases[] = {
      {"no member file",
       [](const testkit::scratch& d) { std::remove(d.path("p2.dat").c_str()); },
       {},
       "p2.dat: No such file or directory"},
      {"no observation file",
       [](const testkit::scratch& d) { std::remove(d.path("ST4.dat").c_str()); },
       {},
       "ST4.dat: No such file or directory"},
      {"a member file one record short",
       [](const testkit::scratch& d) { zero_records(d.path("n3.dat"), 29, npoints); },
       {},
       "n3.dat: holds 29 records, 30 needed"},
      {"text where a Record file belongs",
       [](const testkit::scratch& d) { testkit::write_file(d.path("ST4.dat"), "0.0 1.5 2.0\n"); },
       {},
       "ST4.dat: not a Record file"},
      {"an empty member file",
       [](const testkit::scratch& d) { testkit::write_file(d.path("cn.dat"), ""); },
       {},
       "cn.dat: empty"},
      {"records of the Observation grid",
       [](const testkit::scratch& d) { zero_records(d.path("p4.dat"), 30, 987601); },
       {},
       "p4.dat: records of the observation grid, verification expected"},
      {"records of no suite grid",
       [](const testkit::scratch& d) { zero_records(d.path("n1.dat"), 30, 1000); },
       {},
       "n1.dat: records of 1000 reals: no suite grid"},
      {"a last record cut short",
       [](const testkit::scratch& d) {
         // Leaves the 30th record of n4.dat 4 bytes short while the first 29 stay whole.
         ASSERT_EQ(::truncate(d.path("n4.dat").c_str(), off_t(30 * record_size - 4)), 0);
       },
       {},
       "n4.dat: record 30"},
      {"the files elsewhere, not in --dir",
       none,
       {"--dir", "elsewhere"},
       "elsewhere/cn.dat: No such file or directory"},
      {"DIR is a file",
       [](const testkit::scratch& d) { testkit::write_file(d.path("scores"), "x"); },
       {},
       "scores: not a directory"},
      {"DIR below a file",
       [](const testkit::scratch& d) { testkit::write_file(d.path("f"), "x"); },
       {"--out", "f/scores"},
       "f/scores: Not a directory"},
      {"an even width", none, {"--widths", "1,4,9"}, "--widths: '4' is even"},
      {"a width wider than the grid", none, {"--widths", "503"}, "'503' is wider than the grid"},
      {"a width of 0", none, {"--widths", "0"}, "'0' is not a width"},
      {"an empty width", none, {"--widths", "3,,5"}, "'' is not a width"},
      {"a negative B", none, {"--boot", "-1"}, "--boot '-1': a whole number from 0 to 100000"},
      {"B too large", none, {"--boot", "100001"}, "a whole number from 0 to 100000"},
      {"a seed that is no number", none, {"--seed", "x1"}, "--seed 'x1'"},
      {"a seed beyond 64 bits", none, {"--seed", "18446744073709551616"},
       "a whole number from 0 to 18446744073709551615"},
      {"no value", none, {"--boot"}, "--boot needs a value"},
      {"an unknown argument", none, {"--bins", "3"}, "unknown argument '--bins'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh scratch directory for each case, so one case's spoiling cannot reach the next.
    testkit::scratch d;
    valid_inputs(d);
    c.spoil(d);
    // Taken after spoiling, so only files that ensscores itself creates show up as differences.
    const std::set<std::string> before = listing(d.dir);
    const auto r = testkit::run("ensscores", d.dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Exactly one line on stderr, starting with the program name, and nothing on stdout.
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("ensscores: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    // Nothing written: no new file beside the inputs, and no output in a DIR made on the way.
    std::set<std::string> after = listing(d.dir);
    // An output directory may be created before the failure, but only if it stays empty. In the
    // "DIR is a file" case, scores is a file present in both listings, so it is compared as is.
    if (after.count("scores") && std::filesystem::is_directory(d.path("scores"))) {
      EXPECT_EQ(listing(d.path("scores")), std::set<std::string>{});
      after.erase("scores");
    }
    EXPECT_EQ(after, before);
  }
}

TEST(ensscores_run, an_unwritable_dir_stops_before_the_pass) {
  testkit::scratch d;
  valid_inputs(d);
  // The directory is created without write permission for anyone.
  ASSERT_EQ(::mkdir(d.path("ro").c_str(), 0555), 0);
  ::chmod(d.dir.c_str(), 0755);
  // Mode bits are not enforced for a privileged user, so the program runs unprivileged to meet the
  // 0555 directory.
  const auto r = testkit::run_unprivileged(testkit::bin("ensscores"), d.dir, {"--out", "ro"});
  // Status 126 means the program could not be started from the scratch directory, and the test is
  // skipped rather than failed.
  if (r.status == 126) GTEST_SKIP() << "the scratch directory is not reachable by others";
  EXPECT_EQ(r.status, 2);
  ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  // Nothing is written into ro, not even a temporary file.
  EXPECT_EQ(listing(d.path("ro")), std::set<std::string>{});
}

}  // namespace
