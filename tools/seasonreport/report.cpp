// report.cpp: the season's page: the season, its maps, the probabilistic and ensemble scores
// with their intervals and charts, and the per-day series of the main scores.
#include "report.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "html.hpp"
#include "plot.hpp"
#include "season.hpp"

namespace seasonreport {

namespace {

// Maps are embedded up to this many bytes in all; the rest are named, not shown, so that a
// season with many maps still gives a page a browser opens at once.
constexpr std::size_t map_budget = 3500000;

// One colour per threshold, as the scoring tools' charts draw them.
constexpr const draw::colour (&palette)[8] = draw::series_colours;

// stat follows symlinks; directories and missing paths give false.
bool is_file(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Example: "2.54" becomes "≥ 2.54 mm".
std::string mm(const std::string& thr) { return "\u2265 " + thr + " mm"; }

// A data URI keeps the image inside the page, so the page is a single file.
std::string png_uri(const std::string& bytes) { return "data:image/png;base64," + base64(bytes); }

// rfind at position 0 tests only whether the bytes begin with the PNG signature.
bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// A chart the scoring tools drew: their SVG inline, else their PNG embedded, else a line
// saying it was not computed.
std::string tool_chart(const std::string& scores, const std::string& stem, const std::string& caption) {
  std::string doc, why;
  const std::string svg = scores + "/" + stem + ".svg", png = scores + "/" + stem + ".png";
  std::string skipped;
  // An SVG that can be read and inlined wins. The id prefix "c-<stem>-" differs for each chart on
  // the page.
  if (is_file(svg) && read_text(svg, doc, why)) {
    std::string inl;
    if (inline_svg(doc, "c-" + stem + "-", inl, why))
      return "<figure class=\"chart\" id=\"c-" + stem + "\">" + inl + "<figcaption>" + esc(caption) +
             "</figcaption></figure>\n";
    // The reason the SVG was dropped is kept and appended to the PNG caption or to the missing
    // line.
    skipped = " (" + stem + ".svg not shown: " + why + ")";
  }
  // A file with a .png name is embedded only if its bytes carry the PNG signature.
  if (is_file(png) && read_text(png, doc, why) && is_png(doc))
    return "<figure class=\"chart\" id=\"c-" + stem + "\"><img alt=\"" + esc(caption) + "\" src=\"" +
           png_uri(doc) + "\"><figcaption>" + esc(caption + skipped) + "</figcaption></figure>\n";
  return "<p class=\"missing\">" + esc(caption) + ": not computed (no " + esc(stem) +
         ".svg or .png in scores/)" + esc(skipped) + "</p>\n";
}

// Text cells are shown as written; the others go through num_cell.
struct column {
  std::string name, head;
  bool interval = false;  // followed by name_low, name_high when the table has them
  bool text = false;
};

// Rows of a CSV table chosen by `keep`, as an HTML table of the given columns (those the
// table lacks are left out). Each row carries its key fields in data-key.
template <class Keep>
std::string csv_table(const table& t, const std::string& file, Keep keep,
                      const std::vector<column>& cols, const std::vector<std::string>& keys) {
  // Columns the table lacks are dropped for the header and the rows alike.
  std::vector<column> use;
  for (const column& c : cols)
    if (t.col(c.name) >= 0) use.push_back(c);
  std::string h = "<table class=\"sortable\" data-csv=\"" + esc(file) + "\" data-keys=\"";
  for (std::size_t k = 0; k < keys.size(); ++k) h += (k ? "," : "") + esc(keys[k]);
  h += "\"><thead><tr>";
  for (const column& c : use) {
    h += "<th" + std::string(c.text ? " class=\"t\"" : "") + ">" + esc(c.head) + "</th>";
    // The interval header uses the same test as the row cells, so header and body keep the same
    // column count.
    if (c.interval && t.col(c.name + "_low") >= 0 && t.col(c.name + "_high") >= 0)
      h += "<th>95 % interval</th>";
  }
  h += "</tr></thead><tbody>\n";
  int shown_rows = 0;
  for (const auto& row : t.rows) {
    if (!keep(row)) continue;
    ++shown_rows;
    h += "<tr data-key=\"";
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const int c = t.col(keys[k]);
      // A key column the table lacks yields an empty field, which keeps the comma positions fixed.
      h += (k ? "," : "") + esc(c >= 0 ? row[c] : "");
    }
    h += "\">";
    for (const column& c : use) {
      // This lookup always succeeds, because `use` kept only columns the table has.
      const std::string& f = row[t.col(c.name)];
      // A threshold is shown with its ≥ and mm, while data-v keeps the raw field for sorting.
      if (c.text) h += "<td class=\"t\" data-col=\"" + esc(c.name) + "\" data-v=\"" + esc(f) + "\">" +
                       esc(c.name == "threshold" ? mm(f) : f) + "</td>";
      else h += num_cell(c.name, f);
      const int lo = t.col(c.name + "_low"), hi = t.col(c.name + "_high");
      if (c.interval && lo >= 0 && hi >= 0) {
        // "NA" is shown as is; other bounds are parsed and reformatted by shown.
        h += "<td class=\"iv\"><span data-col=\"" + esc(c.name) + "_low\" data-v=\"" + esc(row[lo]) +
             "\">" + esc(row[lo] == "NA" ? "NA" : shown(number(row[lo]))) + "</span> to <span data-col=\"" +
             esc(c.name) + "_high\" data-v=\"" + esc(row[hi]) + "\">" +
             esc(row[hi] == "NA" ? "NA" : shown(number(row[hi]))) + "</span></td>";
      }
    }
    h += "</tr>\n";
  }
  h += "</tbody></table>\n";
  if (shown_rows == 0) return "<p class=\"missing\">" + esc(file) + " has no all-days rows</p>\n";
  return h;
}

// Without a day column, no row counts as all-days.
bool all_days(const table& t, const std::vector<std::string>& row) {
  const int d = t.col("day");
  return d >= 0 && row[d] == "all";
}

// Reads scores/NAME; on failure a line saying so goes into `h` and false is returned.
bool scores_table(const std::string& dir, const std::string& name, table& t, std::string& h) {
  std::string why;
  const std::string path = dir + "/scores/" + name;
  if (!is_file(path)) {
    h += "<p class=\"missing\">Not computed: scores/" + esc(name) + " is absent.</p>\n";
    return false;
  }
  if (!read_csv(path, t, why)) {
    h += "<p class=\"missing\">scores/" + esc(name) + " cannot be read: " + esc(why) + "</p>\n";
    return false;
  }
  return true;
}

// ---- the season ----

std::string kinds_text(const pairs& days) {
  std::string s;
  // Example output: "grib 20, netcdf 10".
  for (const auto& [k, n] : days) s += (s.empty() ? "" : ", ") + k + " " + n;
  return s;
}

std::string season_section(const season_info& s) {
  std::string h = "<section id=\"season\"><h2>The season</h2>\n";
  if (!s.from_json)
    h += "<p class=\"note\">The run left no season description (" + esc(s.note) +
         "); what follows is read from the names of its files.</p>\n";
  h += "<table class=\"facts\"><tbody>\n";
  // An empty value shows "not recorded" rather than an empty cell.
  auto fact = [&](const std::string& k, const std::string& v) {
    h += "<tr><th class=\"t\">" + esc(k) + "</th><td class=\"t\">" +
         (v.empty() ? std::string("<span class=\"missing\">not recorded</span>") : esc(v)) + "</td></tr>\n";
  };
  fact("output directory", s.dir);
  // The first and last dates as listed, plus their count.
  if (!s.dates.empty())
    fact("dates", s.dates.front() + " to " + s.dates.back() + " (" + std::to_string(s.dates.size()) + " days)");
  else
    fact("dates", "");
  fact("season file", s.config);
  fact("analysis", s.analysis.pattern);
  // The line appears only if the kind or the per-kind days were recorded.
  if (!s.analysis.kind.empty() || !s.analysis.days.empty())
    fact("analysis input", s.analysis.kind + (s.analysis.days.empty() ? "" : " (" + kinds_text(s.analysis.days) + ")"));
  for (const auto& [k, v] : s.run) fact("run: " + k, v);
  h += "</tbody></table>\n";
  h += "<h3>Members</h3>\n<table class=\"sortable members\"><thead><tr><th class=\"t\">member</th>"
       "<th class=\"t\">kind</th><th class=\"t\">days by input kind</th><th class=\"t\">input pattern</th>"
       "<th class=\"t\">GRIB selection</th></tr></thead><tbody>\n";
  for (const member_info& m : s.members) {
    std::string sel;
    for (const auto& [k, v] : m.select) sel += (sel.empty() ? "" : ", ") + k + "=" + v;
    h += "<tr><td class=\"t\">" + esc(m.name) + "</td><td class=\"t\">" + esc(m.kind) + "</td><td class=\"t\">" +
         esc(kinds_text(m.days)) + "</td><td class=\"t\">" +
         (m.pattern.empty() ? std::string() : "<code>" + esc(m.pattern) + "</code>") + "</td><td class=\"t\">" +
         esc(sel) + "</td></tr>\n";
  }
  h += "</tbody></table>\n";
  if (!s.programs.empty()) {
    h += "<h3>Programs</h3>\n<table><thead><tr><th class=\"t\">program</th><th class=\"t\">version</th></tr></thead><tbody>\n";
    for (const auto& [k, v] : s.programs)
      h += "<tr><td class=\"t\">" + esc(k) + "</td><td class=\"t\">" + esc(v) + "</td></tr>\n";
    h += "</tbody></table>\n";
  }
  return h + "</section>\n";
}

// ---- maps ----

struct map_file {
  std::string name;
  int day = 0, threshold = 0;  // threshold 0: the analysis
};

// The workflow's map names: prob_rNNN.png (record (day - 1) x 8 + threshold) and ST4_rNNN.png
// (record = day); other PNGs are shown under day 0.
std::vector<map_file> map_files(const std::string& dir) {
  std::vector<map_file> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    // A name must be longer than ".png" itself and end with it.
    if (n.size() < 5 || n.substr(n.size() - 4) != ".png") continue;
    map_file m{n};
    int r = 0;
    char tail = 0;
    if (std::sscanf(n.c_str(), "prob_r%d.pn%c", &r, &tail) == 2 && r >= 1 && r <= 240) {
      m.day = (r - 1) / 8 + 1;
      m.threshold = (r - 1) % 8 + 1;
    } else if (std::sscanf(n.c_str(), "ST4_r%d.pn%c", &r, &tail) == 2 && r >= 1 && r <= 30) {
      m.day = r;
    }
    out.push_back(m);
    // Reading stops once more than 2000 files are listed, which bounds both the work and the page
    // size.
    if (out.size() > 2000) break;
  }
  closedir(d);
  // readdir order is not relied on. After sorting, day 0 comes first, and each day's analysis
  // (threshold 0) precedes its probabilities.
  std::sort(out.begin(), out.end(), [](const map_file& a, const map_file& b) {
    return std::tie(a.day, a.threshold, a.name) < std::tie(b.day, b.threshold, b.name);
  });
  return out;
}

// Indexed by threshold − 1, in the same order as the record numbering.
const char* const threshold_mm[8] = {"0.254", "2.54", "6.35", "12.7", "19.05", "25.4", "38.1", "50.8"};

std::string maps_section(const season_info& s) {
  std::string h = "<section id=\"maps\"><h2>Maps</h2>\n";
  const std::vector<map_file> maps = map_files(s.dir + "/maps");
  if (maps.empty()) return h + "<p class=\"missing\">No maps were drawn (maps/ is empty or absent).</p>\n</section>\n";
  h += "<div class=\"maps\" data-switch=\"day\">\n";
  std::size_t used = 0;
  std::vector<std::string> left;
  int open_day = -1;
  for (const map_file& m : maps) {
    // One div per day is opened when the day changes; this relies on the sort grouping days
    // together.
    if (m.day != open_day) {
      if (open_day != -1) h += "</div>\n";
      std::string label = m.day ? "day " + std::to_string(m.day) : "other maps";
      // A date is added only when the day falls within the season's dates.
      if (m.day >= 1 && m.day <= int(s.dates.size())) label += " (" + s.dates[m.day - 1] + ")";
      h += "<div data-pick=\"" + esc(label) + "\"><h3>" + esc(label) + "</h3>\n";
      open_day = m.day;
    }
    std::string bytes, why;
    const std::string caption = m.threshold ? "probability of " + mm(threshold_mm[m.threshold - 1])
                                            : (m.day ? "analysis (mm)" : m.name);
    // Unreadable or non-PNG files get a line and take none of the byte budget.
    if (!read_text(s.dir + "/maps/" + m.name, bytes, why) || !is_png(bytes)) {
      h += "<p class=\"missing\">maps/" + esc(m.name) + ": not a PNG file" + (why.empty() ? "" : " (" + esc(why) + ")") + "</p>\n";
      continue;
    }
    // Maps are skipped one by one, not cut off after the first: with 3.4 MB used, a 200 KB map is
    // skipped but a later 50 KB map is still embedded.
    if (used + bytes.size() > map_budget) {
      left.push_back(m.name);
      continue;
    }
    used += bytes.size();
    h += "<figure class=\"map\"><img alt=\"" + esc(caption) + "\" src=\"" + png_uri(bytes) +
         "\"><figcaption>" + esc(caption) + " <span class=\"note\">maps/" + esc(m.name) + "</span></figcaption></figure>\n";
  }
  // Closes the last day's div.
  if (open_day != -1) h += "</div>\n";
  h += "</div>\n";
  if (!left.empty()) {
    h += "<p class=\"note\">Not embedded, to keep the page small:";
    for (const std::string& n : left) h += " maps/" + esc(n);
    h += "</p>\n";
  }
  return h + "</section>\n";
}

// ---- scores ----

std::string prob_section(const std::string& dir) {
  std::string h = "<section id=\"probabilistic\"><h2>Probabilistic scores</h2>\n";
  table t;
  if (scores_table(dir, "scores.csv", t, h)) {
    h += "<p>All days, each threshold: Brier score (BS) and its decomposition, skill against the "
         "sample climate, ROC area.</p>\n";
    // Only all-days rows are shown; the key fields are threshold and day.
    h += csv_table(t, "scores/scores.csv", [&](const auto& r) { return all_days(t, r); },
                   {{"threshold", "threshold (mm)", false, true},
                    {"n", "pairs"},
                    {"excluded", "excluded"},
                    {"events", "events"},
                    {"base_rate", "base rate"},
                    {"bs", "BS", true},
                    {"bss", "BSS", true},
                    {"rel", "REL"},
                    {"res", "RES"},
                    {"unc", "UNC"},
                    {"roc_area", "ROC area", true},
                    {"auc_exact", "exact ROC area"}},
                   {"threshold", "day"});
  }
  // The charts are tried even when scores.csv is missing.
  h += tool_chart(dir + "/scores", "reliability", "Reliability diagram, all days");
  h += tool_chart(dir + "/scores", "roc", "ROC curves, all days");
  return h + "</section>\n";
}

std::string ensemble_section(const std::string& dir) {
  std::string h = "<section id=\"ensemble\"><h2>Ensemble scores</h2>\n";
  const std::string sd = dir + "/scores";
  table t;
  h += "<h3>Contingency scores of the ensemble mean</h3>\n";
  if (scores_table(dir, "contingency.csv", t, h)) {
    const std::vector<column> cols = {{"forecast", "forecast", false, true},
                                      {"threshold", "threshold (mm)", false, true},
                                      {"n", "pairs"}, {"a", "hits"}, {"b", "false alarms"},
                                      {"c", "misses"}, {"d", "correct negatives"},
                                      {"pod", "POD", true}, {"far", "FAR", true}, {"sr", "SR", true},
                                      {"csi", "CSI", true}, {"fbias", "FBIAS", true},
                                      {"ets", "ETS", true}, {"hss", "HSS", true}};
    // Without a forecast column, both keep tests fail for every row, so each table becomes a
    // missing line.
    const int f = t.col("forecast");
    h += csv_table(t, "scores/contingency.csv",
                   [&](const auto& r) { return all_days(t, r) && f >= 0 && r[f] == "mean"; }, cols,
                   {"forecast", "threshold", "day"});
    // Every forecast other than the mean is treated as a member.
    h += "<details><summary>Each member</summary>\n" +
         csv_table(t, "scores/contingency.csv",
                   [&](const auto& r) { return all_days(t, r) && f >= 0 && r[f] != "mean"; }, cols,
                   {"forecast", "threshold", "day"}) +
         "</details>\n";
  }
  h += tool_chart(sd, "performance", "Performance diagram");
  h += "<h3>Fractions skill score</h3>\n";
  if (scores_table(dir, "fss.csv", t, h)) {
    const int f = t.col("forecast");
    // Only rows of the ensemble forecast are shown.
    h += csv_table(t, "scores/fss.csv", [&](const auto& r) { return all_days(t, r) && f >= 0 && r[f] == "ens"; },
                   {{"forecast", "forecast", false, true},
                    {"threshold", "threshold (mm)", false, true},
                    {"width", "width (points)"},
                    {"centres", "centres"},
                    {"fbs", "FBS"},
                    {"fss", "FSS", true},
                    {"f0", "observed fraction"},
                    {"fss_useful", "useful FSS"}},
                   {"forecast", "threshold", "width", "day"});
  }
  h += tool_chart(sd, "fss", "FSS against neighbourhood width");
  h += "<h3>Rank histogram</h3>\n";
  if (scores_table(dir, "rank.csv", t, h))
    h += csv_table(t, "scores/rank.csv", [&](const auto& r) { return all_days(t, r); },
                   {{"rank", "rank"}, {"count", "count"}, {"all_zero", "all zero"}}, {"rank", "day"});
  h += tool_chart(sd, "rank", "Rank histogram, all days");
  h += "<h3>CRPS and spread</h3>\n";
  if (scores_table(dir, "crps.csv", t, h))
    h += csv_table(t, "scores/crps.csv", [&](const auto& r) { return all_days(t, r); },
                   {{"n", "pairs"},
                    {"crps", "CRPS (mm)", true},
                    {"crps_fair", "fair CRPS (mm)", true},
                    {"mae_mean", "MAE of the mean (mm)", true},
                    {"rmse_mean", "RMSE of the mean (mm)", true},
                    {"spread", "spread (mm)", true},
                    {"spread_error_ratio", "spread / RMSE", true}},
                   {"day"});
  h += tool_chart(sd, "spread", "Spread and error");
  return h + "</section>\n";
}

// ---- per-day series ----

struct series {
  std::string label;
  std::vector<double> y;  // per day, NaN where absent
  draw::colour c;
};

double nice_step(double span) {
  // The step aims at about five intervals: raw is span/5, and p is its power of ten. Example: span
  // 0.37 gives raw 0.074 and p 0.01; 1, 2, 2.5 and 5 × p fall short, so the step is 0.1.
  const double raw = span / 5, p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

std::string series_chart(const std::string& id, const std::string& title, const std::string& ylabel,
                         int days, const std::vector<series>& lines, const std::string& caption) {
  // hi and lo start at 0, so the axis always includes zero; values from 0.2 to 0.4 still get lo 0.
  double hi = 0, lo = 0;
  bool any = false;
  for (const series& s : lines)
    for (double v : s.y)
      if (std::isfinite(v)) {
        hi = std::max(hi, v);
        lo = std::min(lo, v);
        any = true;
      }
  if (!any) return "<p class=\"missing\">" + esc(title) + ": no values</p>\n";
  // All-zero values would give an empty range, so the range becomes 0 to 1.
  if (hi <= lo) hi = lo + 1;
  const double step = nice_step(hi - lo);
  lo = std::floor(lo / step) * step;
  // Adds 5 % headroom before rounding up. Example: hi 0.37 with step 0.1 becomes 0.4.
  hi = std::ceil(hi * 1.05 / step) * step;
  // Decimals come from the step's power of ten, plus one for a 2.5 mantissa. Step 0.25 gives 2,
  // step 0.1 gives 1, and step 5 gives 0.
  const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)) + (step / std::pow(10.0, std::floor(std::log10(step))) == 2.5 ? 1 : 0));
  draw::canvas cv(720, 380, draw::white, id, draw::surface_kind::vector);
  draw::axis x{0.5, days + 0.5, false, {}, "day of the season"};
  // Every day gets a tick up to 15 days; beyond that, ticks fall on 1, 6, 11 and so on.
  for (int d = 1; d <= days; d += days > 15 ? 5 : 1) x.ticks.push_back({double(d), std::to_string(d)});
  // The plot area ends at x 530, leaving room for the legend drawn from x 545.
  draw::chart ch(cv, 70, 40, 460, 290, x, draw::axis{lo, hi, false, draw::even_ticks(lo, hi, step, decimals), ylabel});
  ch.axes();
  ch.title(title);
  std::vector<double> xs(static_cast<std::size_t>(days));
  for (int d = 0; d < days; ++d) xs[d] = d + 1;
  std::vector<draw::legend_item> items;
  for (const series& s : lines) {
    const draw::pen p{s.c, 2, {}};
    ch.line(xs, s.y, p);
    ch.markers(xs, s.y, 2.5, s.c);
    items.push_back({s.label, p, 2.5});
  }
  // The legend beside the area, so that it hides no day.
  for (std::size_t k = 0; k < items.size(); ++k) {
    // Legend rows sit 20 px apart, starting at y 50.
    const double y = 50 + 20 * double(k);
    cv.line({545, y}, {570, y}, items[k].line);
    cv.text({576, y}, items[k].text, draw::text_style{12, draw::halign::left, draw::valign::middle});
  }
  return figure_svg(cv.svg(), id, caption);
}

// Per-day values of one column for rows chosen by `keep`, per threshold.
template <class Keep>
std::map<std::string, std::vector<double>> per_day(const table& t, const std::string& col, int days, Keep keep) {
  // Rows are grouped by threshold text, or under "" if there is no threshold column. Each vector
  // is days long with NaN where no row exists; a repeated day overwrites.
  std::map<std::string, std::vector<double>> out;
  const int c = t.col(col), d = t.col("day"), th = t.col("threshold");
  if (c < 0 || d < 0) return out;
  for (const auto& row : t.rows) {
    if (!keep(row)) continue;
    const double day = number(row[d]);
    // A NaN day fails this test too, so rows that do not name a day are skipped.
    if (!(day >= 1 && day <= days)) continue;
    std::vector<double>& v = out[th >= 0 ? row[th] : ""];
    v.resize(std::size_t(days), NAN);
    v[std::size_t(day) - 1] = number(row[c]);
  }
  return out;
}

// Series are sorted by threshold value, and colours follow that rank modulo 8, so a ninth
// threshold reuses the first colour.
std::vector<series> by_threshold(const std::map<std::string, std::vector<double>>& m) {
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [k, v] : m) order.emplace_back(number(k), k);
  std::sort(order.begin(), order.end());
  std::vector<series> out;
  for (std::size_t k = 0; k < order.size(); ++k)
    out.push_back({mm(order[k].second), m.at(order[k].second), palette[k % 8]});
  return out;
}

// Uses the largest day in 1..366 found in the rows, else the fallback.
int days_of(const table& t, int fallback) {
  const int d = t.col("day");
  int n = 0;
  for (const auto& row : t.rows) {
    const double v = d >= 0 ? number(row[d]) : NAN;
    if (v >= 1 && v <= 366) n = std::max(n, int(v));
  }
  return n ? n : fallback;
}

std::string series_section(const season_info& s) {
  std::string h = "<section id=\"series\"><h2>Per-day series</h2>\n";
  // Falls back to the number of dates, or 30 if none were recorded.
  const int fallback = s.dates.empty() ? 30 : int(s.dates.size());
  table t;
  // scores_table's own failure lines go into `none` and are discarded; the section writes its own.
  std::string none;
  if (scores_table(s.dir, "scores.csv", t, none)) {
    const int days = days_of(t, fallback);
    const auto bs = by_threshold(per_day(t, "bs", days, [](const auto&) { return true; }));
    h += series_chart("s-bs", "Brier score per day", "BS", days, bs, "Brier score of each day, per threshold");
    // The same numbers as a table.
    h += "<details><summary>Brier score per day as a table</summary>\n<table class=\"sortable\" "
         "data-csv=\"scores/scores.csv\" data-series=\"bs\"><thead><tr><th>day</th><th class=\"t\">date</th>";
    for (const series& x : bs) h += "<th>BS " + esc(x.label) + "</th>";
    h += "</tr></thead><tbody>\n";
    for (int d = 1; d <= days; ++d) {
      h += "<tr><td data-v=\"" + std::to_string(d) + "\">" + std::to_string(d) + "</td><td class=\"t\">" +
           (d <= int(s.dates.size()) ? esc(s.dates[d - 1]) : std::string()) + "</td>";
      // per_day sized every series to `days`, so d − 1 is always in range.
      for (const series& x : bs) h += "<td>" + shown(x.y[d - 1]) + "</td>";
      h += "</tr>\n";
    }
    h += "</tbody></table></details>\n";
  } else {
    h += "<p class=\"missing\">Brier score per day: not computed (scores/scores.csv is absent).</p>\n";
  }
  if (scores_table(s.dir, "contingency.csv", t, none)) {
    const int f = t.col("forecast");
    const int days = days_of(t, fallback);
    h += series_chart("s-ets", "ETS of the ensemble mean per day", "ETS", days,
                      by_threshold(per_day(t, "ets", days, [&](const auto& r) { return f >= 0 && r[f] == "mean"; })),
                      "Equitable threat score of each day, per threshold");
  } else {
    h += "<p class=\"missing\">ETS per day: not computed (scores/contingency.csv is absent).</p>\n";
  }
  if (scores_table(s.dir, "crps.csv", t, none)) {
    const int days = days_of(t, fallback);
    std::vector<series> lines;
    // crps.csv rows fall under one group, taken as the map's first entry. Colours follow each
    // column's position, so they stay fixed even if a column is missing.
    const std::pair<const char*, const char*> cols[] = {{"crps", "CRPS"}, {"spread", "spread"}, {"rmse_mean", "RMSE of the mean"}};
    int k = 0;
    for (const auto& [col, label] : cols) {
      auto m = per_day(t, col, days, [](const auto&) { return true; });
      if (!m.empty()) lines.push_back({label, m.begin()->second, palette[k]});
      ++k;
    }
    h += series_chart("s-crps", "CRPS, spread and error per day", "mm", days, lines,
                      "CRPS of the ensemble, its spread and the RMSE of its mean, each day (mm)");
  } else {
    h += "<p class=\"missing\">CRPS per day: not computed (scores/crps.csv is absent).</p>\n";
  }
  return h + "</section>\n";
}

}  // namespace

std::string season_page(const std::string& dir, const std::string& name) {
  const season_info s = read_season(dir);
  // The name, if given, titles the page; otherwise the directory does.
  const std::string title = "Season report: " + (name.empty() ? dir : name);
  std::string h = "<header><h1>" + esc(title) + "</h1><p class=\"note\">" + esc(dir) +
       "</p><nav><a href=\"#season\">season</a><a href=\"#maps\">maps</a><a href=\"#probabilistic\">"
       "probabilistic scores</a><a href=\"#ensemble\">ensemble scores</a><a href=\"#series\">per-day series</a></nav></header>\n";
  h += season_section(s);
  h += maps_section(s);
  h += prob_section(dir);
  h += ensemble_section(dir);
  h += series_section(s);
  h += "<footer class=\"note\"><p>Thresholds are 24-hour precipitation amounts in mm. Intervals are 95 % "
       "bootstrap intervals over days, as the scoring tools computed them.</p></footer>\n";
  // The same outputs give the same page, byte for byte: its nonce comes from its content.
  const std::string nonce = content_nonce(title + '\n' + h);
  return page_head(title, nonce) + h + page_tail(nonce);
}

}  // namespace seasonreport
