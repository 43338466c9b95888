// sampledata: writes deterministic, full-size sample inputs for the suite's programs.
//
//   sampledata [--seed N] [--dir DIR] KIND...
//
// KIND is `listing` ("gempak.txt"), `members` (the nine Member files and "ST4.dat"), `degrib`
// ("degrib1d.dat"), `all` (those three) or `season` (30 days of daily inputs for the season
// workflow and their "season.yaml", see season.cpp). The same seed gives the same bytes (with
// the same C library and ecCodes).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sampledata.hpp"
#include "toolkit.hpp"

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "sampledata: %s\nusage: sampledata [--seed N] [--dir DIR] "
               "listing|members|degrib|all|season ...\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  tool_start("sampledata");
  sample::options o;
  std::vector<std::string> kinds;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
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
    } else if (a == "listing" || a == "members" || a == "degrib" || a == "all" ||
               a == "season") {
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
  }
  return tool_finish();
}
