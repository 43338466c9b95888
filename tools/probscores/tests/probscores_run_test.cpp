// probscores_run_test.cpp: the built probscores on the project's sample run (tallyreset and
// ensverify on sampledata's members), checked against the records themselves; on full-size
// files crafted so that every score is known; and on bad arguments and inputs, each of which
// must end with one line and status 2 and leave DIR as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr std::int64_t record_size = 4 * npoints + 8;
constexpr std::int64_t window_points = std::int64_t(win_i1 - win_i0 + 1) * (win_j1 - win_j0 + 1);

// Writes records one by one, each from fill(k, values) with k counting from 1.
template <class F>
void write_records(const std::string& path, int nrec, F fill) {
  std::ofstream f(path, std::ios::binary);
  std::vector<float> v(npoints);
  for (int k = 1; k <= nrec; ++k) {
    fill(k, v);
    f << testkit::record_bytes(v);
  }
  ASSERT_TRUE(f.good());
}

bool in_window(std::int64_t p) {
  const int i = int(p % nx) + 1, j = int(p / nx) + 1;
  return i >= win_i0 && i <= win_i1 && j >= win_j0 && j <= win_j1;
}

const std::set<std::string> all_outputs = {"scores.csv", "reliability.csv", "roc.csv", "roc.png",
                                           "reliability.png", "roc.svg", "reliability.svg"};

// Width and height from an SVG document's root element ("...px"), 0 where not found.
std::pair<int, int> svg_size(const std::string& path) {
  const std::string b = testkit::read_file(path);
  const std::size_t root = b.find("<svg ");
  if (root == std::string::npos) return {0, 0};
  auto attr = [&](const char* name) {
    const std::size_t at = b.find(std::string(" ") + name + "=\"", root);
    return at == std::string::npos ? 0 : std::atoi(b.c_str() + at + std::strlen(name) + 3);
  };
  return {attr("width"), attr("height")};
}

// The sample run, made once: members and observations from sampledata, prob.dat from
// tallyreset and ensverify, and probscores run with the defaults (1000 bootstrap replicates,
// seed 1), with 4 bins and the exact area, both again without the bootstrap, and with the
// defaults again and with another seed.
class sample_run : public ::testing::Test {
 protected:
  static testkit::scratch* dir;
  static testkit::run_result plain, exact, noboot, noboot4, again, seed7;
  static void SetUpTestSuite() {
    dir = new testkit::scratch;
    const std::string d = dir->dir;
    ASSERT_EQ(testkit::run("sampledata", d, {"--seed", "1", "--dir", ".", "members"}).status, 0);
    ASSERT_EQ(testkit::run("tallyreset", d).status, 0);
    ASSERT_EQ(testkit::run("ensverify", d).status, 0);
    plain = testkit::run("probscores", d);
    exact = testkit::run("probscores", d, {"--bins", "4", "--exact-auc", "--out", "four"});
    noboot = testkit::run("probscores", d, {"--boot", "0", "--out", "noboot"});
    noboot4 = testkit::run("probscores", d,
                           {"--bins", "4", "--exact-auc", "--boot", "0", "--out", "noboot4"});
    again = testkit::run("probscores", d, {"--seed", "1", "--boot", "1000", "--out", "again"});
    seed7 = testkit::run("probscores", d, {"--seed", "7", "--out", "seed7"});
  }
  static void TearDownTestSuite() { delete dir; }
};
testkit::scratch* sample_run::dir = nullptr;
testkit::run_result sample_run::plain, sample_run::exact, sample_run::noboot, sample_run::noboot4,
    sample_run::again, sample_run::seed7;

const char* const interval_columns =
    ",bs_low,bs_high,bs_na,bss_low,bss_high,bss_na,roc_area_low,roc_area_high,roc_area_na";

TEST_F(sample_run, ends_normally_with_every_output_and_no_temporary_left) {
  for (const auto& [r, out] :
       {std::pair{&plain, "scores"}, std::pair{&exact, "four"}, std::pair{&noboot, "noboot"},
        std::pair{&noboot4, "noboot4"}, std::pair{&again, "again"}, std::pair{&seed7, "seed7"}}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->err, "");
    EXPECT_EQ(listing(dir->path(out)), all_outputs);
    EXPECT_EQ(png_size(dir->path(out) + "/roc.png"), std::make_pair(760, 720));
    EXPECT_EQ(png_size(dir->path(out) + "/reliability.png"), std::make_pair(760, 990));
    EXPECT_EQ(svg_size(dir->path(out) + "/roc.svg"), std::make_pair(760, 720));
    EXPECT_EQ(svg_size(dir->path(out) + "/reliability.svg"), std::make_pair(760, 990));
  }
}

// The SVG charts are whole documents (the size is checked above), and like the PNG ones depend
// on the all-days counts alone: the same with and without the bootstrap, other with 4 bins.
TEST_F(sample_run, svg_charts_are_whole_documents_of_the_counts) {
  for (const char* chart : {"roc", "reliability"}) {
    SCOPED_TRACE(chart);
    const std::string a = testkit::read_file(dir->path("scores/") + chart + ".svg");
    EXPECT_EQ(a.rfind("<?xml", 0), 0u);
    EXPECT_NE(a.find("</svg>"), std::string::npos);
    EXPECT_EQ(a, testkit::read_file(dir->path("noboot/") + chart + ".svg"));
    EXPECT_NE(a, testkit::read_file(dir->path("four/") + chart + ".svg"));  // other bins
  }
}

TEST_F(sample_run, scores_agree_with_the_records_pair_by_pair) {
  const auto rows = read_csv(dir->path("scores/scores.csv"));
  ASSERT_EQ(rows.size(), std::size_t(8 * 31));
  EXPECT_EQ(lines(testkit::read_file(dir->path("scores/scores.csv")))[0],
            std::string("threshold,day,n,excluded,events,base_rate,bs,bss,rel,res,unc,roc_area") +
                interval_columns);
  // Every row covers the window; the all-days row adds up the days.
  for (int t = 0; t < 8; ++t) {
    std::int64_t n = 0, events = 0, excluded = 0;
    for (int d = 1; d <= 30; ++d) {
      const auto& row = rows[std::size_t(t * 31 + d - 1)];
      EXPECT_EQ(row.at("day"), std::to_string(d));
      EXPECT_EQ(std::stoll(row.at("n")) + std::stoll(row.at("excluded")), window_points);
      n += std::stoll(row.at("n"));
      events += std::stoll(row.at("events"));
      excluded += std::stoll(row.at("excluded"));
    }
    const auto& all = rows[std::size_t(t * 31 + 30)];
    EXPECT_EQ(all.at("day"), "all");
    EXPECT_EQ(std::stof(all.at("threshold")), thresholds[t]);
    EXPECT_EQ(std::stoll(all.at("n")), n);
    EXPECT_EQ(std::stoll(all.at("events")), events);
    EXPECT_EQ(std::stoll(all.at("excluded")), excluded);
  }
  // A few threshold-days recomputed here from the two files, pair by pair.
  for (const auto& [t, d] : {std::pair{1, 1}, std::pair{2, 7}, std::pair{8, 30}}) {
    SCOPED_TRACE("threshold " + std::to_string(t) + " day " + std::to_string(d));
    const std::vector<float> p = read_record(dir->path("prob.dat"), (d - 1) * 8 + t, npoints);
    const std::vector<float> x = read_record(dir->path("ST4.dat"), d, npoints);
    std::int64_t n = 0, events = 0, excluded = 0;
    double sq = 0;
    for (std::int64_t m = 0; m < npoints; ++m) {
      if (!in_window(m)) continue;
      if (!(x[m] >= 0 && x[m] <= 1e10f && p[m] >= 0 && p[m] <= 100)) {
        ++excluded;
        continue;
      }
      const double f = double(p[m]) / 100, o = x[m] >= thresholds[t - 1] ? 1 : 0;
      ++n;
      events += x[m] >= thresholds[t - 1] ? 1 : 0;
      sq += (f - o) * (f - o);
    }
    const auto& row = rows[std::size_t((t - 1) * 31 + d - 1)];
    EXPECT_EQ(std::stoll(row.at("n")), n);
    EXPECT_EQ(std::stoll(row.at("events")), events);
    EXPECT_EQ(std::stoll(row.at("excluded")), excluded);
    const double obar = double(events) / double(n), bs = sq / double(n);
    EXPECT_NEAR(std::stod(row.at("base_rate")), obar, 1e-15);
    EXPECT_NEAR(std::stod(row.at("bs")), bs, 1e-12);
    EXPECT_NEAR(std::stod(row.at("unc")), obar * (1 - obar), 1e-15);
    EXPECT_NEAR(std::stod(row.at("bss")), 1 - bs / (obar * (1 - obar)), 1e-10);
  }
}

TEST_F(sample_run, reliability_and_roc_tables_follow_the_bins) {
  const auto sc = read_csv(dir->path("four/scores.csv"));
  const auto rel = read_csv(dir->path("four/reliability.csv"));
  const auto roc = read_csv(dir->path("four/roc.csv"));
  ASSERT_EQ(rel.size(), std::size_t(8 * 4 * 31));  // all days, then each of the 30 days
  ASSERT_EQ(roc.size(), std::size_t(8 * 3));
  EXPECT_EQ(lines(testkit::read_file(dir->path("four/scores.csv")))[0],
            std::string(
                "threshold,day,n,excluded,events,base_rate,bs,bss,rel,res,unc,roc_area,auc_exact") +
                interval_columns);
  EXPECT_EQ(lines(testkit::read_file(dir->path("four/reliability.csv")))[0],
            "threshold,day,bin,lower,upper,n,mean_forecast,observed_frequency");
  EXPECT_EQ(lines(testkit::read_file(dir->path("four/roc.csv")))[0],
            "threshold,day,decision_threshold,pod,pofd");
  const char* edges[] = {"0", "0.25", "0.5", "0.75", "1"};
  for (int t = 0; t < 8; ++t) {
    SCOPED_TRACE("threshold " + std::to_string(t + 1));
    const auto& all = sc[std::size_t(t * 31 + 30)];
    std::int64_t n = 0, events = 0;
    for (int b = 0; b < 4; ++b) {
      const auto& row = rel[std::size_t(t * 4 + b)];
      EXPECT_EQ(row.at("day"), "all");
      EXPECT_EQ(row.at("bin"), std::to_string(b + 1));
      EXPECT_EQ(row.at("lower"), edges[b]);
      EXPECT_EQ(row.at("upper"), edges[b + 1]);
      const std::int64_t nb = std::stoll(row.at("n"));
      n += nb;
      if (nb == 0) {
        EXPECT_EQ(row.at("mean_forecast"), "NA");
        EXPECT_EQ(row.at("observed_frequency"), "NA");
        continue;
      }
      const double fk = std::stod(row.at("mean_forecast"));
      EXPECT_GE(fk, b / 4.0);
      EXPECT_LE(fk, (b + 1) / 4.0);
      events += std::llround(std::stod(row.at("observed_frequency")) * double(nb));
    }
    EXPECT_EQ(n, std::stoll(all.at("n")));
    EXPECT_EQ(events, std::stoll(all.at("events")));
    // Hit and false alarm rates fall as the decision threshold rises; the binned area lies
    // below the exact one here (few bins cut corners off a concave curve) and both in (0.5, 1).
    double pod = 2, pofd = 2;
    for (int k = 0; k < 3; ++k) {
      const auto& row = roc[std::size_t(t * 3 + k)];
      EXPECT_EQ(row.at("decision_threshold"), edges[k + 1]);
      EXPECT_LE(std::stod(row.at("pod")), pod);
      EXPECT_LE(std::stod(row.at("pofd")), pofd);
      pod = std::stod(row.at("pod"));
      pofd = std::stod(row.at("pofd"));
    }
    const double area = std::stod(all.at("roc_area")), auc = std::stod(all.at("auc_exact"));
    EXPECT_GT(area, 0.5);
    EXPECT_LE(area, auc);
    EXPECT_LT(auc, 1);
  }
}

TEST_F(sample_run, summary_shows_the_all_days_rows) {
  const std::vector<std::string> out = lines(noboot.out);
  ASSERT_EQ(out.size(), 9u);
  const auto rows = read_csv(dir->path("scores/scores.csv"));
  for (int t = 0; t < 8; ++t) {
    std::stringstream s(out[std::size_t(t + 1)]);
    std::string thr, n, excluded, events;
    s >> thr >> n >> excluded >> events;
    const auto& all = rows[std::size_t(t * 31 + 30)];
    EXPECT_EQ(thr, all.at("threshold"));
    EXPECT_EQ(n, all.at("n"));
    EXPECT_EQ(events, all.at("events"));
  }
  EXPECT_NE(lines(exact.out)[0].find("auc_exact"), std::string::npos);
  // With the bootstrap, a blank line and the intervals follow: the replicates and seed, a
  // header and the eight thresholds, each with its low and high ends as in scores.csv.
  const std::vector<std::string> boot = lines(plain.out);
  ASSERT_EQ(boot.size(), 9u + 1 + 2 + 8);
  EXPECT_EQ(boot[9], "");
  EXPECT_EQ(boot[10], "95 % intervals, bootstrap over days: 1000 replicates, seed 1");
  for (int t = 0; t < 8; ++t) {
    std::stringstream s(boot[std::size_t(12 + t)]);
    std::string thr;
    double bs_low, bs_high;
    s >> thr >> bs_low >> bs_high;
    const auto& all = rows[std::size_t(t * 31 + 30)];
    EXPECT_EQ(thr, all.at("threshold"));
    EXPECT_NEAR(bs_low, std::stod(all.at("bs_low")), 5e-6);  // printed to 5 decimals
    EXPECT_NEAR(bs_high, std::stod(all.at("bs_high")), 5e-6);
  }
}

// The tables without the bootstrap are byte for byte those kept in tests/data, written before
// the pass over the files was made faster: the counting and its order of summation unchanged.
// reliability.csv has since gained each day's bins after the all-days rows, which stay as kept.
TEST_F(sample_run, tables_without_the_bootstrap_are_as_kept) {
  const std::string data = PROBSCORES_TEST_DATA;
  for (const auto& [out, kept] :
       {std::pair{"noboot", "sample_"}, std::pair{"noboot4", "sample_bins4_exact_"}})
    for (const char* table : {"scores", "reliability", "roc"}) {
      SCOPED_TRACE(std::string(out) + "/" + table);
      std::string got = testkit::read_file(dir->path(out) + "/" + table + ".csv");
      const std::string want = testkit::read_file(data + "/" + kept + table + ".csv");
      ASSERT_FALSE(want.empty());
      if (std::string(table) == "reliability") got = got.substr(0, want.size());
      if (got == want) continue;
      const std::vector<std::string> g = lines(got), w = lines(want);
      std::size_t k = 0;
      while (k < g.size() && k < w.size() && g[k] == w[k]) ++k;
      ADD_FAILURE() << "first difference at line " << k + 1 << ":\n  got  "
                    << (k < g.size() ? g[k] : "(end)") << "\n  kept "
                    << (k < w.size() ? w[k] : "(end)");
    }
}

// Each day's reliability bins pool to the all-days bins: counts exactly, forecast and observed
// sums to rounding; every threshold has its 30 days of bins.
TEST_F(sample_run, reliability_days_pool_to_the_all_days_bins) {
  for (const char* out : {"noboot", "noboot4"}) {
    SCOPED_TRACE(out);
    const auto rows = read_csv(dir->path(out) + "/reliability.csv");
    std::map<std::pair<std::string, std::string>, std::array<double, 3>> all, pooled;
    std::map<std::string, std::set<std::string>> days;
    for (const auto& r : rows) {
      const auto k = std::pair{r.at("threshold"), r.at("bin")};
      const double n = std::stod(r.at("n"));
      const double f = n > 0 ? n * std::stod(r.at("mean_forecast")) : 0.0;
      const double o = n > 0 ? n * std::stod(r.at("observed_frequency")) : 0.0;
      if (r.at("day") == "all") {
        all[k] = {n, f, o};
      } else {
        days[r.at("threshold")].insert(r.at("day"));
        auto& p = pooled[k];
        p[0] += n, p[1] += f, p[2] += o;
      }
    }
    ASSERT_EQ(days.size(), 8u);
    for (const auto& [t, ds] : days) EXPECT_EQ(ds.size(), 30u) << t;
    ASSERT_EQ(pooled.size(), all.size());
    for (const auto& [k, a] : all) {
      const auto& p = pooled.at(k);
      EXPECT_EQ(p[0], a[0]) << k.first << " bin " << k.second;
      EXPECT_NEAR(p[1], a[1], 1e-9 * (1 + a[1])) << k.first << " bin " << k.second;
      EXPECT_NEAR(p[2], a[2], 1e-6 * (1 + a[2])) << k.first << " bin " << k.second;
    }
  }
}

// The bootstrap adds its columns to scores.csv and changes nothing else: the other two tables
// and every other column are those of the run without it.
TEST_F(sample_run, the_bootstrap_only_adds_its_columns) {
  for (const char* table : {"reliability", "roc"})
    EXPECT_EQ(testkit::read_file(dir->path("scores/") + table + ".csv"),
              testkit::read_file(dir->path("noboot/") + table + ".csv"))
        << table;
  const auto with = read_csv(dir->path("scores/scores.csv"));
  const auto without = read_csv(dir->path("noboot/scores.csv"));
  ASSERT_EQ(with.size(), without.size());
  for (std::size_t k = 0; k < with.size(); ++k) {
    for (const auto& [name, value] : without[k]) EXPECT_EQ(with[k].at(name), value) << name;
    // Days have no interval: their fields are empty, so the table stays rectangular.
    const bool all = with[k].at("day") == "all";
    for (const char* q : {"bs_low", "bs_high", "bs_na", "bss_low", "bss_high", "bss_na",
                          "roc_area_low", "roc_area_high", "roc_area_na"})
      EXPECT_EQ(with[k].at(q).empty(), !all) << q << " on day " << with[k].at("day");
  }
}

// Same seed, same bytes; another seed draws other days: the intervals move, the scores do not.
// Each interval holds its point estimate, is narrower than the spread of the days' own scores,
// and leaves out no replicate on this sample (every replicate has events and non-events).
TEST_F(sample_run, intervals_hold_the_estimate_and_follow_the_seed) {
  for (const char* table : {"scores", "reliability", "roc"})
    EXPECT_EQ(testkit::read_file(dir->path("scores/") + table + ".csv"),
              testkit::read_file(dir->path("again/") + table + ".csv"))
        << table;
  EXPECT_EQ(plain.out, again.out);
  const auto rows = read_csv(dir->path("scores/scores.csv"));
  const auto other = read_csv(dir->path("seed7/scores.csv"));
  ASSERT_EQ(rows.size(), std::size_t(8 * 31));
  ASSERT_EQ(other.size(), rows.size());
  int moved = 0;
  for (int t = 0; t < 8; ++t) {
    SCOPED_TRACE("threshold " + std::to_string(t + 1));
    const auto& all = rows[std::size_t(t * 31 + 30)];
    const auto& all7 = other[std::size_t(t * 31 + 30)];
    for (const char* q : {"bs", "bss", "roc_area"}) {
      SCOPED_TRACE(q);
      const double point = std::stod(all.at(q)), low = std::stod(all.at(std::string(q) + "_low")),
                   high = std::stod(all.at(std::string(q) + "_high"));
      EXPECT_LE(low, point);
      EXPECT_GE(high, point);
      EXPECT_LT(low, high);
      EXPECT_EQ(all.at(std::string(q) + "_na"), "0");
      double lo_day = INFINITY, hi_day = -INFINITY;
      for (int d = 0; d < 30; ++d) {
        const std::string& text = rows[std::size_t(t * 31 + d)].at(q);
        if (text == "NA") continue;  // a day without events has no BSS or ROC area
        const double v = std::stod(text);
        lo_day = std::min(lo_day, v);
        hi_day = std::max(hi_day, v);
      }
      EXPECT_LT(high - low, hi_day - lo_day);
      EXPECT_EQ(all7.at(q), all.at(q));
      moved += all7.at(std::string(q) + "_low") != all.at(std::string(q) + "_low");
    }
  }
  EXPECT_GT(moved, 12) << "of 24 lower ends, too few differ between seeds 1 and 7";
}

// Full-size files with known scores. Observations: 1.0 at every window point (an event of the
// lowest threshold only), except a NaN at (5, 5) on day 3; -5.0 outside the window. Forecasts:
// 100 % for the lowest threshold and 0 % for the others, except 50 % for the lowest on day 2;
// 777 outside the window. Points outside the window must play no part, and records must be taken
// day by day, eight thresholds to a day.
TEST(probscores_run, crafted_files_give_the_scores_worked_out_by_hand) {
  testkit::scratch d;
  write_records(d.path("ST4.dat"), 30, [](int day, std::vector<float>& v) {
    for (std::int64_t m = 0; m < npoints; ++m) v[std::size_t(m)] = in_window(m) ? 1.0f : -5.0f;
    if (day == 3) v[std::size_t((win_j0 - 1) * nx + (win_i0 - 1))] = NAN;
  });
  write_records(d.path("prob.dat"), 240, [](int rec, std::vector<float>& v) {
    const int day = (rec - 1) / 8 + 1, t = (rec - 1) % 8 + 1;
    const float inside = t == 1 ? (day == 2 ? 50.0f : 100.0f) : 0.0f;
    for (std::int64_t m = 0; m < npoints; ++m) v[std::size_t(m)] = in_window(m) ? inside : 777;
  });
  const auto r = testkit::run("probscores", d.dir, {"--exact-auc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = read_csv(d.path("scores/scores.csv"));
  ASSERT_EQ(rows.size(), std::size_t(8 * 31));
  const std::int64_t w = window_points, all_n = 30 * w - 1;
  for (int t = 1; t <= 8; ++t)
    for (int day = 1; day <= 31; ++day) {
      SCOPED_TRACE("threshold " + std::to_string(t) + " day " + std::to_string(day));
      const auto& row = rows[std::size_t((t - 1) * 31 + day - 1)];
      const std::int64_t n = day == 31 ? all_n : day == 3 ? w - 1 : w;
      EXPECT_EQ(std::stoll(row.at("n")), n);
      EXPECT_EQ(std::stoll(row.at("excluded")), day == 3 || day == 31 ? 1 : 0);
      EXPECT_EQ(std::stoll(row.at("events")), t == 1 ? n : 0);
      EXPECT_EQ(row.at("base_rate"), t == 1 ? "1" : "0");
      EXPECT_EQ(row.at("unc"), "0");
      EXPECT_EQ(row.at("bss"), "NA");  // UNC = 0
      EXPECT_EQ(row.at("roc_area"), "NA");
      EXPECT_EQ(row.at("auc_exact"), "NA");
      const double bs = t != 1 ? 0 : day == 2 ? 0.25 : day == 31 ? 0.25 * double(w) / double(n) : 0;
      EXPECT_NEAR(std::stod(row.at("bs")), bs, 1e-15);
      EXPECT_NEAR(std::stod(row.at("rel")), bs, 1e-15);  // one forecast per bin: REL = BS
      EXPECT_EQ(row.at("res"), "0");
    }
  // The lowest threshold's forecasts, all days: 50 % on day 2 (bin 6), 100 % otherwise (bin 10).
  const auto rel = read_csv(d.path("scores/reliability.csv"));
  ASSERT_EQ(rel.size(), std::size_t(80 * 31));
  for (int b = 1; b <= 10; ++b) {
    const auto& row = rel[std::size_t(b - 1)];
    const std::int64_t n = b == 6 ? w : b == 10 ? 29 * w - 1 : 0;
    EXPECT_EQ(std::stoll(row.at("n")), n) << "bin " << b;
    EXPECT_EQ(row.at("mean_forecast"), n == 0 ? "NA" : b == 6 ? "0.5" : "1");
    EXPECT_EQ(row.at("observed_frequency"), n == 0 ? "NA" : "1");
    // Day 2 alone (after the 80 all-days rows and day 1's ten): its 50 % forecasts only.
    const auto& day2 = rel[std::size_t(80 + 10 + b - 1)];
    EXPECT_EQ(day2.at("day"), "2");
    EXPECT_EQ(std::stoll(day2.at("n")), b == 6 ? w : 0) << "day 2, bin " << b;
  }
  // The lowest threshold has no non-event: its false alarm rates are undefined; its hit rate is
  // 1 up to e = 0.5 and then the share of the 100 % forecasts. The others have no event, and no
  // forecast above 0: hit rates undefined, false alarm rates 0.
  const auto roc = read_csv(d.path("scores/roc.csv"));
  ASSERT_EQ(roc.size(), std::size_t(72));
  for (const auto& row : roc) {
    SCOPED_TRACE(row.at("threshold") + " at " + row.at("decision_threshold"));
    if (row.at("threshold") != "0.254") {
      EXPECT_EQ(row.at("pod"), "NA");
      EXPECT_EQ(row.at("pofd"), "0");
      continue;
    }
    EXPECT_EQ(row.at("pofd"), "NA");
    const double e = std::stod(row.at("decision_threshold"));
    EXPECT_DOUBLE_EQ(std::stod(row.at("pod")), e <= 0.5 ? 1.0 : double(29 * w - 1) / double(all_n));
  }
}

// Thirty identical days: every bootstrap replicate is the season again, so each interval is
// its all-days score, to the bit (forecasts of 0, 25, 50, 75 and 100 %: every sum is exact).
// The observations carry 9.999e20, the mark for "no analysis here", on every seventh column:
// those pairs are excluded, as NaN and negative amounts are.
TEST(probscores_run, identical_days_give_intervals_of_one_point_and_no_data_is_excluded) {
  testkit::scratch d;
  std::int64_t missing = 0;
  for (std::int64_t m = 0; m < npoints; ++m) missing += in_window(m) && m % nx % 7 == 0 ? 1 : 0;
  write_records(d.path("ST4.dat"), 30, [](int, std::vector<float>& v) {
    for (std::int64_t m = 0; m < npoints; ++m) {
      const std::int64_t i = m % nx, j = m / nx;
      v[std::size_t(m)] = i % 7 == 0 ? 9.999e20f : float((i + 2 * j) % 9) * 4.0f;  // 0 .. 32 mm
    }
  });
  write_records(d.path("prob.dat"), 240, [](int rec, std::vector<float>& v) {
    const int t = (rec - 1) % 8;
    for (std::int64_t m = 0; m < npoints; ++m)
      v[std::size_t(m)] = float(25 * ((m % nx + m / nx + t) % 5));
  });
  const auto r = testkit::run("probscores", d.dir, {"--boot", "50", "--seed", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = read_csv(d.path("scores/scores.csv"));
  ASSERT_EQ(rows.size(), std::size_t(8 * 31));
  int defined = 0;
  for (int t = 0; t < 8; ++t) {
    SCOPED_TRACE("threshold " + std::to_string(t + 1));
    for (int k = 0; k < 31; ++k) {
      const auto& row = rows[std::size_t(t * 31 + k)];
      const std::int64_t days = k == 30 ? 30 : 1;
      EXPECT_EQ(std::stoll(row.at("excluded")), days * missing);
      EXPECT_EQ(std::stoll(row.at("n")), days * (window_points - missing));
    }
    const auto& all = rows[std::size_t(t * 31 + 30)];
    for (const char* q : {"bs", "bss", "roc_area"}) {
      SCOPED_TRACE(q);
      EXPECT_EQ(all.at(std::string(q) + "_low"), all.at(q));
      EXPECT_EQ(all.at(std::string(q) + "_high"), all.at(q));
      // A score undefined for the season is undefined in every replicate: all 50 left out.
      EXPECT_EQ(all.at(std::string(q) + "_na"), all.at(q) == "NA" ? "50" : "0");
      defined += all.at(q) != "NA";
    }
  }
  // Amounts up to 32 mm: the 38.1 and 50.8 mm thresholds have no event, so no BSS or ROC area.
  EXPECT_EQ(defined, 8 + 6 * 2);
}

// Zero-filled full-size inputs are a valid run (every forecast 0 %, every amount 0.0), so each
// case below spoils one thing only.
void valid_inputs(const testkit::scratch& d) {
  zero_records(d.path("prob.dat"), 240, npoints);
  zero_records(d.path("ST4.dat"), 30, npoints);
}

TEST(probscores_run, more_records_than_needed_are_ignored) {
  testkit::scratch d;
  zero_records(d.path("prob.dat"), 241, npoints);
  zero_records(d.path("ST4.dat"), 31, npoints);
  const auto r = testkit::run("probscores", d.dir, {"--boot", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(testkit::read_file(d.path("scores/scores.csv")))[0],
            "threshold,day,n,excluded,events,base_rate,bs,bss,rel,res,unc,roc_area");
  const auto rows = read_csv(d.path("scores/scores.csv"));
  ASSERT_EQ(rows.size(), std::size_t(8 * 31));
  for (const auto& row : rows) {
    EXPECT_EQ(std::stoll(row.at("n")), row.at("day") == "all" ? 30 * window_points : window_points);
    EXPECT_EQ(row.at("events"), "0");
    EXPECT_EQ(row.at("bs"), "0");
    EXPECT_EQ(row.at("bss"), "NA");
  }
}

TEST(probscores_run, bad_inputs_stop_with_one_line_and_leave_dir_as_it_was) {
  struct Case {
    const char* why;
    void (*spoil)(const testkit::scratch&);
    const char* file;   // named in the message
    const char* cause;  // part of the message
  };
  const Case cases[] = {
      {"no Probability file", [](const testkit::scratch& d) { std::remove(d.path("prob.dat").c_str()); },
       "prob.dat", "No such file or directory"},
      {"no Observation file", [](const testkit::scratch& d) { std::remove(d.path("ST4.dat").c_str()); },
       "ST4.dat", "No such file or directory"},
      {"a Probability file one record short",
       [](const testkit::scratch& d) { zero_records(d.path("prob.dat"), 239, npoints); },
       "prob.dat", "holds 239 records, 240 needed"},
      {"an Observation file one record short",
       [](const testkit::scratch& d) { zero_records(d.path("ST4.dat"), 29, npoints); },
       "ST4.dat", "holds 29 records, 30 needed"},
      {"an empty Probability file",
       [](const testkit::scratch& d) { testkit::write_file(d.path("prob.dat"), ""); },
       "prob.dat", "empty"},
      {"text where a Record file belongs",
       [](const testkit::scratch& d) { testkit::write_file(d.path("ST4.dat"), "0.0 1.5 2.0\n"); },
       "ST4.dat", "not a Record file"},
      {"records of the Observation grid",
       [](const testkit::scratch& d) { zero_records(d.path("ST4.dat"), 30, 987601); },
       "ST4.dat", "observation grid, verification expected"},
      {"records of no suite grid",
       [](const testkit::scratch& d) { zero_records(d.path("prob.dat"), 240, 1000); },
       "prob.dat", "no suite grid"},
      {"a last record cut short",
       [](const testkit::scratch& d) {
         ASSERT_EQ(::truncate(d.path("prob.dat").c_str(), off_t(240 * record_size - 4)), 0);
       },
       "prob.dat", "record 240"},
      {"a record of another length among them",
       [](const testkit::scratch& d) {
         testkit::write_file(d.path("ST4.dat"), testkit::read_file(d.path("ST4.dat")) +
                                                    testkit::record_bytes(std::vector<float>(10)));
       },
       "ST4.dat", "record 31 holds 10 reals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::scratch d;
    valid_inputs(d);
    c.spoil(d);
    // Outputs of an earlier run stay as they were.
    ASSERT_EQ(::mkdir(d.path("scores").c_str(), 0755), 0);
    testkit::write_file(d.path("scores/scores.csv"), "earlier\n");
    const auto r = testkit::run("probscores", d.dir, {}, 60);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.err.rfind(std::string("probscores: read ") + c.file + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_EQ(listing(d.path("scores")), std::set<std::string>{"scores.csv"});
    EXPECT_EQ(testkit::read_file(d.path("scores/scores.csv")), "earlier\n");
  }
}

TEST(probscores_run, an_unwritable_dir_stops_before_the_inputs_are_read) {
  struct Case {
    const char* why;
    const char* out;
    bool read_only_parent, read_only_out;
    const char* message;
  };
  const Case cases[] = {
      {"DIR is a file", "taken", false, false, "probscores: write taken: not a directory"},
      {"DIR cannot be made", "scores", true, false, "probscores: write scores: Permission denied"},
      {"DIR cannot be written", "scores", false, true,
       "probscores: write scores/scores.csv: Permission denied"},
      {"DIR under a missing directory", "no/such/scores", false, false,
       "probscores: write no/such/scores: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::scratch d;
    valid_inputs(d);
    testkit::write_file(d.path("taken"), "a file\n");
    if (c.read_only_out) {
      ASSERT_EQ(::mkdir(d.path(c.out).c_str(), 0555), 0);
    }
    // Others may enter the directory (the unprivileged run needs to); write it only as asked.
    ASSERT_EQ(::chmod(d.dir.c_str(), c.read_only_parent ? 0555 : 0755), 0);
    const auto r = testkit::run_unprivileged("probscores", d.dir, {"--out", c.out}, 60);
    if (r.status == 126) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(testkit::read_file(d.path("taken")), "a file\n");
    if (c.read_only_out) {
      EXPECT_TRUE(listing(d.path(c.out)).empty());
    }
  }
}

TEST(probscores_run, a_failed_write_at_the_end_leaves_no_output) {
  testkit::scratch d;
  valid_inputs(d);
  ASSERT_EQ(::mkdir(d.path("scores").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/dev/full", d.path("scores/roc.csv").c_str()), 0);
  const auto r = testkit::run("probscores", d.dir, {}, 60);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "probscores: write scores/roc.csv: No space left on device\n");
  EXPECT_EQ(listing(d.path("scores")), std::set<std::string>{"roc.csv"});
}

TEST(probscores_run, arguments) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* first_line;  // of standard error
  };
  const Case cases[] = {
      {"no bins", {"--bins", "0"}, "probscores: --bins '0': a whole number from 1 to 1000"},
      {"too many bins", {"--bins", "1001"}, "probscores: --bins '1001': a whole number from 1 to 1000"},
      {"bins not a number", {"--bins=ten"}, "probscores: --bins 'ten': a whole number from 1 to 1000"},
      {"negative bins", {"--bins", "-3"}, "probscores: --bins '-3': a whole number from 1 to 1000"},
      {"a negative number of replicates", {"--boot", "-1"},
       "probscores: --boot '-1': a whole number from 0 to 100000"},
      {"more replicates than memory is kept for", {"--boot=100001"},
       "probscores: --boot '100001': a whole number from 0 to 100000"},
      {"replicates not a number", {"--boot", "1e3"},
       "probscores: --boot '1e3': a whole number from 0 to 100000"},
      {"a negative seed", {"--seed", "-1"},
       "probscores: --seed '-1': a whole number from 0 to 18446744073709551615"},
      {"a seed past 64 bits", {"--seed", "18446744073709551616"},
       "probscores: --seed '18446744073709551616': a whole number from 0 to 18446744073709551615"},
      {"a seed with a sign", {"--seed=+5"},
       "probscores: --seed '+5': a whole number from 0 to 18446744073709551615"},
      {"no replicates given", {"--boot"}, "probscores: --boot needs a value"},
      {"a value missing at the end", {"--prob"}, "probscores: --prob needs a value"},
      {"an empty value", {"--out="}, "probscores: --out needs a value"},
      {"an unknown option", {"--exact"}, "probscores: unknown argument '--exact'"},
      {"a stray word", {"prob.dat"}, "probscores: unknown argument 'prob.dat'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::scratch d;
    const auto r = testkit::run("probscores", d.dir, c.args, 30);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind(c.first_line + std::string("; usage: probscores "), 0), 0u) << err[0];
    EXPECT_TRUE(listing(d.dir).empty());
  }
  testkit::scratch d;
  const auto h = testkit::run("probscores", d.dir, {"--help"}, 30);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.out.rfind("usage: probscores [--prob FILE] [--obs FILE] [--out DIR] [--bins K]", 0), 0u);
  EXPECT_NE(h.out.find("--boot B"), std::string::npos);
  EXPECT_NE(h.out.find("--seed S"), std::string::npos);
  EXPECT_TRUE(listing(d.dir).empty());
}

// Options given as --name=value and in any order reach the tool: 3 bins, other file names.
TEST(probscores_run, options_name_the_files_and_the_bins) {
  testkit::scratch d;
  zero_records(d.path("p.rec"), 240, npoints);
  zero_records(d.path("o.rec"), 30, npoints);
  const auto r = testkit::run("probscores", d.dir, {"--out=x", "--bins=3", "--obs", "o.rec", "--prob=p.rec"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(d.path("x")), all_outputs);
  EXPECT_EQ(read_csv(d.path("x/reliability.csv")).size(), std::size_t(8 * 3 * 31));
  EXPECT_EQ(read_csv(d.path("x/roc.csv")).size(), std::size_t(8 * 2));
  EXPECT_EQ(read_csv(d.path("x/roc.csv"))[0].at("decision_threshold"), "0.3333333333333333");
}

}  // namespace
