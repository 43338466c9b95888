// season.cpp: season.json, or what the file names tell.
#include "season.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "tables.hpp"

namespace seasonreport {

namespace {

// Builds a season_info for an output directory. read_season tries season.json first, through
// read_text and parse_json. Only when that file is missing, unreadable, malformed or not an object
// does it record why in note and fall back to from_files. The fallback takes the dates from the
// DATE.rec names under days/obs, counts each fixed member's files under days/<member>, and adds
// prob.dat's modification time as a run entry. member_of and text_pairs turn JSON objects into
// name/text pairs, keeping only scalar values.
const char* const member_names[] = {"cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"};

// Checks only the shape DDDD-DD-DD with digits and no calendar ranges, so "2024-13-99" passes.
bool is_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (int k : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

// The dates of the files DATE.rec in a directory, sorted.
std::vector<std::string> dated_files(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() == 14 && n.substr(10) == ".rec" && is_date(n.substr(0, 10)))
      out.push_back(n.substr(0, 10));
    // The test runs after the push, so at most 10001 names are kept however large the directory
    // is.
    if (out.size() > 10000) break;
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

pairs text_pairs(const json& o) {
  pairs out;
  for (const auto& [k, v] : o.members) {
    // Nested arrays and objects are dropped, while numbers and booleans keep the text json::text
    // gives them.
    if (v.is(json::kind::array) || v.is(json::kind::object)) continue;
    out.emplace_back(k, v.text());
  }
  return out;
}

member_info member_of(const json& m) {
  member_info i;
  i.name = m["name"].text();
  i.pattern = m["pattern"].text();
  i.kind = m["kind"].text();
  i.days = text_pairs(m["days"]);
  i.select = text_pairs(m["select"]);
  return i;
}

std::string utc(std::time_t t) {
  char buf[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void from_files(season_info& s) {
  s.dates = dated_files(s.dir + "/days/obs");
  for (const char* m : member_names) {
    member_info i;
    i.name = m;
    const std::vector<std::string> conv = dated_files(s.dir + "/days/" + m);
    // Dates without a file under the member's directory count as records. With 30 obs dates and 15
    // files in days/cn, cn shows "listing or GRIB" 15 and "record" 15. A negative difference adds
    // nothing.
    const int rest = int(s.dates.size()) - int(conv.size());
    if (!conv.empty()) i.days.emplace_back("listing or GRIB", std::to_string(conv.size()));
    if (rest > 0) i.days.emplace_back("record", std::to_string(rest));
    s.members.push_back(i);
  }
  s.analysis.name = "analysis";
  struct stat st;
  if (stat((s.dir + "/prob.dat").c_str(), &st) == 0)
    s.run.emplace_back("prob.dat written", utc(st.st_mtime));
}

}  // namespace

season_info read_season(const std::string& dir) {
  season_info s;
  s.dir = dir;
  std::string text, why;
  json j;
  // Each failing stage leaves its own message in note and falls through to from_files. Only a
  // parsed object returns early, with from_json set.
  if (!read_text(dir + "/season.json", text, why)) {
    s.note = "season.json: " + why;
  } else if (!parse_json(text, j, why)) {
    s.note = "season.json: " + why;
  } else if (!j.is(json::kind::object)) {
    s.note = "season.json: not an object";
  } else {
    s.from_json = true;
    // Absent keys yield operator[]'s static empty value, so missing dates or members leave empty
    // vectors rather than failing.
    for (const json& d : j["dates"].items) s.dates.push_back(d.text());
    for (const json& m : j["members"].items) s.members.push_back(member_of(m));
    s.analysis = member_of(j["analysis"]);
    s.analysis.name = "analysis";
    s.config = j["config"].text();
    s.output = j["output"].text();
    s.programs = text_pairs(j["programs"]);
    s.run = text_pairs(j["run"]);
    return s;
  }
  from_files(s);
  return s;
}

}  // namespace seasonreport
