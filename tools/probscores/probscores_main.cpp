// probscores_main.cpp: Brier score, reliability and ROC of the probabilities that ensverify wrote,
// against the observed amounts, in CSV tables, two pictures and a summary on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "probscores.hpp"
#include "toolkit.hpp"

namespace {

constexpr const char* usage =
    "probscores [--prob FILE] [--obs FILE] [--out DIR] [--bins K] [--exact-auc]";

constexpr const char* help =
    "usage: probscores [--prob FILE] [--obs FILE] [--out DIR] [--bins K] [--exact-auc]\n"
    "\n"
    "Scores the exceedance probabilities of the Probability file (240 records, day-major) against\n"
    "the Observation file (30 daily records) over the verification window: per threshold, per\n"
    "day and over all days, the Brier score and its reliability, resolution and uncertainty\n"
    "terms, the Brier skill score against the sample climatology, and the ROC area.\n"
    "\n"
    "  --prob FILE   the Probability file (default prob.dat)\n"
    "  --obs FILE    the Observation file (default ST4.dat)\n"
    "  --out DIR     where the outputs go, made when missing (default scores)\n"
    "  --bins K      reliability bins of width 1/K, 1 <= K <= 1000 (default 10)\n"
    "  --exact-auc   also the ROC area from every pair without binning (auc_exact)\n"
    "\n"
    "Writes DIR/scores.csv, reliability.csv, roc.csv, roc.png and reliability.png, and a\n"
    "summary of the all-days rows on standard output. Undefined values are written as NA.\n";

probscores::options parse(int argc, char** argv) {
  probscores::options o;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k], value;
    const std::size_t eq = a.find('=');
    const bool has_eq = a.starts_with("--") && eq != std::string_view::npos;
    if (has_eq) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    if (a == "--help" && !has_eq) {
      std::fputs(help, stdout);
      std::exit(tool_finish());
    }
    if (a == "--exact-auc" && !has_eq) {
      o.exact_auc = true;
      continue;
    }
    if (a != "--prob" && a != "--obs" && a != "--out" && a != "--bins")
      tool_usage_fail("unknown argument '" + std::string(argv[k]) + "'", usage);
    if (!has_eq) {
      if (k + 1 >= argc) tool_usage_fail(std::string(a) + " needs a value", usage);
      value = argv[++k];
    }
    if (value.empty()) tool_usage_fail(std::string(a) + " needs a value", usage);
    if (a == "--prob") o.prob = value;
    else if (a == "--obs") o.obs = value;
    else if (a == "--out") o.out = value;
    else {
      int k_bins = 0;
      bool ok = value.size() <= 4;
      for (char c : value) ok = ok && c >= '0' && c <= '9';
      if (ok) k_bins = std::atoi(std::string(value).c_str());
      if (!ok || k_bins < 1 || k_bins > probscores::max_bins)
        tool_usage_fail("--bins '" + std::string(value) + "': a whole number from 1 to 1000",
                        usage);
      o.bins = k_bins;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  tool_start("probscores");
  const probscores::options o = parse(argc, argv);
  probscores::inputs in;
  probscores::open_inputs(in, o);  // framing, grid and record counts, before anything is read
  probscores::outputs out(o.out);  // DIR made and writable, before the pass
  const probscores::results r = probscores::compute(in, o);
  probscores::write_outputs(out, r);
  std::fputs(probscores::summary(r).c_str(), stdout);
  return tool_finish();
}
