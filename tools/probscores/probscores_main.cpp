// probscores_main.cpp: Brier score, reliability and ROC of the probabilities that ensverify wrote,
// against the observed amounts, in CSV tables, two pictures and a summary on standard output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "probscores.hpp"
#include "toolkit.hpp"

namespace {

// The one-line form of the command, handed to option_reader together with the full help text.
constexpr const char* usage =
    "probscores [--prob FILE] [--obs FILE] [--out DIR] [--bins K] [--exact-auc] [--boot B] "
    "[--seed S]";

// The ranges stated here are the ones parse enforces: 1 to 1000 bins, 0 to 100000 replicates, and
// any 64-bit seed.
constexpr const char* help =
    "usage: probscores [--prob FILE] [--obs FILE] [--out DIR] [--bins K] [--exact-auc]\n"
    "                  [--boot B] [--seed S]\n"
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
    "  --boot B      95 % intervals of the all-days BS, BSS and binned ROC area from B bootstrap\n"
    "                replicates of the 30 days, 0 <= B <= 100000, 0 for none (default 1000)\n"
    "  --seed S      seed of the bootstrap's draws, 0 <= S < 2^64 (default 1): same seed,\n"
    "                same intervals\n"
    "\n"
    "Writes DIR/scores.csv, reliability.csv, roc.csv, roc.png and reliability.png, and a\n"
    "summary of the all-days rows on standard output. Undefined values are written as NA.\n"
    "A bootstrap replicate draws 30 days with replacement and scores the drawn days' counts\n"
    "together; replicates whose score is NA are left out and counted (columns *_na).\n";

// Each option overwrites its field, so a later repeat of an option wins over an earlier one.
// Options that are not given keep the defaults of probscores::options.
probscores::options parse(int argc, char** argv) {
  probscores::options o;
  option_reader r(argc, argv, usage, help,
                  {"--prob", "--obs", "--out", "--bins", "--boot", "--seed"}, {"--exact-auc"});
  while (r.next()) {
    const std::string_view a = r.name(), value = r.value();
    // The number is reset for each option, so a failed parse of one value never carries into the
    // next.
    std::uint64_t n = 0;
    if (a == "--exact-auc") {
      o.exact_auc = true;
    } else if (a == "--prob") {
      o.prob = value;
    } else if (a == "--obs") {
      o.obs = value;
    } else if (a == "--out") {
      o.out = value;
    } else if (a == "--boot") {
      // The bound is checked on the 64-bit value before the cast to int, so "200000" is rejected
      // instead of being narrowed.
      if (!parse_whole(value, n) || n > std::uint64_t(probscores::max_boot))
        r.bad_value("a whole number from 0 to 100000");
      o.boot = int(n);
    } else if (a == "--seed") {
      if (!parse_whole(value, n))
        r.bad_value("a whole number from 0 to " + std::to_string(UINT64_MAX));
      o.seed = n;
    } else {
      if (!parse_whole(value, n, 4) || n < 1 || n > std::uint64_t(probscores::max_bins))
        r.bad_value("a whole number from 1 to 1000");
      o.bins = int(n);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  tool_start("probscores");
  // 12 << 20 is 12,582,912 bytes, reserved before any input is opened.
  reserve_heap(std::size_t(12) << 20);  // bands of rows, counters, the charts and their encoders
  const probscores::options o = parse(argc, argv);
  probscores::inputs in;
  probscores::open_inputs(in, o);  // framing, grid and record counts, before anything is read
  probscores::outputs out(o.out);  // DIR made and writable, before the pass
  // compute runs only after both the inputs and the output directory have passed their checks.
  const probscores::results r = probscores::compute(in, o);
  probscores::write_outputs(out, r);
  // The summary goes to standard output only after write_outputs has given every file its real
  // name.
  std::fputs(probscores::summary(r).c_str(), stdout);
  return tool_finish();
}
