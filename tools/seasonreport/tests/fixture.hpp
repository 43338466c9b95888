// fixture.hpp: a crafted season output directory for the report's tests: the scoring tools'
// tables with per-day rows and all-days rows formed from them, charts drawn as SVG and PNG by
// the drawing library, small maps and season.json; and known changes that make a second
// system out of the first.
#pragma once

#include <cstdint>
#include <string>

namespace fixture {

struct options {
  std::string dir;
  std::uint64_t seed = 7;
  int days = 30;
  std::string first_date = "2024-07-01";
  bool hostile = false;      // names and paths in season.json hold markup and a script
  bool ensscores = true;     // contingency, fss, rank and crps tables and charts
  bool svg_charts = true;    // charts as SVG beside the PNG (else PNG only)
  bool season_json = true;
  char obs_byte = 0;         // added to byte 100 of ST4.dat (0: the common analysis)
  // Known changes (system B made from A with the same seed):
  int hits_shift = 0;        // mean, 0.254 mm: every day a += shift, c -= shift
  int mixed_shift = 0;       // mean, 6.35 mm: a += shift on odd days, a -= shift - 1 on even days
  double bs_factor = 1;      // 2.54 mm: every day's Brier score times this
  double crps_shift = 0;     // every day's CRPS plus this (mm)
};

void write_season(const options& o);

}  // namespace fixture
