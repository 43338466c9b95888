// probscores.cpp: the pass over the two files, the bootstrap over days, and the tables and charts
// written from their counts.
#include "probscores.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <span>

#include "csv.hpp"  // the text of the tables, as the other scoring tools write it
#include "draw.hpp"
#include "estimator.hpp"  // the thresholds of the Probability file
#include "model.hpp"      // the Verification grid and its window

namespace probscores {

// These checks tie the tool's array sizes to the threshold and day counts declared elsewhere, so a
// change to either fails the build instead of indexing past an array.
static_assert(nthr == nthresholds);
static_assert(ndays == days);

using scorekit::csv_line;
using scorekit::day_text;
using scorekit::interval_fields;
using scorekit::interval_header;
using scorekit::number;
using scorekit::threshold_text;

// Both files are opened against the Verification grid. A file with more records than needed is
// accepted, but a shorter one stops the tool before any reading begins: the Probability file needs
// prob_records records and the Observation file one record per day.
void open_inputs(inputs& in, const options& o) {
  const suite_grid& vg = suite_grid_of(grid_kind::verification);
  open_record_file(in.prob, o.prob, &vg);
  if (in.prob.scan.records < prob_records)
    tool_fail("read", o.prob,
              "holds " + std::to_string(in.prob.scan.records) + " records, " +
                  std::to_string(prob_records) + " needed (30 days x 8 thresholds)");
  open_record_file(in.obs, o.obs, &vg);
  if (in.obs.scan.records < ndays)
    tool_fail("read", o.obs,
              "holds " + std::to_string(in.obs.scan.records) + " records, " +
                  std::to_string(ndays) + " needed (one per day)");
}

// Every output path lives under the directory made here, and none of them is committed until
// write_outputs has produced all seven.
outputs::outputs(const std::string& d)
    : dir(make_output_dir(d)),
      scores(dir + "/scores.csv"),
      reliability(dir + "/reliability.csv"),
      roc(dir + "/roc.csv"),
      roc_png(dir + "/roc.png"),
      reliability_png(dir + "/reliability.png"),
      roc_svg(dir + "/roc.svg"),
      reliability_svg(dir + "/reliability.svg") {
  // Each temporary file made empty: the first write into DIR fails here if any would.
  for (output_file* f :
       {&scores, &reliability, &roc, &roc_png, &reliability_png, &roc_svg, &reliability_svg})
    write_output_text(*f, "");
}

namespace {

// Rows j0 .. j0 + nrows - 1 (1-based) of record k of a Record file of the Verification grid
// into dst, nx reals a row; a failed read stops the tool.
void read_rows(const record_file& f, std::int64_t k, int j0, int nrows, float* dst) {
  // Rows are 1-based, so the offset skips j0 - 1 whole rows; for example, j0 = 1 reads from the
  // first value, and nrows = 64 reads 64 * nx reals.
  read_values_at(f, k, std::int64_t(j0 - 1) * nx, std::int64_t(nrows) * nx, dst);
}

// Rows read at a time: a band of one record is 128 KB, small enough to be counted from the
// cache it was read into, large enough that the reads cost little.
constexpr int band = 64;

}  // namespace

// Each day's observation band is read once and turned into levels, then reused for every
// threshold's forecast band over the same rows, so the observations are never read twice. The
// tally for day d is r.day[t][d], and index 0 is left empty until every day has been merged into
// it. The forecast for day d and threshold t is record (d - 1) * nthr + t + 1; for example, day 2
// with threshold 0 is record nthr + 1.
results compute(const inputs& in, const options& o) {
  results r;
  r.bins = o.bins;
  r.exact = o.exact_auc;
  r.day.assign(nthr, std::vector<tally>(ndays + 1, tally(o.bins)));
  // The AUC keys, and the per-day AUC table, exist only with --exact-auc; otherwise keys stays
  // empty and r.auc is never sized.
  std::vector<auc_keys> keys(o.exact_auc ? nthr : 0);
  if (o.exact_auc) r.auc.assign(nthr, std::vector<double>(ndays + 1, 0.0));

  constexpr std::int64_t row = win_i1 - win_i0 + 1;
  const std::unique_ptr<float[]> prob(new float[band * nx]), obs(new float[band * nx]);
  const std::unique_ptr<std::int8_t[]> level(new std::int8_t[band * row]);  // the band's window
  // These hold where each threshold's keys and zero counts stood at the start of the day, so that
  // day's exact AUC sees only what was added during that day.
  std::size_t from[nthr] = {};
  std::int64_t z_ev[nthr] = {}, z_ne[nthr] = {};
  for (int d = 1; d <= ndays; ++d) {
    for (int t = 0; t < nthr && o.exact_auc; ++t) {
      const auc_keys& k = keys[std::size_t(t)];
      from[t] = k.keys.size();
      z_ev[t] = k.zero_events;
      z_ne[t] = k.zero_nonevents;
    }
    for (int j0 = win_j0; j0 <= win_j1; j0 += band) {
      // The last band is clipped to the window; for example, a window of 130 rows is read as bands
      // of 64, 64 and 2.
      const int nrows = std::min(band, win_j1 - j0 + 1);
      read_rows(in.obs, d, j0, nrows, obs.get());
      // classify gets only the window's columns: the 1-based column win_i0 becomes the 0-based
      // offset win_i0 - 1, and row columns are written per band row.
      for (int b = 0; b < nrows; ++b)
        classify(obs.get() + std::int64_t(b) * nx + (win_i0 - 1), row, thresholds,
                 level.get() + b * row);
      for (int t = 0; t < nthr; ++t) {
        read_rows(in.prob, std::int64_t(d - 1) * nthr + t + 1, j0, nrows, prob.get());
        tally& day = r.day[std::size_t(t)][std::size_t(d)];
        auc_keys* k = o.exact_auc ? &keys[std::size_t(t)] : nullptr;
        for (int b = 0; b < nrows; ++b) {
          const float* p = prob.get() + std::int64_t(b) * nx + (win_i0 - 1);
          const std::int8_t* l = level.get() + b * row;
          accumulate(day, p, l, row, t);
          if (k) collect(*k, p, l, row, t);
        }
      }
    }
    for (int t = 0; t < nthr && o.exact_auc; ++t) {
      auc_keys& k = keys[std::size_t(t)];
      // The day's keys are the suffix appended since from[t], and its zero counts are the growth
      // since the snapshot.
      r.auc[std::size_t(t)][std::size_t(d)] =
          exact_auc(std::span(k.keys).subspan(from[t]), k.zero_events - z_ev[t],
                    k.zero_nonevents - z_ne[t]);
    }
  }
  for (int t = 0; t < nthr; ++t) {
    std::vector<tally>& v = r.day[std::size_t(t)];
    // The all-days tally is the plain sum of the per-day tallies, so the pooled scores match
    // scoring every pair at once.
    for (int d = 1; d <= ndays; ++d) merge(v[0], v[std::size_t(d)]);
    if (o.exact_auc) {
      auc_keys& k = keys[std::size_t(t)];
      // The pooled exact AUC uses every key of the threshold, after which swapping with an empty
      // vector releases the keys' memory before the next threshold.
      r.auc[std::size_t(t)][0] = exact_auc(k.keys, k.zero_events, k.zero_nonevents);
      std::vector<std::uint32_t>().swap(k.keys);
    }
  }
  // With --boot 0 no intervals are made and r.ci stays empty, which the writers below test to
  // leave out the interval columns.
  if (o.boot > 0) add_intervals(r, o.boot, o.seed);
  return r;
}

// Each replicate pools the days with the weights that draws gives for replicate b, and then scores
// the pool. The same draws are used for every threshold, so all thresholds' intervals rest on the
// same resampled days. Only the per-day tallies are read: index 0 is not used.
void add_intervals(results& r, int boot, std::uint64_t seed) {
  r.boot = boot;
  r.seed = seed;
  r.ci.assign(nthr, intervals{});
  const scorekit::resample draws(ndays, boot, seed);
  const std::size_t nb = std::size_t(boot);
  std::vector<double> bs(nb), bss(nb), area(nb);
  tally sum(r.bins);
  for (int t = 0; t < nthr; ++t) {
    const std::vector<tally>& days = r.day[std::size_t(t)];
    for (int b = 0; b < boot; ++b) {
      const std::span<const std::uint16_t> times = draws.times(b);
      // sum is reused across replicates and thresholds, so it must be cleared before each pool.
      clear(sum);
      for (int d = 1; d <= ndays; ++d) {
        const std::uint16_t w = times[std::size_t(d - 1)];
        // A day drawn w times counts w times in the pool, and a day not drawn is skipped.
        if (w > 0) merge(sum, days[std::size_t(d)], w);
      }
      const scores s = score(sum);
      bs[std::size_t(b)] = s.bs;
      bss[std::size_t(b)] = s.bss;
      area[std::size_t(b)] = s.roc_area;
    }
    intervals& c = r.ci[std::size_t(t)];
    c.bs = scorekit::interval_of(bs);
    c.bss = scorekit::interval_of(bss);
    c.roc_area = scorekit::interval_of(area);
  }
}

std::string scores_csv(const results& r) {
  std::string s = "threshold,day,n,excluded,events,base_rate,bs,bss,rel,res,unc,roc_area";
  if (r.exact) s += ",auc_exact";
  if (!r.ci.empty())
    for (const char* q : {"bs", "bss", "roc_area"})
      s += interval_header(q);
  s += '\n';
  for (int t = 0; t < nthr; ++t)
    for (int k = 1; k <= ndays + 1; ++k) {
      // k runs from 1 to ndays + 1, so with 30 days k = 31 gives d = 0, and each threshold's
      // all-days row comes after its 30 day rows.
      const int d = k % (ndays + 1);  // days 1..30, then all days (0)
      const scores c = score(r.day[std::size_t(t)][std::size_t(d)]);
      std::string line = csv_line({threshold_text(thresholds[t]), day_text(d), std::to_string(c.n),
                                   std::to_string(c.excluded), std::to_string(c.events),
                                   number(c.base_rate), number(c.bs), number(c.bss), number(c.rel),
                                   number(c.res), number(c.unc), number(c.roc_area)});
      // The line ends with its newline, which is removed so the extra fields stay on the same row
      // and then put back below.
      if (r.exact || !r.ci.empty()) line.pop_back();
      if (r.exact) line.append(",").append(number(r.auc[std::size_t(t)][std::size_t(d)]));
      if (!r.ci.empty()) {
        // Only the all-days row carries intervals, while single-day rows pass null to fill the
        // interval columns.
        const intervals* c = d == 0 ? &r.ci[std::size_t(t)] : nullptr;
        line += interval_fields(c ? &c->bs : nullptr);
        line += interval_fields(c ? &c->bss : nullptr);
        line += interval_fields(c ? &c->roc_area : nullptr);
      }
      if (r.exact || !r.ci.empty()) line += '\n';
      s += line;
    }
  return s;
}

// The all-days bins of every threshold first (the reliability diagram's), then each day's bins,
// threshold by threshold, from which a reader can pool any choice of days (the bootstrap of a
// comparison of seasons does).
std::string reliability_csv(const results& r) {
  std::string s = "threshold,day,bin,lower,upper,n,mean_forecast,observed_frequency\n";
  const auto rows = [&](int t, int d) {
    const tally& a = r.day[std::size_t(t)][std::size_t(d)];
    const int k = a.nbins();
    // Bin b of k covers (b - 1)/k to b/k; for example, with k = 10, bin 3 covers 0.2 to 0.3. An
    // empty bin writes NaN for its mean forecast and observed frequency.
    for (int b = 1; b <= k; ++b) {
      const bin_count& c = a.bins[std::size_t(b - 1)];
      const double n = double(c.n);
      s += csv_line({threshold_text(thresholds[t]), day_text(d), std::to_string(b),
                     number(double(b - 1) / k), number(double(b) / k), std::to_string(c.n),
                     number(c.n > 0 ? c.sum_f / n : NAN),
                     number(c.n > 0 ? double(c.events) / n : NAN)});
    }
  };
  for (int t = 0; t < nthr; ++t) rows(t, 0);
  for (int t = 0; t < nthr; ++t)
    for (int d = 1; d <= ndays; ++d) rows(t, d);
  return s;
}

std::string roc_csv(const results& r) {
  std::string s = "threshold,day,decision_threshold,pod,pofd\n";
  // Only the all-days tally is written, hence the fixed day text "all".
  for (int t = 0; t < nthr; ++t)
    for (const roc_point& p : roc_points(r.day[std::size_t(t)][0]))
      s += csv_line(
          {threshold_text(thresholds[t]), "all", number(p.e), number(p.pod), number(p.pofd)});
  return s;
}

std::string summary(const results& r) {
  // Each value takes a 9-wide field with 5 decimals, and NaN prints as NA so that columns stay
  // aligned.
  auto col = [](double v) {
    char buf[32];
    if (std::isnan(v)) std::snprintf(buf, sizeof buf, " %9s", "NA");
    else std::snprintf(buf, sizeof buf, " %9.5f", v);
    return std::string(buf);
  };
  char buf[160];
  std::snprintf(buf, sizeof buf, "%9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s%s\n", "threshold",
                "n", "excluded", "events", "base_rate", "bs", "bss", "rel", "res", "unc",
                "roc_area", r.exact ? " auc_exact" : "");
  std::string s = buf;
  for (int t = 0; t < nthr; ++t) {
    const scores c = score(r.day[std::size_t(t)][0]);
    std::snprintf(buf, sizeof buf, "%9s %9lld %9lld %9lld", threshold_text(thresholds[t]).c_str(),
                  (long long)c.n, (long long)c.excluded, (long long)c.events);
    s += buf;
    for (double v : {c.base_rate, c.bs, c.bss, c.rel, c.res, c.unc, c.roc_area}) s += col(v);
    if (r.exact) s += col(r.auc[std::size_t(t)][0]);
    s += "\n";
  }
  // Without a bootstrap the summary ends after the score table.
  if (r.ci.empty()) return s;
  std::snprintf(buf, sizeof buf,
                "\n95 %% intervals, bootstrap over days: %d replicates, seed %llu\n"
                "%9s %9s %9s %9s %9s %9s %9s %14s\n",
                r.boot, (unsigned long long)r.seed, "threshold", "bs_low", "bs_high", "bss_low",
                "bss_high", "roc_low", "roc_high", "na bs/bss/roc");
  s += buf;
  for (int t = 0; t < nthr; ++t) {
    const intervals& c = r.ci[std::size_t(t)];
    std::snprintf(buf, sizeof buf, "%9s", threshold_text(thresholds[t]).c_str());
    s += buf;
    for (double v : {c.bs.low, c.bs.high, c.bss.low, c.bss.high, c.roc_area.low, c.roc_area.high})
      s += col(v);
    // The last column gives, per score, the na count of its interval, joined as bs/bss/roc.
    std::snprintf(buf, sizeof buf, " %14s\n",
                  (std::to_string(c.bs.na) + "/" + std::to_string(c.bss.na) + "/" +
                   std::to_string(c.roc_area.na)).c_str());
    s += buf;
  }
  return s;
}

namespace {

// A chart drawn twice: on pixels for its PNG, and recorded for its SVG. The PNG comes from its
// own raster canvas, so its pixels are those of a chart drawn straight onto an image.
void write_chart(void (*chart)(const results&, draw::canvas&), int w, int h, const results& r,
                 output_file& png, output_file& svg) {
  // The chart function is wrapped so write_chart_files can draw it once per canvas it makes for
  // the PNG and SVG outputs.
  draw::write_chart_files(w, h, [&](draw::canvas& c) { chart(r, c); }, png, svg);
}

}  // namespace

void write_outputs(outputs& out, const results& r) {
  write_output_text(out.scores, scores_csv(r));
  write_output_text(out.reliability, reliability_csv(r));
  write_output_text(out.roc, roc_csv(r));
  write_chart(draw_roc, roc_width, roc_height, r, out.roc_png, out.roc_svg);
  write_chart(draw_reliability, reliability_width, reliability_height, r, out.reliability_png,
              out.reliability_svg);
  // The commits come last, after the contents of every table and chart have been written.
  for (output_file* f : {&out.scores, &out.reliability, &out.roc, &out.roc_png,
                         &out.reliability_png, &out.roc_svg, &out.reliability_svg})
    f->commit();
}

}  // namespace probscores
