// compare.cpp: two or more systems' seasons over the same days against the same analysis:
// each score's values, the difference from the reference with its paired-bootstrap interval,
// and the scorecard.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "csv.hpp"
#include "html.hpp"
#include "paths.hpp"
#include "pool.hpp"
#include "report.hpp"
#include "season.hpp"
#include "toolkit.hpp"

namespace seasonreport {

namespace {

// The size of one day's record in ST4.dat; incomparable divides a byte offset by it to name the
// day on which two Observation files part.
constexpr std::int64_t record_bytes = 8 + 4 * 502LL * 543LL;  // a day of ST4.dat

// Trailing slashes are stripped first, so "dir/" and "dir" give one name; when base_of yields
// nothing or ".", the directory text itself is the name.
std::string name_of(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const std::string b = base_of(d);
  return b.empty() || b == "." ? d : b;
}

// The first byte where two files differ: -1 when they are the same, else the offset; `why`
// set when one cannot be read.
std::int64_t first_difference(const std::string& a, const std::string& b, std::string& why) {
  // Both files are opened before either is read; on a failed open, the one that did open is
  // closed, and -2 tells the caller to read `why`.
  const int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
  if (fa < 0 || fb < 0) {
    why = (fa < 0 ? a : b) + ": " + errno_text();
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return -2;
  }
  // Each file is read 1 MiB at a time, and only the bytes that both reads returned are compared.
  std::vector<char> x(1 << 20), y(1 << 20);
  std::int64_t at = 0, out = -1;
  while (true) {
    const ssize_t na = read(fa, x.data(), x.size()), nb = read(fb, y.data(), y.size());
    if (na < 0 || nb < 0) {
      why = (na < 0 ? a : b) + ": " + errno_text();
      out = -2;
      break;
    }
    const std::size_t n = std::size_t(std::min(na, nb));
    const auto m = std::mismatch(x.begin(), x.begin() + std::ptrdiff_t(n), y.begin());
    if (m.first != x.begin() + std::ptrdiff_t(n)) {
      out = at + (m.first - x.begin());
      break;
    }
    at += std::int64_t(n);
    // Example: equal files of 10 and 12 bytes give na = 10 and nb = 12 on the first read; no byte
    // differs, at becomes 10, and 10 is returned as the offset where the shorter file ends.
    if (na != nb) {  // one ends first (reads of regular files fill the buffer until the end)
      out = at;
      break;
    }
    // Both reads returned 0 at the same offset: the files are equal, and out stays -1.
    if (na == 0) break;
  }
  close(fa);
  close(fb);
  return out;
}

// Maps a verdict to the marker written after a cell's number, the markers the page's legend
// explains: a positive sign means the system, a negative sign the reference, magnitude 2 means
// sure, and 0 gets no marker.
const char* mark(int verdict) {
  switch (verdict) {
    case 2: return " \u25B2";
    case 1: return " \u25B3";
    case -1: return " \u25BD";
    case -2: return " \u25BC";
    default: return "";
  }
}

// Maps a verdict to a cell class of the page style: b2 and b1 are the system's colours, a1 and a2
// the reference's, and n0 is neither.
std::string cell_class(int verdict) {
  switch (verdict) {
    case 2: return "b2";
    case 1: return "b1";
    case -1: return "a1";
    case -2: return "a2";
    default: return "n0";
  }
}

std::string interval_text(const difference& d) {
  std::string s = "[";
  s += shown(d.low);
  s += ", ";
  s += shown(d.high);
  s += ']';
  return s;
}

// FSS differences get their width in the column name, so each width of the fss score has its own
// scorecard column.
std::string column_of(const difference& d) {
  std::string c = d.score->name;
  if (d.k.f == family::fss) c += " w" + d.k.width;
  return c;
}

// Builds one system's scorecard against the reference from the differences of all systems. `at`
// maps a (row label, column) pair to the difference shown in that cell; a later difference for the
// same pair replaces an earlier one.
std::string scorecard(const std::vector<difference>& ds, int system, const std::string& ref,
                      const std::string& sys) {
  // Columns in the order met (families in order, scores in their order), rows by threshold.
  std::vector<std::string> cols;
  std::vector<std::pair<double, std::string>> rows;
  std::map<std::pair<std::string, std::string>, const difference*> at;
  for (const difference& d : ds) {
    // Only this system's differences count, and only scores that have a better direction; of the
    // FSS family, only the score named fss is kept.
    if (d.system != system || d.score->dir == better::none) continue;
    if (d.k.f == family::fss && std::string(d.score->name) != "fss") continue;
    const std::string c = column_of(d);
    if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    const std::string r = d.k.threshold.empty() ? "all amounts" : d.k.threshold;
    if (std::find_if(rows.begin(), rows.end(), [&](const auto& x) { return x.second == r; }) == rows.end())
      rows.emplace_back(d.k.threshold.empty() ? 1e300 : number(d.k.threshold), r);
    at[{r, c}] = &d;
  }
  std::sort(rows.begin(), rows.end());
  std::string h = "<table class=\"scorecard\" data-system=\"" + esc(sys) + "\"><thead><tr><th>threshold (mm)</th>";
  for (const std::string& c : cols) h += "<th>" + esc(c) + "</th>";
  h += "</tr></thead><tbody>\n";
  for (const auto& [v, r] : rows) {
    h += "<tr><th>" + esc(r == "all amounts" ? r : "\u2265 " + r) + "</th>";
    for (const std::string& c : cols) {
      const auto it = at.find({r, c});
      // A threshold with no difference for this column still gets an empty neutral cell, which
      // keeps the table rectangular.
      if (it == at.end()) {
        h += "<td class=\"n0\"></td>";
        continue;
      }
      const difference& d = *it->second;
      // The cell shows the difference to three significant digits with its marker. The title
      // carries the four-digit value and the interval, and the data attributes keep the verdict,
      // column and threshold.
      h += "<td class=\"" + cell_class(d.verdict) + "\" data-verdict=\"" + std::to_string(d.verdict) +
           "\" data-score=\"" + esc(c) + "\" data-threshold=\"" + esc(d.k.threshold) + "\" title=\"" +
           esc(sys + " - " + ref + " = " + shown(d.diff) + ", 95 % interval " + interval_text(d)) + "\">" +
           esc(shown(d.diff, 3)) + mark(d.verdict) + "</td>";
    }
    h += "</tr>\n";
  }
  h += "</tbody></table>\n";
  return h;
}

}  // namespace

// Returns why two season directories cannot be compared, or "" when they can. The checks run in
// this order: dates known in one but not the other, the first day whose dates differ, the count of
// dates, and last the ST4.dat files byte by byte. Example: a first difference at byte 2 *
// record_bytes + 10 is reported as day 3.
std::string incomparable(const std::string& a, const std::string& b) {
  const season_info sa = read_season(a), sb = read_season(b);
  if (sa.dates.empty() != sb.dates.empty())
    return "the dates of " + (sa.dates.empty() ? a : b) + " are not known, those of " +
           (sa.dates.empty() ? b : a) + " are";
  // Comparing the common days before the counts names the first differing date, even when one
  // season is longer.
  for (std::size_t d = 0; d < std::min(sa.dates.size(), sb.dates.size()); ++d)
    if (sa.dates[d] != sb.dates[d])
      return "day " + std::to_string(d + 1) + " is " + sb.dates[d] + " in " + b + " but " + sa.dates[d] +
             " in " + a;
  if (sa.dates.size() != sb.dates.size())
    return b + " has " + std::to_string(sb.dates.size()) + " dates, " + a + " " + std::to_string(sa.dates.size());
  std::string why;
  const std::int64_t at = first_difference(a + "/ST4.dat", b + "/ST4.dat", why);
  if (at == -2) return "cannot compare the Observation files: " + why;
  if (at >= 0)
    return "the Observation files differ: " + b + "/ST4.dat and " + a + "/ST4.dat from byte " +
           std::to_string(at) + " (day " + std::to_string(at / record_bytes + 1) + ")";
  return "";
}

comparison compare_seasons(const compare_options& o) {
  // The first directory is the reference: systems[0] and names[0] are what every other system is
  // measured against.
  std::vector<std::map<key, day_sums>> systems;
  std::vector<std::string> names, notes;
  std::set<std::string> seen;
  for (const std::string& d : o.dirs) {
    std::vector<std::string> n;
    // The names read_sums returns in n are listed on the page as not compared, each prefixed with
    // its directory.
    systems.push_back(read_sums(d + "/scores", n));
    for (const std::string& x : n) notes.push_back(d + "/scores/" + x);
    std::string name = name_of(d);
    // Two directories with the same name are told apart by a count: a second "run" becomes "run
    // (2)", and a third becomes "run (3)".
    for (int k = 2; seen.count(name); ++k) name = name_of(d) + " (" + std::to_string(k) + ")";
    seen.insert(name);
    names.push_back(name);
  }
  // Each difference's system field indexes names; the scorecards are built for the indices from 1
  // upward.
  const std::vector<difference> ds = compare_systems(systems, o.replicates, o.seed);
  comparison out;
  out.csv = "score,threshold,width,reference,system,value_reference,value_system,difference,"
            "difference_low,difference_high,replicates_undefined,better,sure\n";
  for (const difference& d : ds) {
    // A positive verdict names the system as better, a negative one the reference, and 0 neither;
    // magnitude 2 is written as sure.
    const std::string better_name = d.verdict > 0 ? names[d.system] : d.verdict < 0 ? names[0] : "";
    out.csv += std::string(d.score->name) + "," + d.k.threshold + "," + d.k.width + "," + names[0] + "," +
               names[d.system] + "," + scorekit::number(d.ref) + "," + scorekit::number(d.value) + "," +
               scorekit::number(d.diff) + "," + scorekit::number(d.low) + "," + scorekit::number(d.high) + "," +
               std::to_string(d.na) + "," + better_name + "," + (std::abs(d.verdict) == 2 ? "yes" : "no") + "\n";
  }

  // The page body is built first, without its head, so that the nonce can be taken from the
  // finished content.
  std::string h;
  h += "<header><h1>Comparison of systems</h1><nav><a href=\"#systems\">systems</a><a href=\"#scorecard\">"
       "scorecard</a><a href=\"#differences\">differences</a></nav></header>\n";
  h += "<section id=\"systems\"><h2>Systems</h2>\n<table><thead><tr><th class=\"t\">system</th><th class=\"t\">"
       "season directory</th><th class=\"t\">dates</th></tr></thead><tbody>\n";
  for (std::size_t s = 0; s < o.dirs.size(); ++s) {
    // The dates shown are read again from each season directory; a season without dates shows "not
    // recorded".
    const season_info si = read_season(o.dirs[s]);
    h += "<tr><td class=\"t\">" + esc(names[s]) + (s == 0 ? " (reference)" : "") + "</td><td class=\"t\"><code>" +
         esc(o.dirs[s]) + "</code></td><td class=\"t\">" +
         esc(si.dates.empty() ? std::string("not recorded")
                              : si.dates.front() + " to " + si.dates.back() + " (" + std::to_string(si.dates.size()) + " days)") +
         "</td></tr>\n";
  }
  h += "</tbody></table>\n<p>Every system is compared with the reference, " + esc(names[0]) +
       ", over the same days and the same analysis. Each difference is the system's season score minus "
       "the reference's; its 95 % interval comes from " + std::to_string(o.replicates) +
       " bootstrap replicates of the days (seed " + std::to_string(o.seed) +
       "), each drawing the same days for every system.</p>\n";
  for (const std::string& n : notes) h += "<p class=\"missing\">Not compared: " + esc(n) + "</p>\n";
  h += "</section>\n<section id=\"scorecard\"><h2>Scorecard</h2>\n<p>Each cell: the difference (system - reference) "
       "and who is better by the score's direction (FBIAS and spread / RMSE: nearer 1). "
       "<span class=\"b2\">\u25B2</span> the system, its interval excluding no difference; \u25B3 the system; "
       "\u25BD the reference; \u25BC the reference, its interval excluding no difference.</p>\n"
       "<table><tbody><tr><td class=\"b2\">\u25B2 system surely better</td><td class=\"b1\">\u25B3 system better</td>"
       "<td class=\"a1\">\u25BD reference better</td><td class=\"a2\">\u25BC reference surely better</td>"
       "<td class=\"n0\">no difference or not defined</td></tr></tbody></table>\n";
  for (std::size_t s = 1; s < names.size(); ++s) {
    h += "<h3>" + esc(names[s]) + " against " + esc(names[0]) + "</h3>\n";
    h += scorecard(ds, int(s), names[0], names[s]);
  }
  h += "</section>\n<section id=\"differences\"><h2>Differences</h2>\n<p>Also written as " + esc(o.csv_name) + ".</p>\n"
       "<table class=\"sortable\" id=\"difftable\"><thead><tr><th class=\"t\">system</th><th class=\"t\">score</th>"
       "<th class=\"t\">threshold (mm)</th><th>width (points)</th><th>reference</th><th>system</th>"
       "<th>difference</th><th>95 % interval</th><th class=\"t\">better</th></tr></thead><tbody>\n";
  for (const difference& d : ds) {
    // A score's unit is added to its label only when the unit text is not empty.
    const std::string unit = *d.score->unit ? std::string(" (") + d.score->unit + ")" : "";
    h += "<tr><td class=\"t\">" + esc(names[d.system]) + "</td><td class=\"t\">" + esc(d.score->label + unit) +
         "</td><td class=\"t\">" + esc(d.k.threshold.empty() ? "all amounts" : "\u2265 " + d.k.threshold) +
         "</td><td>" + esc(d.k.width) + "</td>" + num_cell("value_reference", scorekit::number(d.ref)) +
         num_cell("value_system", scorekit::number(d.value)) + num_cell("difference", scorekit::number(d.diff)) +
         "<td class=\"iv\">" + esc(interval_text(d)) + "</td><td class=\"t\">" +
         esc(d.verdict > 0 ? names[d.system] : d.verdict < 0 ? names[0] : "") +
         (std::abs(d.verdict) == 2 ? " (interval excludes 0)" : "") + "</td></tr>\n";
  }
  h += "</tbody></table>\n</section>\n";
  // The same seasons give the same page, byte for byte: its nonce comes from its content.
  const std::string title = "Comparison of " + std::to_string(names.size()) + " systems";
  // Hashing the title together with the body ties the nonce to everything written. page_tail gets
  // the same nonce, so the policy in page_head admits the script.
  const std::string nonce = content_nonce(title + '\n' + h);
  out.html = page_head(title, nonce) + h + page_tail(nonce);
  return out;
}

}  // namespace seasonreport
