// seasonreport_main.cpp: a season's output directory as one HTML page, or seasons of several
// systems compared.
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "paths.hpp"
#include "report.hpp"
#include "toolkit.hpp"

namespace {

const char* const usage =
    "seasonreport DIR [-o OUT.html] [--name NAME] | seasonreport --compare DIR_A DIR_B [DIR...] [-o OUT.html] "
    "[--csv OUT.csv] [--boot R] [--seed S]";
const char* const help =
    "usage: seasonreport DIR [-o OUT.html] [--name NAME]\n"
    "       seasonreport --compare DIR_A DIR_B [DIR...] [-o OUT.html] [--csv OUT.csv] [--boot R] [--seed S]\n"
    "\n"
    "DIR is a season's output directory. The page holds the season (dates, members, analysis,\n"
    "programs, the run), its maps, the probabilistic and ensemble scores with their intervals and\n"
    "charts, and the per-day series; it loads nothing from elsewhere. Default OUT: DIR/report.html.\n"
    "  --name NAME  the season's name in the page's title and heading (default: DIR)\n"
    "\n"
    "--compare: seasons of two or more systems over the same dates against the same analysis\n"
    "(ST4.dat); each score's difference from DIR_A with its 95 % interval from a paired bootstrap\n"
    "over days, and a scorecard. Default OUT: compare.html, with the table in compare.csv beside it.\n"
    "  --boot R   bootstrap replicates (default 1000, 0 to 100000)\n"
    "  --seed S   seed of the draws (default 1)\n";

struct args {
  bool compare = false;
  std::vector<std::string> dirs;
  std::string out, csv, name;
  int boot = 1000;
  std::uint64_t seed = 1;
};

// Parses all of s as a T within [lo, hi]. Leading spaces, a '+', trailing text or a value out of
// range all fail.
template <class T>
bool whole(const char* s, T& v, T lo, T hi) {
  const char* e = s + std::strlen(s);
  const auto r = std::from_chars(s, e, v);
  return r.ec == std::errc() && r.ptr == e && v >= lo && v <= hi;
}

args parse(int argc, char** argv) {
  args a;
  for (int k = 1; k < argc; ++k) {
    const std::string s = argv[k];
    // Takes the next argument as the option's value and advances k past it. When the option is
    // last, it calls tool_usage_fail.
    auto value = [&]() -> const char* {
      if (k + 1 >= argc) tool_usage_fail(s + " needs a value", usage);
      return argv[++k];
    };
    if (s == "-h" || s == "--help") {
      std::fputs(help, stdout);
      std::exit(tool_finish());
    } else if (s == "--compare") {
      a.compare = true;
    } else if (s == "-o") {
      a.out = value();
    } else if (s == "--csv") {
      a.csv = value();
    } else if (s == "--name") {
      a.name = value();
    } else if (s == "--boot") {
      const char* v = value();
      if (!whole(v, a.boot, 0, 100000)) tool_usage_fail(std::string("--boot takes 0 to 100000, not '") + v + "'", usage);
    } else if (s == "--seed") {
      const char* v = value();
      if (!whole<std::uint64_t>(v, a.seed, 0, UINT64_MAX)) tool_usage_fail(std::string("--seed takes a whole number, not '") + v + "'", usage);
    } else if (s.size() > 1 && s[0] == '-') {
      tool_usage_fail("unknown option " + s, usage);
    } else {
      a.dirs.push_back(s);
    }
  }
  // These checks run after every argument is read, so --compare may come after the directories.
  if (!a.compare && a.dirs.size() != 1) tool_usage_fail("name one season directory", usage);
  if (a.compare && a.dirs.size() < 2) tool_usage_fail("--compare needs two season directories or more", usage);
  if (!a.compare && (!a.csv.empty())) tool_usage_fail("--csv goes with --compare", usage);
  if (a.compare && !a.name.empty()) tool_usage_fail("--name goes with a season's page, not --compare", usage);
  return a;
}

void write(const std::string& path, const std::string& text) {
  output_file out(path);
  write_output_text(out, text);
  out.commit();
}

void need_dir(const std::string& d) {
  struct stat st;
  if (stat(d.c_str(), &st) != 0) tool_fail("read", d, errno_text());
  if (!S_ISDIR(st.st_mode)) tool_fail("read", d, "not a directory");
}

}  // namespace

int main(int argc, char** argv) {
  tool_start("seasonreport");
  const args a = parse(argc, argv);
  // Every named path must exist and be a directory before any page is built.
  for (const std::string& d : a.dirs) need_dir(d);
  if (!a.compare) {
    write(a.out.empty() ? a.dirs[0] + "/report.html" : a.out, seasonreport::season_page(a.dirs[0], a.name));
    return tool_finish();
  }
  for (std::size_t k = 1; k < a.dirs.size(); ++k) {
    // Each later season is checked against the first, the reference. The first difference found
    // goes to tool_fail naming that directory.
    const std::string why = seasonreport::incomparable(a.dirs[0], a.dirs[k]);
    if (!why.empty()) tool_fail("compare", a.dirs[k], why);
  }
  const std::string out = a.out.empty() ? "compare.html" : a.out;
  // The default CSV sits beside the page. With -o out/cmp.html it is out/compare.csv; with the
  // default compare.html it is plain compare.csv.
  const std::string csv = a.csv.empty() ? (dir_of(out).empty() ? "" : dir_of(out) + "/") + "compare.csv" : a.csv;
  // Only the CSV's base name is passed, since the page names the table file and not its path.
  const seasonreport::comparison c = seasonreport::compare_seasons({a.dirs, a.boot, a.seed, base_of(csv)});
  write(csv, c.csv);
  write(out, c.html);
  return tool_finish();
}
