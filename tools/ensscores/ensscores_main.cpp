// ensscores_main.cpp: contingency scores, Fractions Skill Score, rank histogram and CRPS of the
// nine members and the ensemble against the observation, with bootstrap intervals over days, in
// CSV tables, four charts and a summary on standard output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ensscores.hpp"
#include "model.hpp"
#include "toolkit.hpp"

namespace {

// The one-line form handed to every usage failure; help carries the full text.
constexpr const char* usage =
    "ensscores [--dir DIR] [--out DIR] [--widths W,W,...] [--boot B] [--seed N] [--threads N]";

constexpr const char* help =
    "usage: ensscores [--dir DIR] [--out DIR] [--widths W,W,...] [--boot B] [--seed N]\n"
    "                 [--threads N]\n"
    "\n"
    "Scores the nine members (cn.dat, p1.dat .. p4.dat, n1.dat .. n4.dat) and the ensemble\n"
    "against the observation (ST4.dat), 30 daily records each, over the verification window:\n"
    "per forecast, threshold and day and over all days the contingency scores (POD, FAR, SR,\n"
    "CSI, frequency bias, ETS, HSS), the Fractions Skill Score per neighbourhood width, the\n"
    "rank histogram, the CRPS, the error of the ensemble mean and the spread; every all-days\n"
    "score with a 95 % interval from a bootstrap over days.\n"
    "\n"
    "  --dir DIR       where the ten files are (default .)\n"
    "  --out DIR       where the outputs go, made when missing (default scores)\n"
    "  --widths LIST   odd square widths in grid points, 1 to 501, at most 32 of them\n"
    "                  (default 1,3,5,9,17,33,65,129)\n"
    "  --boot B        bootstrap replicates, 0 for none, at most 100000 (default 1000)\n"
    "  --seed N        seed of the bootstrap draws and of the rank histogram's ties (default 1)\n"
    "  --threads N     threads for the FSS sums, 1 to 8 (default 2); the results do not\n"
    "                  depend on it\n"
    "\n"
    "Writes DIR/contingency.csv, fss.csv, rank.csv, crps.csv and the charts performance,\n"
    "fss, rank and spread as PNG and SVG, and a summary on standard output. Undefined values\n"
    "are written as NA.\n";

// Splits at commas, each piece checked as a whole number of at least 1, odd and at most nx;
// "1,3,5" gives {1, 3, 5}, and order and repeats are kept as given.
std::vector<int> parse_widths(std::string_view v) {
  std::vector<int> w;
  while (true) {
    const std::size_t comma = v.find(',');
    const std::string_view item = v.substr(0, comma);
    std::uint64_t n = 0;
    const std::string what = "--widths: '" + std::string(item) + "' ";
    if (!parse_whole(item, n, 6) || n < 1)
      tool_usage_fail(what + "is not a width (a whole number from 1)", usage);
    if (n % 2 == 0) tool_usage_fail(what + "is even: a square needs a centre point", usage);
    // Even widths are refused first, so with 502 columns the widest width accepted is 501, as the
    // help text says.
    if (n > std::uint64_t(nx)) tool_usage_fail(what + "is wider than the grid (502 x 543)", usage);
    // The count is checked before the push, so the 33rd width is the one refused.
    if (w.size() == std::size_t(ensscores::max_widths))
      tool_usage_fail("--widths: more than 32 widths", usage);
    w.push_back(int(n));
    if (comma == std::string_view::npos) break;
    v = v.substr(comma + 1);
  }
  return w;
}

// option_reader only yields the six names it is given, so the final branch is --threads; a
// repeated option keeps its last value.
ensscores::options parse(int argc, char** argv) {
  ensscores::options o;
  option_reader r(argc, argv, usage, help,
                  {"--dir", "--out", "--widths", "--boot", "--seed", "--threads"});
  while (r.next()) {
    const std::string_view a = r.name(), value = r.value();
    std::uint64_t n = 0;
    if (a == "--dir") {
      o.dir = value;
    } else if (a == "--out") {
      o.out = value;
    } else if (a == "--widths") {
      o.widths = parse_widths(value);
    } else if (a == "--boot") {
      if (!parse_whole(value, n, 6) || n > std::uint64_t(ensscores::max_boot))
        r.bad_value("a whole number from 0 to 100000");
      o.boot = int(n);
    } else if (a == "--seed") {
      // Any 64-bit value is a valid seed, including 0.
      if (!parse_whole(value, n)) r.bad_value("a whole number from 0 to " + std::to_string(UINT64_MAX));
      o.seed = n;
    } else {
      if (!parse_whole(value, n, 1) || n < 1 || n > 8) r.bad_value("a whole number from 1 to 8");
      o.threads = int(n);
    }
  }
  return o;
}

}  // namespace

// Inputs are checked and the output directory made writable before compute reads any data, so a
// bad file or directory stops the tool before the pass; the summary is printed only after the
// files are written.
int main(int argc, char** argv) {
  tool_start("ensscores");
  const ensscores::options o = parse(argc, argv);
  ensscores::inputs in;
  ensscores::open_inputs(in, o);  // framing, grid and record counts, before anything is read
  ensscores::outputs out(o.out);  // DIR made and writable, before the pass
  const ensscores::results r = ensscores::compute(in, o);
  ensscores::write_outputs(out, r);
  std::fputs(ensscores::summary(r).c_str(), stdout);
  return tool_finish();
}
