// probscores.hpp: the scores of a Probability file against the Observation file, from one pass
// over both, and the files that report them.
//
// The pairs are the points of the verification window (i 5..498, j 5..539) for every day
// d = 1..30 and threshold t = 1..8: the forecast from record (d - 1) x 8 + t of the Probability
// file (percent), the observed amount from record d of the Observation file. The files are read
// one day at a time, nine records, into two record buffers; the pairs go into fixed-size counters
// per threshold and day (scores.hpp), so memory does not grow with the data. Only the exact ROC
// area (--exact-auc) keeps something per pair: four bytes for every scored pair whose forecast
// is not 0.
#pragma once

#include <string>
#include <vector>

#include "recfile.hpp"
#include "scores.hpp"
#include "toolkit.hpp"

namespace probscores {

inline constexpr int ndays = 30, nthr = 8;
inline constexpr int prob_records = ndays * nthr;  // 240

struct options {
  std::string prob = "prob.dat", obs = "ST4.dat", out = "scores";
  int bins = 10;
  bool exact_auc = false;
};

// Everything the outputs report. day[t][0] is all days, day[t][d] day d (t 0-based).
struct results {
  int bins = 10;
  bool exact = false;
  std::vector<std::vector<tally>> day;  // [nthr][ndays + 1]
  std::vector<std::vector<double>> auc; // [nthr][ndays + 1] with --exact-auc, else empty
};

// The two inputs, checked from their length words: Record files of the Verification grid with
// at least 240 and 30 records (more are ignored). A bad one stops the tool with one line.
struct inputs {
  record_file prob, obs;
};
void open_inputs(inputs& in, const options& o);

// The five outputs in DIR (made when missing), each already created empty under its temporary
// name, so an unwritable DIR stops the tool before the inputs are read.
struct outputs {
  std::string dir;
  output_file scores, reliability, roc, roc_png, reliability_png;
  explicit outputs(const std::string& dir);
};

// Reads both files once, one day at a time, and counts every pair.
results compute(const inputs& in, const options& o);

// The three tables as they are written (header line first).
std::string scores_csv(const results& r);
std::string reliability_csv(const results& r);
std::string roc_csv(const results& r);
// The all-days rows for standard output.
std::string summary(const results& r);

// Writes the five outputs under their temporary names, then gives them their real names
// together at the end.
void write_outputs(outputs& out, const results& r);

// The two pictures, drawn into PNG files at the given paths (plots.cpp).
void draw_roc(const results& r, const std::string& file, const std::string& name);
void draw_reliability(const results& r, const std::string& file, const std::string& name);

}  // namespace probscores
