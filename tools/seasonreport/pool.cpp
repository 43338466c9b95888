// pool.cpp: the families' sums from the CSVs, their scores, and the paired bootstrap.
#include "pool.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "bootstrap.hpp"
#include "tables.hpp"

namespace seasonreport {

namespace {

// Each entry's name is also the CSV column that all_row reads; score_sums writes out[0..4] in this
// same order, so reordering the entries would mislabel scores.
constexpr score_def prob_scores[] = {
    {"bs", "Brier score", "", better::lower},
    {"bss", "Brier skill score", "", better::higher},
    {"rel", "reliability", "", better::lower},
    {"res", "resolution", "", better::higher},
    {"roc_area", "ROC area", "", better::higher},
};
// The order matches out[0..6] in score_sums: POD, FAR, SR, CSI, FBIAS, ETS, HSS.
constexpr score_def contingency_scores[] = {
    {"pod", "probability of detection", "", better::higher},
    {"far", "false alarm ratio", "", better::lower},
    {"sr", "success ratio", "", better::higher},
    {"csi", "critical success index", "", better::higher},
    {"fbias", "frequency bias", "", better::near_one},
    {"ets", "equitable threat score", "", better::higher},
    {"hss", "Heidke skill score", "", better::higher},
};
constexpr score_def fss_scores[] = {
    {"fbs", "fractions Brier score", "", better::lower},
    {"fss", "fractions skill score", "", better::higher},
};
// Spread has no direction, so goodness gives NaN for it and its verdict stays 0; the six entries
// match out[0..5] in score_sums.
constexpr score_def crps_scores[] = {
    {"crps", "CRPS", "mm", better::lower},
    {"crps_fair", "fair CRPS", "mm", better::lower},
    {"mae_mean", "MAE of the mean", "mm", better::lower},
    {"rmse_mean", "RMSE of the mean", "mm", better::lower},
    {"spread", "spread", "mm", better::none},
    {"spread_error_ratio", "spread / RMSE", "", better::near_one},
};

// A zero denominator gives NaN, not infinity; ratio(3, 0) and ratio(0, 0) are both NaN, and a NaN
// denominator also yields NaN.
double ratio(double a, double b) { return b != 0 ? a / b : NAN; }

// The day of a row: 1.. for a day, 0 for "all", -1 for anything else (or a day past 366).
int day_of(const std::string& f) {
  if (f == "all") return 0;
  int d = -1;
  // from_chars must consume the whole field: "3x" stops early, and " 3" fails at the space, so
  // both give -1.
  const auto r = std::from_chars(f.data(), f.data() + f.size(), d);
  // Zero, negative numbers and days past 366 are rejected here, so only 1..366 reach slot.
  if (r.ec != std::errc() || r.ptr != f.data() + f.size() || d < 1 || d > 366) return -1;
  return d;
}

// Adds the row's part to day d's sums, growing the days as needed.
double* slot(day_sums& ds, int nsums, int d) {
  // The first row of a key fixes its width; later calls pass their nsums but it is ignored, so the
  // reliability pass must reuse the value set here.
  if (ds.nsums == 0) ds.nsums = nsums;
  // Days are never shrunk. Growing zero-fills the new days, so a gap (days 3 and 4 when rows jump
  // from day 2 to day 5) holds zero sums. Example: nsums 4, day 5 resizes s to 20 and returns s +
  // 16.
  if (d > ds.days) {
    ds.days = d;
    ds.s.resize(std::size_t(d) * std::size_t(ds.nsums), 0.0);
  }
  return ds.s.data() + std::size_t(d - 1) * std::size_t(ds.nsums);
}

// Looks each name up once; at[k] is the column of the k-th name, and ok turns false if any lookup
// is negative, so callers test ok before calling num.
struct columns {
  std::vector<int> at;
  bool ok = true;
  columns(const table& t, std::initializer_list<const char*> names) {
    for (const char* n : names) {
      at.push_back(t.col(n));
      ok = ok && at.back() >= 0;
    }
  }
  double num(const std::vector<std::string>& row, int k) const { return number(row[at[k]]); }
};

// Fills `all` by score name from the all-days row, leaving NaN for any score column the CSV lacks;
// a second "all" row for the same key replaces the first.
void all_row(day_sums& ds, family f, const table& t, const std::vector<std::string>& row) {
  const auto defs = scores_of(f);
  ds.all.assign(defs.size(), NAN);
  for (std::size_t k = 0; k < defs.size(); ++k) {
    const int c = t.col(defs[k].name);
    if (c >= 0) ds.all[k] = number(row[c]);
  }
}

// A failure adds a note prefixed with the file name and leaves the family out of the sums.
bool load(const std::string& dir, const char* name, table& t, std::vector<std::string>& notes) {
  std::string why;
  if (!read_csv(dir + "/" + name, t, why)) {
    notes.push_back(std::string(name) + ": " + why);
    return false;
  }
  return true;
}

void read_prob(const std::string& dir, std::map<key, day_sums>& out, std::vector<std::string>& notes) {
  table t;
  if (!load(dir, "scores.csv", t, notes)) return;
  const columns c(t, {"threshold", "day", "n", "events", "bs"});
  if (!c.ok) return notes.push_back("scores.csv: a column of threshold, day, n, events, bs is missing");
  // The per-day reliability bins, when the table has them: threshold -> bins.
  table rt;
  // For each threshold, the highest bin number seen on any per-day row (at most 1000) gives k, and
  // the threshold's sums are 3 + 3k. Rows for all days and out-of-range bins do not count.
  std::map<std::string, int> nbins;
  std::string why;
  // reliability.csv is optional: if it is absent, no note is added, and REL, RES and ROC area fall
  // back to the all-days row.
  const bool rel = read_csv(dir + "/reliability.csv", rt, why);
  const columns rc(rt, {"threshold", "day", "bin", "n", "mean_forecast", "observed_frequency"});
  if (rel && rc.ok)
    for (const auto& row : rt.rows) {
      const double b = number(row[rc.at[2]]);
      if (day_of(row[rc.at[1]]) >= 1 && b >= 1 && b <= 1000)
        nbins[row[rc.at[0]]] = std::max(nbins[row[rc.at[0]]], int(b));
    }
  for (const auto& row : t.rows) {
    const int d = day_of(row[c.at[1]]);
    // The key is created even for rows with no valid day, so a threshold that has only an "all"
    // row still appears, with nsums 0.
    day_sums& ds = out[key{family::prob, row[c.at[0]], ""}];
    // A threshold without bins gets k = 0, so nsums is 3, and score_sums then returns NaN for REL,
    // RES and ROC area.
    const int k = nbins.count(row[c.at[0]]) ? nbins[row[c.at[0]]] : 0;
    if (d == 0) all_row(ds, family::prob, t, row);
    if (d < 1) continue;
    // The layout is s[0] pairs, s[1] events, s[2] sum of squared errors, then three sums per bin.
    double* s = slot(ds, 3 + 3 * k, d);
    const double n = c.num(row, 2);
    s[0] += n;
    s[1] += c.num(row, 3);
    // bs is a mean over n pairs, so n·bs recovers the day's sum of squared errors; pooling then
    // weights each day by its pairs.
    s[2] += c.num(row, 4) * n;
  }
  // This pass needs the first one finished, so that each threshold's key and nsums already exist.
  if (!(rel && rc.ok)) return;
  for (const auto& row : rt.rows) {
    const int d = day_of(row[rc.at[1]]);
    const double b = number(row[rc.at[2]]);
    const auto it = out.find(key{family::prob, row[rc.at[0]], ""});
    // Skips rows with no valid day, thresholds absent from scores.csv, a NaN or non-positive bin,
    // and bins past the threshold's nsums. Example: k 10 gives nsums 33, and bin 10 lands at
    // offset 30.
    if (d < 1 || it == out.end() || !(b >= 1) || it->second.nsums < 3 + 3 * int(b)) continue;
    // slot grows the days if reliability.csv names a day later than any day in scores.csv.
    double* s = slot(it->second, it->second.nsums, d) + 3 + 3 * (int(b) - 1);
    const double n = number(row[rc.at[3]]);
    if (!(n > 0)) continue;  // an empty bin has NA means
    s[0] += n;
    // Storing n·mean lets the pooled bin mean be Σ n·mean / Σ n.
    s[1] += n * number(row[rc.at[4]]);
    s[2] += n * number(row[rc.at[5]]);
  }
}

void read_contingency(const std::string& dir, std::map<key, day_sums>& out,
                      std::vector<std::string>& notes) {
  table t;
  if (!load(dir, "contingency.csv", t, notes)) return;
  const columns c(t, {"forecast", "threshold", "day", "a", "b", "c", "d"});
  if (!c.ok) return notes.push_back("contingency.csv: a column of forecast, threshold, day, a, b, c, d is missing");
  for (const auto& row : t.rows) {
    // Only the ensemble-mean rows are pooled; the members' rows are skipped.
    if (row[c.at[0]] != "mean") continue;
    const int d = day_of(row[c.at[2]]);
    day_sums& ds = out[key{family::contingency, row[c.at[1]], ""}];
    if (d == 0) all_row(ds, family::contingency, t, row);
    if (d < 1) continue;
    double* s = slot(ds, 4, d);
    // a, b, c and d are counts, so they add directly; they sit at columns 3..6 of the column list.
    for (int k = 0; k < 4; ++k) s[k] += c.num(row, 3 + k);
  }
}

void read_fss(const std::string& dir, std::map<key, day_sums>& out, std::vector<std::string>& notes) {
  table t;
  if (!load(dir, "fss.csv", t, notes)) return;
  const columns c(t, {"forecast", "threshold", "width", "day", "centres", "sff", "soo", "sfo", "f0"});
  if (!c.ok) return notes.push_back("fss.csv: a column of forecast, threshold, width, day, centres, sff, soo, sfo, f0 is missing");
  for (const auto& row : t.rows) {
    // Only rows of the ensemble forecast are pooled.
    if (row[c.at[0]] != "ens") continue;
    const int d = day_of(row[c.at[3]]);
    // Each threshold and width pair is its own key.
    day_sums& ds = out[key{family::fss, row[c.at[1]], row[c.at[2]]}];
    if (d == 0) all_row(ds, family::fss, t, row);
    if (d < 1) continue;
    double* s = slot(ds, 5, d);
    const double n = c.num(row, 4);
    s[0] += n;
    s[1] += c.num(row, 5);
    s[2] += c.num(row, 6);
    s[3] += c.num(row, 7);
    // f0 is a fraction of the centres, so it is stored weighted by them.
    s[4] += n * c.num(row, 8);
  }
}

void read_crps(const std::string& dir, std::map<key, day_sums>& out, std::vector<std::string>& notes) {
  table t;
  if (!load(dir, "crps.csv", t, notes)) return;
  const columns c(t, {"day", "n", "crps", "crps_fair", "mae_mean", "rmse_mean", "spread"});
  if (!c.ok) return notes.push_back("crps.csv: a column of day, n, crps, crps_fair, mae_mean, rmse_mean, spread is missing");
  for (const auto& row : t.rows) {
    const int d = day_of(row[c.at[0]]);
    // CRPS has one key, with empty threshold and width.
    day_sums& ds = out[key{family::crps, "", ""}];
    if (d == 0) all_row(ds, family::crps, t, row);
    if (d < 1) continue;
    double* s = slot(ds, 6, d);
    const double n = c.num(row, 1);
    // slot has already grown the days, so a skipped day stays at zero sums.
    if (!(n > 0)) continue;  // a day without pairs has NA means
    s[0] += n;
    s[1] += n * c.num(row, 2);
    s[2] += n * c.num(row, 3);
    s[3] += n * c.num(row, 4);
    // n·rmse² is the day's sum of squared errors, and the pooled RMSE is the root of its pooled
    // mean; spread is treated the same way.
    s[4] += n * c.num(row, 5) * c.num(row, 5);
    s[5] += n * c.num(row, 6) * c.num(row, 6);
  }
}

}  // namespace

bool key::operator<(const key& o) const {
  // Family comes first, so keys of one family stay together.
  if (f != o.f) return f < o.f;
  // Thresholds and widths in numeric order (they are written as numbers).
  const double t1 = number(threshold), t2 = number(o.threshold);
  // Two parsable thresholds compare by value: "2.54" sorts before "12.7", although text order
  // would reverse them. If only one parses, text order decides.
  if (t1 != t2 && !(std::isnan(t1) && std::isnan(t2))) {
    if (std::isnan(t1) || std::isnan(t2)) return threshold < o.threshold;
    return t1 < t2;
  }
  // Equal values written differently ("2.5" and "2.50") stay distinct keys, consistent with
  // operator== comparing the strings.
  if (threshold != o.threshold) return threshold < o.threshold;
  const double w1 = number(width), w2 = number(o.width);
  // Widths compare by value only when both parse; otherwise, including both empty, text order
  // decides.
  if (w1 != w2 && !std::isnan(w1) && !std::isnan(w2)) return w1 < w2;
  return width < o.width;
}

// Spans over the static tables above; a value outside the enum gives an empty span.
std::span<const score_def> scores_of(family f) {
  switch (f) {
    case family::prob: return prob_scores;
    case family::contingency: return contingency_scores;
    case family::fss: return fss_scores;
    case family::crps: return crps_scores;
  }
  return {};
}

const char* file_of(family f) {
  switch (f) {
    case family::prob: return "scores.csv";
    case family::contingency: return "contingency.csv";
    case family::fss: return "fss.csv";
    case family::crps: return "crps.csv";
  }
  return "";
}

// Each reader adds its own notes, so one failed CSV does not stop the others.
std::map<key, day_sums> read_sums(const std::string& dir, std::vector<std::string>& notes) {
  std::map<key, day_sums> out;
  read_prob(dir, out, notes);
  read_contingency(dir, out, notes);
  read_fss(dir, out, notes);
  read_crps(dir, out, notes);
  return out;
}

void score_sums(family f, const double* s, int nsums, double* out) {
  switch (f) {
    case family::prob: {
      const double n = s[0], ev = s[1];
      // Example: n 100 and events 20 give ō 0.2 and UNC 0.16; BS 0.12 then gives BSS 0.25. UNC 0
      // (no events, or all events) makes BSS NaN.
      const double bs = ratio(s[2], n), obar = ratio(ev, n), unc = obar * (1 - obar);
      out[0] = bs;
      out[1] = unc > 0 ? 1 - bs / unc : NAN;
      // The bin count comes back from nsums: 3 gives 0 bins, and 33 gives 10.
      const int k = (nsums - 3) / 3;
      if (k < 1 || !(n > 0)) {
        out[2] = out[3] = out[4] = NAN;
        return;
      }
      double rel = 0, res = 0;
      for (int b = 0; b < k; ++b) {
        const double* c = s + 3 + 3 * b;
        // Empty bins add nothing; their means were never stored.
        if (!(c[0] > 0)) continue;
        const double fb = c[1] / c[0], ob = c[2] / c[0];
        // REL = Σ n_k(f_k − o_k)² / n. Example: a bin of 10 with forecast 0.3 and observed 0.5
        // adds 0.4 before the division.
        rel += c[0] * (fb - ob) * (fb - ob);
        res += c[0] * (ob - obar) * (ob - obar);
      }
      out[2] = rel / n;
      out[3] = res / n;
      // ROC points at e = k/K down to 1/K: the events and non-events of the bins above e.
      const double non = n - ev;
      if (!(ev > 0) || !(non > 0)) {
        out[4] = NAN;
        return;
      }
      double area = 0, px = 0, py = 0, hits = 0, falses = 0;
      for (int b = k - 1; b >= 1; --b) {
        const double* c = s + 3 + 3 * b;
        hits += c[2];
        falses += c[0] - c[2];
        const double x = falses / non, y = hits / ev;
        // Trapezoid rule: the width x − px times the mean height (y + py) / 2.
        area += (x - px) * (y + py) / 2;
        px = x;
        py = y;
      }
      area += (1 - px) * (1 + py) / 2;
      out[4] = area;
      return;
    }
    case family::contingency: {
      // Example: a 20, b 10, c 5, d 65 give POD 0.8, FAR 0.333, CSI 0.571, FBIAS 1.2. Random hits
      // are 7.5, so ETS is 12.5 / 27.5 = 0.455, and HSS is 2500 / 4000 = 0.625.
      const double a = s[0], b = s[1], c = s[2], d = s[3], n = a + b + c + d;
      out[0] = ratio(a, a + c);
      out[1] = ratio(b, a + b);
      out[2] = ratio(a, a + b);
      out[3] = ratio(a, a + b + c);
      out[4] = ratio(a + b, a + c);
      // With no pairs the random hits are NaN, so ETS is NaN too.
      const double ar = n > 0 ? (a + b) * (a + c) / n : NAN;
      out[5] = ratio(a - ar, a + b + c - ar);
      out[6] = ratio(2 * (a * d - b * c), (a + c) * (c + d) + (a + b) * (b + d));
      return;
    }
    case family::fss: {
      const double n = s[0];
      // (f − o)² expands to sff − 2sfo + soo. Example: sff 4, soo 6, sfo 3 over 10 centres give
      // FBS 0.4, a reference of 1.0, and FSS 0.6.
      const double fbs = ratio(s[1] - 2 * s[3] + s[2], n), ref = ratio(s[1] + s[2], n);
      out[0] = fbs;
      out[1] = ref > 0 ? 1 - fbs / ref : NAN;
      return;
    }
    case family::crps: {
      const double n = s[0];
      out[0] = ratio(s[1], n);
      out[1] = ratio(s[2], n);
      out[2] = ratio(s[3], n);
      // Example: days of 10 pairs with RMSE 2 and 30 pairs with RMSE 4 give √(520/40) = 3.606, not
      // the pair-weighted mean 3.5.
      out[3] = n > 0 ? std::sqrt(s[4] / n) : NAN;
      out[4] = n > 0 ? std::sqrt(s[5] / n) : NAN;
      // This uses the pooled roots just computed, and is NaN when RMSE is 0.
      out[5] = ratio(out[4], out[3]);
      return;
    }
  }
}

namespace {

// pooled_scores into the caller's storage: `sums` (resized to d.nsums) and out[0 .. the family's
// score count), so that the replicates of a comparison allocate nothing.
void pool_into(family f, const day_sums& d, std::span<const double> w, std::vector<double>& sums,
               double* out) {
  // Zeroing `sums` and prefilling `out` with NaN on every call lets one buffer serve all
  // replicates; a key with nsums 0 keeps NaN.
  sums.assign(std::size_t(d.nsums), 0.0);
  std::fill(out, out + scores_of(f).size(), NAN);
  // w[day] weights the 1-based day day + 1; days past the end of w are left out. Example: w {2, 0,
  // 1} counts day 1 twice, drops day 2, and counts day 3 once.
  for (int day = 0; day < d.days && day < int(w.size()); ++day)
    for (int k = 0; k < d.nsums; ++k) sums[k] += w[day] * d.s[std::size_t(day) * d.nsums + k];
  if (d.nsums > 0) score_sums(f, sums.data(), d.nsums, out);
}

}  // namespace

std::vector<double> pooled_scores(family f, const day_sums& d, std::span<const double> w) {
  std::vector<double> sums, out(scores_of(f).size(), NAN);
  pool_into(f, d, w, sums, out.data());
  return out;
}

namespace {

// How good a value is by the score's direction, larger better; NaN for a score without one.
double goodness(better dir, double v) {
  switch (dir) {
    case better::higher: return v;
    case better::lower: return -v;
    case better::near_one: return -std::fabs(v - 1);
    case better::none: return NAN;
  }
  return NAN;
}

}  // namespace

std::vector<difference> compare_systems(const std::vector<std::map<key, day_sums>>& systems,
                                        int replicates, std::uint64_t seed) {
  std::vector<difference> out;
  // With no second system there is nothing to compare, so the result is empty.
  if (systems.size() < 2) return out;
  int days = 0;
  // The day count and w come from the reference alone, so days another system has past that count
  // get no weight.
  for (const auto& [k, d] : systems[0]) days = std::max(days, d.days);
  // One set of draws serves every key and system, so replicate r weights the same days in each
  // system and the differences are paired. The minimum of 1 keeps w non-empty.
  const scorekit::resample draws(std::max(days, 1), replicates, seed);
  std::vector<double> w(std::size_t(std::max(days, 1)));
  const std::vector<double> ones(w.size(), 1.0);
  std::vector<double> sums;  // one replicate's pooled sums, reused
  // Only keys in the reference are compared; keys that appear only in other systems are skipped.
  for (const auto& [k, ref] : systems[0]) {
    const auto defs = scores_of(k.f);
    const std::size_t ns = defs.size();
    // Each system's scores in every replicate: [system][replicate * ns + score].
    std::vector<std::vector<double>> rep(systems.size());
    std::vector<std::vector<double>> season(systems.size());
    std::vector<const day_sums*> who(systems.size(), nullptr);
    for (std::size_t s = 0; s < systems.size(); ++s) {
      const auto it = systems[s].find(k);
      // A missing key, or one with no per-day sums, leaves that system's pointer null, and its
      // values stay NaN.
      if (it == systems[s].end() || it->second.nsums == 0) continue;
      who[s] = &it->second;
    }
    for (std::size_t s = 0; s < systems.size(); ++s) {
      if (!who[s]) continue;
      season[s] = pooled_scores(k.f, *who[s], ones);
      // A score the days cannot give (no per-day bins) is the all-days row's.
      for (std::size_t j = 0; j < ns; ++j)
        if (std::isnan(season[s][j]) && j < who[s]->all.size()) season[s][j] = who[s]->all[j];
      // Layout: replicate r's scores occupy rep[s][r·ns .. r·ns + ns).
      rep[s].resize(std::size_t(replicates) * ns);
      for (int r = 0; r < replicates; ++r) {
        const auto t = draws.times(r);
        for (std::size_t d = 0; d < w.size(); ++d) w[d] = t[d];
        pool_into(k.f, *who[s], w, sums, rep[s].data() + std::size_t(r) * ns);
      }
    }
    std::vector<double> diffs(static_cast<std::size_t>(replicates)), good(diffs.size());
    for (std::size_t s = 1; s < systems.size(); ++s)
      for (std::size_t j = 0; j < ns; ++j) {
        // ref and value start as NaN, so a system missing the key gives a NaN diff.
        difference x{k, &defs[j], int(s), NAN, NAN, NAN, NAN, NAN};
        if (who[0]) x.ref = season[0][j];
        if (who[s]) x.value = season[s][j];
        x.diff = x.value - x.ref;
        // Replicates are compared only when both systems have the key and the same day count;
        // otherwise nd stays 0 and every replicate counts as undefined.
        const bool paired = who[0] && who[s] && who[0]->days == who[s]->days;
        std::size_t nd = 0, ng = 0;
        for (int r = 0; paired && r < replicates; ++r) {
          const double a = rep[0][std::size_t(r) * ns + j], b = rep[s][std::size_t(r) * ns + j];
          // diffs and good are reused for each score; only their first nd and ng entries are
          // filled and read.
          if (!std::isnan(b - a)) diffs[nd++] = b - a;
          const double g = goodness(defs[j].dir, b) - goodness(defs[j].dir, a);
          if (!std::isnan(g)) good[ng++] = g;
        }
        x.na = paired ? replicates - std::int64_t(nd) : replicates;
        const scorekit::interval iv = scorekit::interval_of(std::span<double>(diffs.data(), nd));
        x.low = iv.low;
        x.high = iv.high;
        // The sign comes from the season values. Example for BS (lower is better): ref 0.12 and
        // value 0.10 give g 0.02, so the verdict is 1, or 2 if the low end of the replicate
        // goodness interval is above 0.
        const double g = goodness(defs[j].dir, x.value) - goodness(defs[j].dir, x.ref);
        // A score without direction, or equal values, leaves the verdict at 0.
        if (!std::isnan(g) && g != 0) {
          x.verdict = g > 0 ? 1 : -1;
          const scorekit::interval gi = scorekit::interval_of(std::span<double>(good.data(), ng));
          if (x.verdict > 0 && gi.low > 0) x.verdict = 2;
          if (x.verdict < 0 && gi.high < 0) x.verdict = -2;
        }
        out.push_back(x);
      }
  }
  return out;
}

}  // namespace seasonreport
