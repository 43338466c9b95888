// fixture_main.cpp: writes a crafted season for the browser test.
//   seasonreport_fixture DIR [--hostile] [--no-ensscores] [--png-charts] [--no-json] [--changed]
#include <cstring>
#include <string>

#include "fixture.hpp"
#include "toolkit.hpp"

// Options may come in any order; the non-option argument names the directory, a later one
// replacing an earlier one. --changed sets the four shifts of the comparison test's system B.
int main(int argc, char** argv) {
  tool_start("seasonreport_fixture");
  fixture::options o;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--hostile") o.hostile = true;
    else if (a == "--no-ensscores") o.ensscores = false;
    else if (a == "--png-charts") o.svg_charts = false;
    else if (a == "--no-json") o.season_json = false;
    else if (a == "--changed") o.hits_shift = 20, o.mixed_shift = 6, o.bs_factor = 1.2, o.crps_shift = 0.1;
    else if (a[0] == '-') tool_usage_fail("unknown option " + a, "seasonreport_fixture DIR [--hostile] [--no-ensscores] [--png-charts] [--no-json] [--changed]");
    else o.dir = a;
  }
  // Without a directory nothing is written; the exit status comes from tool_finish.
  if (o.dir.empty()) tool_usage_fail("name the directory", "seasonreport_fixture DIR [options]");
  fixture::write_season(o);
  return tool_finish();
}
