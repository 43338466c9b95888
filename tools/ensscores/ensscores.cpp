// ensscores.cpp: the pass over the ten files, the bootstrap over days, and the tables written
// from the sums.
#include "ensscores.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <thread>

#include "csv.hpp"  // the text of the tables, as the other scoring tools write it
#include "draw.hpp"
#include "estimator.hpp"  // the thresholds of ensverify
#include "model.hpp"      // the Verification grid and its window

namespace ensscores {

// These assertions tie the scorer's counts of thresholds, days and members to the counts declared
// by the suite's headers, so a mismatch stops the build instead of indexing the fixed-size arrays
// of day_counts out of step.
static_assert(nthr == nthresholds);
static_assert(ndays == days);
static_assert(nmem == ens_size);

using scorekit::csv_line;
using scorekit::day_text;
using scorekit::interval_fields;
using scorekit::interval_header;
using scorekit::number;
using scorekit::threshold_text;

// Forecasts 0..8 take the member names in file order; forecast 9 is the thresholded ensemble mean
// in the contingency tables but the summed member counts in the FSS sums, hence the two names.
std::string forecast_name(int f, bool fss) {
  if (f < nmem) return member_names[f];
  return fss ? "ens" : "mean";
}

namespace {

// With the default "." the bare file name is used, so the path handed to open_record_file and
// shown in its failure messages reads "cn.dat" rather than "./cn.dat".
std::string in_dir(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
}

// The order of rows: days 1..30, then all days (0).
int day_of_row(int k) { return k % (ndays + 1); }

// A count as a double, the share of `part` in `whole`; NaN for an empty whole.
double share(std::int64_t part, std::int64_t whole) {
  // Example: 3 events among 12 scored points give 0.25; a day with no scored points gives NaN,
  // which the tables print as NA.
  return whole > 0 ? double(part) / double(whole) : NAN;
}

// The weighted sum of a field of the days' sums: sum over days of times[d] * get(days[d]).
template <class T, class Get>
T weighted(const std::vector<day_counts>& days, std::span<const std::uint16_t> times, Get get) {
  // T is int64 for the counts so replicate sums stay exact, and double for the CRPS sums; times[d]
  // is how often day d is drawn into the replicate, so times {2, 0, 1, ...} adds twice day 1 and
  // once day 3, and undrawn days are skipped.
  T s = 0;
  for (std::size_t d = 0; d < times.size(); ++d)
    if (times[d] != 0) s += T(times[d]) * get(days[d]);
  return s;
}

}  // namespace

// Members are opened first, in member_names order, so in.mem[m] matches member m everywhere else;
// each file is checked against the Verification grid before any record is read.
void open_inputs(inputs& in, const options& o) {
  const suite_grid& vg = suite_grid_of(grid_kind::verification);
  auto open = [&](record_file& f, const std::string& name) {
    const std::string path = in_dir(o.dir, name);
    open_record_file(f, path, &vg);
    // More than ndays records are accepted and the extra ones never read; fewer stops the tool
    // naming the path and the count it holds.
    if (f.scan.records < ndays)
      tool_fail("read", path,
                "holds " + std::to_string(f.scan.records) + " records, " + std::to_string(ndays) +
                    " needed (one per day)");
  };
  for (int m = 0; m < nmem; ++m)
    open(in.mem[std::size_t(m)], std::string(member_names[m]) + ".dat");
  open(in.obs, "ST4.dat");
}

// The names are pushed as the four tables, then the PNGs, then the SVGs; write_outputs relies on
// exactly this order when it indexes files by ntables + k and ntables + ncharts + k.
outputs::outputs(const std::string& d) : dir(make_output_dir(d)) {
  std::vector<std::string> names;
  for (const char* t : table_files) names.push_back(t);
  for (const char* c : chart_names) names.push_back(std::string(c) + ".png");
  for (const char* c : chart_names) names.push_back(std::string(c) + ".svg");
  for (const std::string& n : names) {
    files.push_back(std::make_unique<output_file>(dir + "/" + n));
    write_output_text(*files.back(), "");  // the first write into DIR fails here if any would
  }
}

// One generator serves every day and days are scored 1..30 in order, so the tie-breaking draws of
// the rank histogram continue from day to day and a rerun with the same seed repeats them;
// rec[nmem] holds the observation and mem points at the first nine buffers, reused for every day.
results compute(const inputs& in, const options& o) {
  const layout g{nx, ny, win_i0, win_i1, win_j0, win_j1};
  day_scorer scorer(g, thresholds, o.widths, o.threads);
  std::vector<std::unique_ptr<float[]>> rec;
  for (int k = 0; k <= nmem; ++k) rec.emplace_back(new float[npoints]);
  const float* mem[nmem];
  for (int m = 0; m < nmem; ++m) mem[m] = rec[std::size_t(m)].get();
  // The same seed also drives the bootstrap resample in combine, so --seed fixes both.
  std::mt19937_64 gen(o.seed);
  std::vector<day_counts> days(ndays, day_counts(o.widths.size()));
  for (int d = 1; d <= ndays; ++d) {
    for (int m = 0; m < nmem; ++m)
      read_record_at(in.mem[std::size_t(m)], d, rec[std::size_t(m)].get());
    read_record_at(in.obs, d, rec[nmem].get());
    scorer.score(rec[nmem].get(), mem, gen, days[std::size_t(d - 1)]);
  }
  return combine(std::move(days), o);
}

// day[0] is built by adding every day's sums and day[d] keeps a copy of day d; with boot <= 0 the
// function returns before the intervals, leaving r.ci's vectors empty, which the writers and
// charts test for.
results combine(std::vector<day_counts> days, const options& o) {
  results r;
  r.widths = o.widths;
  r.boot = o.boot;
  r.seed = o.seed;
  const std::size_t nw = o.widths.size();
  r.day.assign(std::size_t(ndays) + 1, day_counts(nw));
  for (int d = 1; d <= ndays; ++d) {
    r.day[0].add(days[std::size_t(d - 1)]);
    r.day[std::size_t(d)] = days[std::size_t(d - 1)];
  }
  if (o.boot <= 0) return r;

  // Each score below asks rs.times(k) for replicate k's per-day draw counts and forms the score
  // from the weighted sums of the raw counts, never from an average of daily scores.
  const scorekit::resample rs(ndays, o.boot, o.seed);
  const int b = o.boot;
  // One row per score with b values each, sized for the larger of the two score lists so the
  // table, FSS (row 0 only) and CRPS loops can share it; each loop overwrites what it later reads.
  std::vector<std::vector<double>> v(std::max(ntable_scores, ncrps_scores),
                                     std::vector<double>(std::size_t(b)));
  r.ci.cont.resize(std::size_t(nfc) * nthr);
  for (int f = 0; f < nfc; ++f)
    for (int t = 0; t < nthr; ++t) {
      for (int k = 0; k < b; ++k) {
        const auto w = rs.times(k);
        // cell picks one entry of the table for forecast f and threshold t and sums it over the
        // replicate's days in int64.
        auto cell = [&](auto get) {
          return weighted<std::int64_t>(days, w, [&](const day_counts& c) {
            return get(c.cont[std::size_t(f)][std::size_t(t)]);
          });
        };
        const table x{
            cell([](const table& c) { return c.a; }), cell([](const table& c) { return c.b; }),
            cell([](const table& c) { return c.c; }), cell([](const table& c) { return c.d; })};
        const auto s = as_array(scores_of(x));
        for (int q = 0; q < ntable_scores; ++q)
          v[std::size_t(q)][std::size_t(k)] = s[std::size_t(q)];
      }
      // Stored at f * nthr + t, the index contingency_csv, summary and draw_performance use to
      // find them.
      for (int q = 0; q < ntable_scores; ++q)
        r.ci.cont[std::size_t(f * nthr + t)][std::size_t(q)] =
            scorekit::interval_of(v[std::size_t(q)]);
    }
  r.ci.fss.resize(std::size_t(nfc) * nthr * nw);
  // e walks the same flat layout as day_counts::fss, (forecast * nthr + threshold) * widths +
  // width, so days[d].fss[e] and r.ci.fss[e] describe the same forecast, threshold and width.
  for (std::size_t e = 0; e < r.ci.fss.size(); ++e) {
    for (int k = 0; k < b; ++k) {
      const auto w = rs.times(k);
      fss_sums x;
      for (std::size_t d = 0; d < w.size(); ++d) {
        if (w[d] == 0) continue;
        const fss_sums& y = days[d].fss[e];
        // The draw count is widened to int64 before the product; a day drawn 3 times adds 3 times
        // its centres and each of its three sums.
        x.n += w[d] * y.n;
        x.sff += w[d] * y.sff;
        x.soo += w[d] * y.soo;
        x.sfo += w[d] * y.sfo;
      }
      v[0][std::size_t(k)] = fss_of(x);
    }
    r.ci.fss[e] = scorekit::interval_of(v[0]);
  }
  // Each CRPS field is summed over the replicate separately and the six scores are then formed
  // from that one set of sums.
  for (int k = 0; k < b; ++k) {
    const auto w = rs.times(k);
    crps_sums x;
    x.n = weighted<std::int64_t>(days, w, [](const day_counts& c) { return c.crps.n; });
    x.abs_err = weighted<double>(days, w, [](const day_counts& c) { return c.crps.abs_err; });
    x.pair_abs = weighted<double>(days, w, [](const day_counts& c) { return c.crps.pair_abs; });
    x.ae_mean = weighted<double>(days, w, [](const day_counts& c) { return c.crps.ae_mean; });
    x.se_mean = weighted<double>(days, w, [](const day_counts& c) { return c.crps.se_mean; });
    x.var = weighted<double>(days, w, [](const day_counts& c) { return c.crps.var; });
    const auto s = crps_scores_of(x);
    for (int q = 0; q < ncrps_scores; ++q) v[std::size_t(q)][std::size_t(k)] = s[std::size_t(q)];
  }
  for (int q = 0; q < ncrps_scores; ++q)
    r.ci.crps[std::size_t(q)] = scorekit::interval_of(v[std::size_t(q)]);
  return r;
}

// Rows run by forecast, then threshold, then k = 1..31, where day_of_row maps 31 to 0, so each
// block lists days 1..30 followed by the all-days row; n and excluded are the day's point counts
// and repeat across forecasts and thresholds.
std::string contingency_csv(const results& r) {
  std::string s = "forecast,threshold,day,n,excluded,a,b,c,d,pod,far,sr,csi,fbias,ets,hss";
  if (r.boot > 0)
    for (const char* q : table_score_names) s += interval_header(q);
  s += '\n';
  for (int f = 0; f < nfc; ++f)
    for (int t = 0; t < nthr; ++t)
      for (int k = 1; k <= ndays + 1; ++k) {
        const int d = day_of_row(k);
        const day_counts& c = r.day[std::size_t(d)];
        const table& x = c.cont[std::size_t(f)][std::size_t(t)];
        const auto q = as_array(scores_of(x));
        std::string line = csv_line(
            {forecast_name(f, false), threshold_text(thresholds[t]), day_text(d),
             std::to_string(c.scored), std::to_string(c.excluded), std::to_string(x.a),
             std::to_string(x.b), std::to_string(x.c), std::to_string(x.d), number(q[0]),
             number(q[1]), number(q[2]), number(q[3]), number(q[4]), number(q[5]), number(q[6])});
        // csv_line's text ends in its line break, which is taken off so the interval fields can
        // follow and put back after; only the all-days row gets interval values, the daily rows
        // get empty fields from a null pointer.
        if (r.boot > 0) {
          line.pop_back();
          for (int e = 0; e < ntable_scores; ++e)
            line += interval_fields(d == 0 ? &r.ci.cont[std::size_t(f * nthr + t)][std::size_t(e)]
                                           : nullptr);
          line += '\n';
        }
        s += line;
      }
  return s;
}

// Same row order as the contingency table, with width inside threshold; f0 is the observed event
// fraction among scored points and fss_useful 0.5 + f0 / 2, so f0 = 0.1 gives 0.55.
std::string fss_csv(const results& r) {
  std::string s = "forecast,threshold,width,day,centres,sff,soo,sfo,fbs,fss,f0,fss_useful";
  if (r.boot > 0) s += interval_header("fss");
  s += '\n';
  const std::size_t nw = r.widths.size();
  for (int f = 0; f < nfc; ++f)
    for (int t = 0; t < nthr; ++t)
      for (std::size_t wi = 0; wi < nw; ++wi)
        for (int k = 1; k <= ndays + 1; ++k) {
          const int d = day_of_row(k);
          const day_counts& c = r.day[std::size_t(d)];
          const std::size_t e = (std::size_t(f) * nthr + std::size_t(t)) * nw + wi;
          const fss_sums& x = c.fss[e];
          const double w = r.widths[wi];
          // Example at width 3: a member's fraction is out of 9, the ensemble's out of 81,
          // matching fbs_of's q.
          const double q = (f == nmem ? 9 : 1) * w * w;  // what a fraction's count is out of
          const double f0 = share(c.events[std::size_t(t)], c.scored);
          std::string line =
              csv_line({forecast_name(f, true), threshold_text(thresholds[t]),
                        std::to_string(r.widths[wi]), day_text(d), std::to_string(x.n),
                        std::to_string(x.sff), std::to_string(x.soo), std::to_string(x.sfo),
                        number(fbs_of(x, q)), number(fss_of(x)), number(f0), number(0.5 + f0 / 2)});
          if (r.boot > 0) {
            line.pop_back();
            line += interval_fields(d == 0 ? &r.ci.fss[e] : nullptr);
            line += '\n';
          }
          s += line;
        }
  return s;
}

// Ten rows per day, rank q + 1 for slot q; the all_zero count repeats on each of the day's rows.
std::string rank_csv(const results& r) {
  std::string s = "day,rank,count,all_zero\n";
  for (int k = 1; k <= ndays + 1; ++k) {
    const int d = day_of_row(k);
    const day_counts& c = r.day[std::size_t(d)];
    for (int q = 0; q < nranks; ++q)
      s += csv_line({day_text(d), std::to_string(q + 1), std::to_string(c.rank[std::size_t(q)]),
                     std::to_string(c.all_zero)});
  }
  return s;
}

// The line is built by hand: the day and n, then each of the six scores behind a comma, then the
// intervals for the all-days row only.
std::string crps_csv(const results& r) {
  std::string s = "day,n,crps,crps_fair,mae_mean,rmse_mean,spread,spread_error_ratio";
  if (r.boot > 0)
    for (const char* q : crps_score_names) s += interval_header(q);
  s += '\n';
  for (int k = 1; k <= ndays + 1; ++k) {
    const int d = day_of_row(k);
    const crps_sums& c = r.day[std::size_t(d)].crps;
    const auto q = crps_scores_of(c);
    s += day_text(d) + "," + std::to_string(c.n);
    for (double v : q) s.append(1, ',').append(number(v));
    if (r.boot > 0)
      for (int e = 0; e < ncrps_scores; ++e)
        s += interval_fields(d == 0 ? &r.ci.crps[std::size_t(e)] : nullptr);
    s += '\n';
  }
  return s;
}

std::string summary(const results& r) {
  // Each column starts with a space to separate it from the last; NaN is printed as NA
  // right-aligned to the same width.
  auto col = [](double v, int width) {
    char buf[40];
    if (std::isnan(v))
      std::snprintf(buf, sizeof buf, " %*s", width, "NA");
    else
      std::snprintf(buf, sizeof buf, " %*.3f", width, v);
    return std::string(buf);
  };
  auto ci = [&](const scorekit::interval* c) {
    if (!c) return std::string();
    // substr drops col's leading space after the bracket, so a 5-wide interval prints as " [0.123,
    // 0.456]", 15 characters, which is why the header pads that column with %-15s.
    return " [" + col(c->low, 5).substr(1) + "," + col(c->high, 5) + "]";
  };
  const day_counts& a = r.day[0];
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "%d days, %lld scored points, %lld excluded, %d bootstrap replicates, seed "
                "%llu\n",
                ndays, (long long)a.scored, (long long)a.excluded, r.boot,
                (unsigned long long)r.seed);
  std::string s = buf;
  const std::size_t nw = r.widths.size();
  s += "\nthe ensemble mean, all days; FSS of the ensemble at widths";
  for (int w : r.widths) s.append(1, ' ').append(std::to_string(w));
  std::snprintf(buf, sizeof buf, "\n%9s %7s %7s %7s %7s%-15s %7s %7s  fss\n", "threshold", "f0",
                "pod", "far", "csi", r.boot > 0 ? " (95 %)" : "", "fbias", "ets");
  s += buf;
  for (int t = 0; t < nthr; ++t) {
    const table& x = a.cont[nmem][std::size_t(t)];
    const table_scores q = scores_of(x);
    std::snprintf(buf, sizeof buf, "%9s", threshold_text(thresholds[t]).c_str());
    s += buf;
    s += col(share(a.events[std::size_t(t)], a.scored), 7) + col(q.pod, 7) + col(q.far, 7) +
         col(q.csi, 7);
    // Entry 3 of table_score_names is csi, so the interval printed is CSI's, placed right after
    // the CSI column.
    if (r.boot > 0) s += ci(&r.ci.cont[std::size_t(nmem * nthr + t)][3]);
    s += col(q.fbias, 7) + col(q.ets, 7) + " ";
    for (std::size_t wi = 0; wi < nw; ++wi)
      s += col(fss_of(a.fss[(std::size_t(nmem) * nthr + std::size_t(t)) * nw + wi]), 5);
    s += "\n";
  }
  const auto c = crps_scores_of(a.crps);
  s += "\n";
  for (int e = 0; e < ncrps_scores; ++e) {
    std::snprintf(buf, sizeof buf, "%-19s", crps_score_names[e]);
    s += buf + col(c[std::size_t(e)], 9);
    if (r.boot > 0) s += ci(&r.ci.crps[std::size_t(e)]);
    s += "\n";
  }
  s += "\nrank histogram (ranks 1..10; all-zero points left out: " + std::to_string(a.all_zero) +
       ")\n";
  for (std::int64_t v : a.rank) s.append(1, ' ').append(std::to_string(v));
  s += "\n";
  return s;
}

namespace {

// drawers follows chart_names, so k chooses both the drawing and its size; one drawing is rendered
// into both the PNG and the SVG.
void write_chart(output_file& png, output_file& svg, int k, const results& r) {
  using drawer = void (*)(const results&, draw::canvas&);
  constexpr drawer drawers[ncharts] = {draw_performance, draw_fss, draw_rank, draw_spread};
  const size sz = chart_size(k);
  draw::write_chart_files(sz.w, sz.h, [&](draw::canvas& c) { drawers[k](r, c); }, png, svg);
}

}  // namespace

// The indices follow the order the outputs constructor created the files in; commits wait until
// every table and chart has been written.
void write_outputs(outputs& out, const results& r) {
  auto& f = out.files;
  write_output_text(*f[0], contingency_csv(r));
  write_output_text(*f[1], fss_csv(r));
  write_output_text(*f[2], rank_csv(r));
  write_output_text(*f[3], crps_csv(r));
  for (int k = 0; k < ncharts; ++k)
    write_chart(*f[std::size_t(ntables + k)], *f[std::size_t(ntables + ncharts + k)], k, r);
  for (auto& file : f) file->commit();
}

}  // namespace ensscores
