// sampledata: writes deterministic, full-size sample inputs for the suite's programs.
//
//   sampledata [--seed N] [--dir DIR] KIND...
//
// KIND is `listing` ("gempak.txt"), `members` (the nine Member files and "ST4.dat"), `degrib`
// ("degrib1d.dat"), `all` (those three), `season` (30 days of daily inputs for the season
// workflow and their "season.yaml", see season.cpp) or `campaign` (two systems over those days:
// the season as "a.yaml", a wetter, displaced copy of its members in "members-b" with "b.yaml",
// and "campaign.yaml" comparing them). The same seed gives the same bytes (with the same C
// library and ecCodes).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sampledata.hpp"
#include "toolkit.hpp"

namespace {

constexpr const char* usage_line =
    "sampledata [--seed N] [--dir DIR] listing|members|degrib|all|season|campaign ...";

[[noreturn]] void usage(const char* why) { tool_usage_fail(why, usage_line); }

}  // namespace

int main(int argc, char** argv) {
  tool_start("sampledata");
  sample::options o;
  std::vector<std::string> kinds;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: %s\n"
          "Writes deterministic, full-size sample inputs of the suite into DIR (default: .):\n"
          "  listing   gempak.txt, a Grid listing of the 903 x 675 grid\n"
          "  members   the nine Member files and ST4.dat (30 days each)\n"
          "  degrib    degrib1d.dat, one record of the Observation grid\n"
          "  all       the three above\n"
          "  season    a 30-day sample season for the workflow, with season.yaml\n"
          "  campaign  two systems over the season's days: the season as a.yaml, its members\n"
          "            5 points east and 1.3 times as wet in members-b/ with b.yaml, and\n"
          "            campaign.yaml comparing them\n"
          "The same seed (default 1) gives the same bytes.\n",
          usage_line);
      return tool_finish();
    }
    if (a == "--seed" || a == "--dir") {
      if (k + 1 >= argc) usage((a + " needs a value").c_str());
      const char* v = argv[++k];
      if (a == "--dir") {
        o.dir = v;
      } else {
        char* end = nullptr;
        o.seed = std::strtoull(v, &end, 10);
        if (!*v || *end) usage("--seed takes a whole number");
      }
    } else if (a == "listing" || a == "members" || a == "degrib" || a == "all" || a == "season" ||
               a == "campaign") {
      kinds.push_back(a);
    } else {
      usage(("unknown argument '" + a + "'").c_str());
    }
  }
  if (kinds.empty()) usage("name at least one kind of file");
  for (const std::string& k : kinds) {
    if (k == "listing" || k == "all") sample::write_listing(o);
    if (k == "members" || k == "all") sample::write_members(o);
    if (k == "degrib" || k == "all") sample::write_degrib(o);
    if (k == "season") sample::write_season(o);
    if (k == "campaign") sample::write_campaign(o);
  }
  return tool_finish();
}
