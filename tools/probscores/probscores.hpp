// probscores.hpp: the scores of a Probability file against the Observation file, from one pass
// over both, with bootstrap intervals over days, and the files that report them.
//
// The pairs are the points of the verification window (i 5..498, j 5..539) for every day
// d = 1..30 and threshold t = 1..8: the forecast from record (d - 1) x 8 + t of the Probability
// file (percent), the observed amount from record d of the Observation file. The files are read
// a band of rows at a time (the day's observed rows once, then the same rows of its eight
// forecast records), so what is counted is still in the cache; the pairs go into fixed-size
// counters per threshold and day (scores.hpp), in the same order row by row whatever the band,
// so memory does not grow with the data. Only the exact ROC area (--exact-auc) keeps something
// per pair: four bytes for every scored pair whose forecast is not 0.
//
// The intervals of the all-days BS, BSS and ROC area come from the days' counters: replicate r
// adds up each day's counters as many times as the day is drawn (scorekit::resample) and scores
// the sum; the interval is the 2.5 and 97.5 percentiles of the replicates' scores that are
// defined. The ROC area's interval is that of the binned area, also with --exact-auc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bootstrap.hpp"
#include "recfile.hpp"
#include "scores.hpp"
#include "toolkit.hpp"

namespace draw {
class canvas;
}

namespace probscores {

inline constexpr int ndays = 30, nthr = 8;
inline constexpr int prob_records = ndays * nthr;  // 240
inline constexpr int max_boot = 100000;            // replicates at most

struct options {
  std::string prob = "prob.dat", obs = "ST4.dat", out = "scores";
  int bins = 10;
  bool exact_auc = false;
  int boot = 1000;         // bootstrap replicates, 0 for none
  std::uint64_t seed = 1;  // of the bootstrap's draws
};

// The 95 % intervals of one threshold's all-days scores.
struct intervals {
  scorekit::interval bs, bss, roc_area;
};

// Everything the outputs report. day[t][0] is all days, day[t][d] day d (t 0-based).
struct results {
  int bins = 10;
  bool exact = false;
  std::vector<std::vector<tally>> day;  // [nthr][ndays + 1]
  std::vector<std::vector<double>> auc; // [nthr][ndays + 1] with --exact-auc, else empty
  int boot = 0;                         // replicates behind ci
  std::uint64_t seed = 0;
  std::vector<intervals> ci;            // [nthr] when boot > 0, else empty
};

// The two inputs, checked from their length words: Record files of the Verification grid with
// at least 240 and 30 records (more are ignored). A bad one stops the tool with one line.
struct inputs {
  record_file prob, obs;
};
void open_inputs(inputs& in, const options& o);

// The seven outputs in DIR (made when missing), each already created empty under its temporary
// name, so an unwritable DIR stops the tool before the inputs are read.
struct outputs {
  std::string dir;
  output_file scores, reliability, roc, roc_png, reliability_png, roc_svg, reliability_svg;
  explicit outputs(const std::string& dir);
};

// Reads both files once, one day at a time, counts every pair and, when o.boot > 0, adds the
// intervals.
results compute(const inputs& in, const options& o);

// The intervals of the all-days scores from r.day's days: `boot` replicates (>= 1) drawn with
// `seed`. Sets r.boot, r.seed and r.ci.
void add_intervals(results& r, int boot, std::uint64_t seed);

// The three tables as they are written (header line first).
std::string scores_csv(const results& r);
std::string reliability_csv(const results& r);
std::string roc_csv(const results& r);
// The all-days rows for standard output.
std::string summary(const results& r);

// Writes the seven outputs under their temporary names, then gives them their real names
// together at the end.
void write_outputs(outputs& out, const results& r);

// The two charts of the all-days counts (plots.cpp), each drawn on a canvas the caller makes
// white, of the chart's size, raster or vector; a cairo failure stops the tool naming the canvas.
// The ROC curves with the no-skill diagonal and each threshold's area in the legend:
inline constexpr int roc_width = 760, roc_height = 720;
void draw_roc(const results& r, draw::canvas& c);
// The reliability diagram with the diagonal, each threshold's BSS and REL in the legend, and the
// pairs in each bin on a logarithmic axis below:
inline constexpr int reliability_width = 760, reliability_height = 990;
void draw_reliability(const results& r, draw::canvas& c);

}  // namespace probscores
