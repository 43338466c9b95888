// ensscores.hpp: the scores of the nine-member ensemble and of each member against the
// observation over a season, with bootstrap intervals over days, and the files that report them.
//
// The ten files (the nine Member files and "ST4.dat") are read once, one day (ten records) at a
// time; each day leaves its partial sums (dayscore.hpp), and the all-days scores and every
// bootstrap replicate are formed from sums of those, so memory does not grow with the data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bootstrap.hpp"
#include "dayscore.hpp"
#include "recfile.hpp"
#include "toolkit.hpp"

namespace draw {
class canvas;
}

namespace ensscores {

inline constexpr int ndays = 30;
inline constexpr const char* member_names[nmem] = {"cn", "p1", "p2", "p3", "p4",
                                                   "n1", "n2", "n3", "n4"};
inline constexpr int max_boot = 100000;
inline constexpr int max_widths = 32;

struct options {
  std::string dir = ".", out = "scores";
  std::vector<int> widths{1, 3, 5, 9, 17, 33, 65, 129};  // odd, at most the grid's 502 columns
  int boot = 1000;                                       // replicates, 0 for none
  std::uint64_t seed = 1;
  int threads = 2;  // for the FSS sums; the results do not depend on it
};

// The name a forecast has in the tables: the member's, then "mean" (contingency) or "ens" (FSS).
std::string forecast_name(int f, bool fss);

// A 95 % interval per score; empty vectors when the bootstrap is off.
struct intervals {
  std::vector<std::array<scorekit::interval, ntable_scores>> cont;  // [forecast * nthr + t]
  std::vector<scorekit::interval> fss;  // [(forecast * nthr + t) * widths + w]
  std::array<scorekit::interval, ncrps_scores> crps{};
};

// Everything the outputs report. day[0] is all days, day[d] day d.
struct results {
  std::vector<int> widths;
  int boot = 0;
  std::uint64_t seed = 1;
  std::vector<day_counts> day;
  intervals ci;
};

// The ten inputs, checked from their length words: Record files of the Verification grid with
// at least 30 records (more are ignored). A bad one stops the tool with one line.
struct inputs {
  std::array<record_file, nmem> mem;
  record_file obs;
};
void open_inputs(inputs& in, const options& o);

// The outputs in DIR (made when missing), each created empty under its temporary name, so an
// unwritable DIR stops the tool before the inputs are read. svg: also the charts as SVG.
inline constexpr int ntables = 4, ncharts = 4;
inline constexpr const char* table_files[ntables] = {"contingency.csv", "fss.csv", "rank.csv",
                                                     "crps.csv"};
inline constexpr const char* chart_names[ncharts] = {"performance", "fss", "rank", "spread"};
struct outputs {
  std::string dir;
  std::vector<std::unique_ptr<output_file>> files;  // tables, PNGs, then SVGs
  explicit outputs(const std::string& dir);
};

// Reads the ten files once, a day at a time, and sums every day; then the intervals.
results compute(const inputs& in, const options& o);

// The sums of each day (days[d - 1] for day d) into a results: the all-days sums and, with
// boot > 0, the bootstrap intervals over the days.
results combine(std::vector<day_counts> days, const options& o);

// The four tables as they are written (header line first), and the summary for standard output.
std::string contingency_csv(const results& r);
std::string fss_csv(const results& r);
std::string rank_csv(const results& r);
std::string crps_csv(const results& r);
std::string summary(const results& r);

// The four charts, each drawn onto a canvas of its own size (chart_size).
struct size {
  int w, h;
};
size chart_size(int chart);
void draw_performance(const results& r, draw::canvas& c);
void draw_fss(const results& r, draw::canvas& c);
void draw_rank(const results& r, draw::canvas& c);
void draw_spread(const results& r, draw::canvas& c);

// Writes every output under its temporary name, then gives them their real names together.
void write_outputs(outputs& out, const results& r);

}  // namespace ensscores
