// probscores.cpp: the pass over the two files, and the tables written from its counts.
#include "probscores.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "estimator.hpp"  // the thresholds of the Probability file
#include "model.hpp"      // the Verification grid and its window

namespace probscores {

static_assert(nthr == nthresholds);
static_assert(ndays == days);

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

namespace {

std::string make_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) tool_fail("write", dir, errno_text());
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) tool_fail("write", dir, errno_text());
  if (!S_ISDIR(st.st_mode)) tool_fail("write", dir, "not a directory");
  return dir;
}

// Creates the temporary file empty: the first write into DIR fails here if any would.
void probe(const output_file& f) {
  std::FILE* fp = std::fopen(f.temp().c_str(), "wb");
  if (!fp) tool_fail("write", f.path(), errno_text());
  if (std::fclose(fp) != 0) tool_fail("write", f.path(), errno_text());
}

void write_text(output_file& f, const std::string& text) {
  std::FILE* fp = std::fopen(f.temp().c_str(), "wb");
  if (!fp) tool_fail("write", f.path(), errno_text());
  const bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  const int err = errno;
  if (std::fclose(fp) != 0 || !ok) {
    if (!ok) errno = err;
    tool_fail("write", f.path(), errno_text());
  }
}

std::string thr_text(int t) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, thresholds[t]);
  return std::string(buf, r.ptr);
}

std::string day_text(int d) { return d == 0 ? "all" : std::to_string(d); }

}  // namespace

outputs::outputs(const std::string& d)
    : dir(make_dir(d)),
      scores(dir + "/scores.csv"),
      reliability(dir + "/reliability.csv"),
      roc(dir + "/roc.csv"),
      roc_png(dir + "/roc.png"),
      reliability_png(dir + "/reliability.png") {
  for (const output_file* f : {&scores, &reliability, &roc, &roc_png, &reliability_png}) probe(*f);
}

results compute(const inputs& in, const options& o) {
  results r;
  r.bins = o.bins;
  r.exact = o.exact_auc;
  r.day.assign(nthr, std::vector<tally>(ndays + 1, tally(o.bins)));
  std::vector<auc_keys> keys(o.exact_auc ? nthr : 0);
  if (o.exact_auc) r.auc.assign(nthr, std::vector<double>(ndays + 1, 0.0));

  const std::unique_ptr<float[]> prob(new float[npoints]), obs(new float[npoints]);
  constexpr std::int64_t row = win_i1 - win_i0 + 1, rows = win_j1 - win_j0 + 1;
  const std::unique_ptr<std::int8_t[]> level(new std::int8_t[row * rows]);  // the window's
  for (int d = 1; d <= ndays; ++d) {
    read_record_at(in.obs, d, obs.get());
    for (int j = win_j0; j <= win_j1; ++j)
      classify(obs.get() + std::int64_t(j - 1) * nx + (win_i0 - 1), row, thresholds,
               level.get() + (j - win_j0) * row);
    for (int t = 0; t < nthr; ++t) {
      read_record_at(in.prob, std::int64_t(d - 1) * nthr + t + 1, prob.get());
      tally& day = r.day[std::size_t(t)][std::size_t(d)];
      auc_keys* k = o.exact_auc ? &keys[std::size_t(t)] : nullptr;
      const std::size_t from = k ? k->keys.size() : 0;
      const std::int64_t z_ev = k ? k->zero_events : 0, z_ne = k ? k->zero_nonevents : 0;
      for (int j = win_j0; j <= win_j1; ++j) {
        const float* p = prob.get() + std::int64_t(j - 1) * nx + (win_i0 - 1);
        const std::int8_t* l = level.get() + (j - win_j0) * row;
        accumulate(day, p, l, row, t);
        if (k) collect(*k, p, l, row, t);
      }
      if (k)
        r.auc[std::size_t(t)][std::size_t(d)] = exact_auc(
            std::span(k->keys).subspan(from), k->zero_events - z_ev, k->zero_nonevents - z_ne);
    }
  }
  for (int t = 0; t < nthr; ++t) {
    std::vector<tally>& v = r.day[std::size_t(t)];
    for (int d = 1; d <= ndays; ++d) merge(v[0], v[std::size_t(d)]);
    if (o.exact_auc) {
      auc_keys& k = keys[std::size_t(t)];
      r.auc[std::size_t(t)][0] = exact_auc(k.keys, k.zero_events, k.zero_nonevents);
      std::vector<std::uint32_t>().swap(k.keys);
    }
  }
  return r;
}

// A CSV line from its fields.
static std::string csv_line(std::initializer_list<std::string> fields) {
  std::string s;
  for (const std::string& f : fields) {
    if (!s.empty()) s += ',';
    s += f;
  }
  s += '\n';
  return s;
}

std::string scores_csv(const results& r) {
  std::string s = "threshold,day,n,excluded,events,base_rate,bs,bss,rel,res,unc,roc_area";
  s += r.exact ? ",auc_exact\n" : "\n";
  for (int t = 0; t < nthr; ++t)
    for (int k = 1; k <= ndays + 1; ++k) {
      const int d = k % (ndays + 1);  // days 1..30, then all days (0)
      const scores c = score(r.day[std::size_t(t)][std::size_t(d)]);
      std::string line = csv_line({thr_text(t), day_text(d), std::to_string(c.n),
                                   std::to_string(c.excluded), std::to_string(c.events),
                                   number(c.base_rate), number(c.bs), number(c.bss),
                                   number(c.rel), number(c.res), number(c.unc),
                                   number(c.roc_area)});
      if (r.exact) {
        line.back() = ',';
        line += number(r.auc[std::size_t(t)][std::size_t(d)]);
        line += '\n';
      }
      s += line;
    }
  return s;
}

std::string reliability_csv(const results& r) {
  std::string s = "threshold,day,bin,lower,upper,n,mean_forecast,observed_frequency\n";
  for (int t = 0; t < nthr; ++t) {
    const tally& a = r.day[std::size_t(t)][0];
    const int k = a.nbins();
    for (int b = 1; b <= k; ++b) {
      const bin_count& c = a.bins[std::size_t(b - 1)];
      const double n = double(c.n);
      s += csv_line({thr_text(t), "all", std::to_string(b), number(double(b - 1) / k),
                     number(double(b) / k), std::to_string(c.n),
                     number(c.n > 0 ? c.sum_f / n : NAN),
                     number(c.n > 0 ? double(c.events) / n : NAN)});
    }
  }
  return s;
}

std::string roc_csv(const results& r) {
  std::string s = "threshold,day,decision_threshold,pod,pofd\n";
  for (int t = 0; t < nthr; ++t)
    for (const roc_point& p : roc_points(r.day[std::size_t(t)][0]))
      s += csv_line({thr_text(t), "all", number(p.e), number(p.pod), number(p.pofd)});
  return s;
}

std::string summary(const results& r) {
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
    std::snprintf(buf, sizeof buf, "%9s %9lld %9lld %9lld", thr_text(t).c_str(), (long long)c.n,
                  (long long)c.excluded, (long long)c.events);
    s += buf;
    for (double v : {c.base_rate, c.bs, c.bss, c.rel, c.res, c.unc, c.roc_area}) s += col(v);
    if (r.exact) s += col(r.auc[std::size_t(t)][0]);
    s += "\n";
  }
  return s;
}

void write_outputs(outputs& out, const results& r) {
  write_text(out.scores, scores_csv(r));
  write_text(out.reliability, reliability_csv(r));
  write_text(out.roc, roc_csv(r));
  draw_roc(r, out.roc_png.temp(), out.roc_png.path());
  draw_reliability(r, out.reliability_png.temp(), out.reliability_png.path());
  for (output_file* f : {&out.scores, &out.reliability, &out.roc, &out.roc_png,
                         &out.reliability_png})
    f->commit();
}

}  // namespace probscores
