// fixture.cpp: the crafted season.
#include "fixture.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "draw.hpp"
#include "plot.hpp"

namespace fixture {

namespace {

// The eight thresholds as text, so every table's threshold column carries exactly these strings;
// the index t used below runs over them.
const char* const thr[8] = {"0.254", "2.54", "6.35", "12.7", "19.05", "25.4", "38.1", "50.8"};
const char* const members[9] = {"cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"};
// Probability bins of width 0.1: bin k spans k/10 to (k+1)/10.
constexpr int bins = 10;

// Writes the shortest form that reads back to the same double, and writes NaN as "NA", so values
// parsed back from the tables equal those computed here.
std::string num(double v) {
  if (std::isnan(v)) return "NA";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Writes bytes unchanged; an unopenable path is skipped without a word, so a missing file shows
// only when the report reads the directory.
void put(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Date d days after first, rolling over months and years; February always has 28 days here.
// Example: "2024-07-01" with d = 30 gives day 31, not over July's 31, so "2024-07-31"; with d = 31
// day 32 becomes August 1.
std::string date_of(const std::string& first, int d) {
  int y = 0, m = 0, day = 0;
  std::sscanf(first.c_str(), "%d-%d-%d", &y, &m, &day);
  static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  day += d;
  while (day > len[m - 1]) {
    day -= len[m - 1];
    if (++m > 12) m = 1, ++y;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
  return buf;
}

// NaN rather than infinity for a zero denominator, so the cell is written "NA".
double ratio(double a, double b) { return b != 0 ? a / b : NAN; }

// A chart with a title and a few lines, saved as PNG and, when asked, SVG.
void chart(const std::string& stem, const std::string& title, bool svg, std::uint64_t seed) {
  // A vector surface, so the same drawing can be saved as SVG as well as PNG.
  draw::canvas c(480, 360, draw::white, stem + ".png", draw::surface_kind::vector);
  draw::chart ch(c, 60, 40, 380, 270, draw::axis{0, 1, false, draw::even_ticks(0, 1, 0.2, 1), "x"},
                 draw::axis{0, 1, false, draw::even_ticks(0, 1, 0.2, 1), "y"});
  ch.axes();
  ch.title(title);
  // Each chart has its own generator, so its curves depend only on the seed passed in and not on
  // the season's draws.
  std::mt19937_64 g(seed);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> xs, ys;
    for (int i = 0; i <= 10; ++i) {
      xs.push_back(i / 10.0);
      // Curve k follows x^(0.3+0.3k), scaled by a factor between 0.9 and 0.999, so the three lines
      // differ but stay inside the unit axes.
      ys.push_back(std::pow(i / 10.0, 0.3 + 0.3 * k) * (0.9 + 0.1 * double(g() % 100) / 100));
    }
    ch.line(xs, ys, draw::pen{draw::colour{std::uint8_t(60 * k), 80, std::uint8_t(200 - 60 * k)}, 2, {}});
  }
  c.save_png(stem + ".png");
  if (svg) c.save_svg(stem + ".svg");
}

// A small PNG of twelve stripes whose green component is shade and a label naming it, so maps with
// different shades differ in content.
void map_png(const std::string& path, int shade) {
  draw::canvas c(240, 200, draw::white, path);
  for (int k = 0; k < 12; ++k)
    c.fill_rect(10 + 18 * k, 20, 16, 160, draw::colour{std::uint8_t(20 * k), std::uint8_t(shade), 150});
  c.text({120, 14}, "map " + std::to_string(shade), draw::text_style{12, draw::halign::centre});
  c.save_png(path);
}

}  // namespace

// With the same options the output is the same byte for byte, since every number comes from one
// seeded generator; mkdir results are ignored, so an existing directory is reused.
void write_season(const options& o) {
  ::mkdir(o.dir.c_str(), 0777);
  const std::string sd = o.dir + "/scores";
  ::mkdir(sd.c_str(), 0777);
  std::mt19937_64 g(o.seed);
  // g() >> 11 keeps 53 random bits and dividing by 2^53 gives [0, 1), scaled to [lo, hi). All
  // draws share g, so their order fixes every value: adding or moving a draw changes every later
  // number.
  auto uni = [&](double lo, double hi) { return lo + (hi - lo) * double(g() >> 11) / 9007199254740992.0; };
  const int D = o.days;

  // --- probabilistic: per day and bin n, events, sum of f; the Brier sums from them.
  std::string sc = "threshold,day,n,excluded,events,base_rate,bs,bss,rel,res,unc,roc_area,bs_low,bs_high,bss_low,bss_high,roc_area_low,roc_area_high\n";
  std::string rel = "threshold,day,bin,lower,upper,n,mean_forecast,observed_frequency\n";
  std::string roc = "threshold,day,decision_threshold,pod,pofd\n";
  // Per threshold: day rows from fresh bin counts, then an "all" row from totals over days, so the
  // report's pooling of day rows can be checked against it.
  for (int t = 0; t < 8; ++t) {
    std::vector<double> tn(bins), tev(bins), tf(bins);
    double TN = 0, TE = 0, TS = 0;
    // From per-bin counts n, events ev and forecast sums sf with totals N, E and S (sum of squared
    // errors), fills out with BS = S/N, BSS = 1 − BS/unc, reliability, resolution, uncertainty
    // ob(1 − ob) and ROC area.
    auto scores_of = [&](const std::vector<double>& n, const std::vector<double>& ev,
                         const std::vector<double>& sf, double N, double E, double S, double* out) {
      const double bs = ratio(S, N), ob = ratio(E, N), unc = ob * (1 - ob);
      double r = 0, s = 0;
      for (int k = 0; k < bins; ++k)
        if (n[k] > 0) {
          r += n[k] * std::pow(sf[k] / n[k] - ev[k] / n[k], 2);
          s += n[k] * std::pow(ev[k] / n[k] - ob, 2);
        }
      double area = 0, px = 0, py = 0, h = 0, f = 0;
      // Walks bins 9 down to 1, each step counting bins k and above as "yes": hits gather events,
      // false alarms non-events, and a trapezoid is added; bin 0 is never a decision threshold.
      for (int k = bins - 1; k >= 1; --k) {
        h += ev[k];
        f += n[k] - ev[k];
        const double x = f / (N - E), y = h / E;
        area += (x - px) * (y + py) / 2;
        px = x, py = y;
      }
      // The last trapezoid closes the curve at (1, 1).
      area += (1 - px) * (1 + py) / 2;
      out[0] = bs, out[1] = unc > 0 ? 1 - bs / unc : NAN, out[2] = r / N, out[3] = s / N, out[4] = unc, out[5] = area;
    };
    for (int d = 1; d <= D; ++d) {
      std::vector<double> n(bins), ev(bins), sf(bins);
      double N = 0, E = 0, S = 0;
      for (int k = 0; k < bins; ++k) {
        // Cases fall with bin and threshold: a draw of 2000 at k = 0, t = 1 gives 1000. The
        // smallest is floor(50 / 17) = 2, so no bin is ever empty.
        n[k] = std::floor(uni(50, 4000) / (1 + k + t));
        const double fk = (k + uni(0.2, 0.8)) / bins;
        // Events are n times fk plus noise of ±0.15, clamped to [0, 1] and floored to a whole
        // count.
        ev[k] = std::floor(n[k] * std::min(1.0, std::max(0.0, fk + uni(-0.15, 0.15))));
        sf[k] = fk * n[k];
        N += n[k], E += ev[k];
        // Sum over the bin's cases of (f − o)², every case forecast fk: n·fk² − 2·fk·events +
        // events, since o² = o.
        S += n[k] * fk * fk - 2 * fk * ev[k] + ev[k];
        tn[k] += n[k], tev[k] += ev[k], tf[k] += sf[k];
        rel += std::string(thr[t]) + "," + std::to_string(d) + "," + std::to_string(k + 1) + "," +
               num(double(k) / bins) + "," + num(double(k + 1) / bins) + "," + num(n[k]) + "," +
               num(n[k] > 0 ? sf[k] / n[k] : NAN) + "," + num(n[k] > 0 ? ev[k] / n[k] : NAN) + "\n";
      }
      // Only S changes, after the reliability rows are written, so only BS and BSS of the day and
      // all rows differ from system A's; reliability, resolution and ROC stay A's.
      if (t == 1) S *= o.bs_factor;
      TN += N, TE += E, TS += S;
      double v[6];
      scores_of(n, ev, sf, N, E, S, v);
      // Excluded is written as 12 per day, and the six interval fields are left empty, to become
      // NA below.
      sc += std::string(thr[t]) + "," + std::to_string(d) + "," + num(N) + ",12," + num(E) + "," + num(E / N) +
            "," + num(v[0]) + "," + num(v[1]) + "," + num(v[2]) + "," + num(v[3]) + "," + num(v[4]) + "," +
            num(v[5]) + ",,,,,,\n";
    }
    double v[6];
    scores_of(tn, tev, tf, TN, TE, TS, v);
    // The all row's intervals are fixed offsets around its own scores: BS ×0.97 to ×1.03, BSS
    // ±0.02, ROC area ±0.01.
    sc += std::string(thr[t]) + ",all," + num(TN) + "," + std::to_string(12 * D) + "," + num(TE) + "," +
          num(TE / TN) + "," + num(v[0]) + "," + num(v[1]) + "," + num(v[2]) + "," + num(v[3]) + "," +
          num(v[4]) + "," + num(v[5]) + "," + num(v[0] * 0.97) + "," + num(v[0] * 1.03) + "," +
          num(v[1] - 0.02) + "," + num(v[1] + 0.02) + "," + num(v[5] - 0.01) + "," + num(v[5] + 0.01) + "\n";
    for (int k = 0; k < bins; ++k)
      rel += std::string(thr[t]) + ",all," + std::to_string(k + 1) + "," + num(double(k) / bins) + "," +
             num(double(k + 1) / bins) + "," + num(tn[k]) + "," + num(tf[k] / tn[k]) + "," + num(tev[k] / tn[k]) + "\n";
    // ROC points only for all days, at decision thresholds 0.9 down to 0.1, matching the ROC walk
    // in scores_of.
    double h = 0, f = 0;
    for (int k = bins - 1; k >= 1; --k) {
      h += tev[k], f += tn[k] - tev[k];
      roc += std::string(thr[t]) + ",all," + num(double(k) / bins) + "," + num(h / TE) + "," + num(f / (TN - TE)) + "\n";
    }
  }
  // Empty per-day fields of the interval columns are written NA as the tools do.
  std::string fixed;
  // A comma followed by a comma, a newline or the end of the text becomes ",NA": "0.5,,\n" becomes
  // "0.5,NA,NA\n". Only the scores table is rewritten this way.
  for (std::size_t at = 0; at < sc.size(); ++at) {
    if (sc[at] == ',' && (at + 1 == sc.size() || sc[at + 1] == ',' || sc[at + 1] == '\n')) {
      fixed += ",NA";
      continue;
    }
    fixed += sc[at];
  }
  put(sd + "/scores.csv", fixed);
  put(sd + "/reliability.csv", rel);
  put(sd + "/roc.csv", roc);
  // Seeds +1 to +6 give every chart different curves.
  chart(sd + "/reliability", "Reliability", o.svg_charts, o.seed + 1);
  chart(sd + "/roc", "ROC", o.svg_charts, o.seed + 2);

  if (o.ensscores) {
    std::string ct = "forecast,threshold,day,n,excluded,a,b,c,d,pod,far,sr,csi,fbias,ets,hss,pod_low,pod_high,far_low,far_high,sr_low,sr_high,csi_low,csi_high,fbias_low,fbias_high,ets_low,ets_high,hss_low,hss_high\n";
    // From a hits, b false alarms, c misses and d correct negatives, in the header's order: POD,
    // FAR, SR, CSI, frequency bias, ETS with random hits ar, and HSS.
    auto cscores = [](double a, double b, double c, double d) {
      const double n = a + b + c + d, ar = (a + b) * (a + c) / n;
      return std::vector<double>{ratio(a, a + c), ratio(b, a + b), ratio(a, a + b), ratio(a, a + b + c),
                                 ratio(a + b, a + c), ratio(a - ar, a + b + c - ar),
                                 ratio(2 * (a * d - b * c), (a + c) * (c + d) + (a + b) * (b + d))};
    };
    std::vector<std::string> fc(members, members + 9);
    fc.push_back("mean");
    for (const std::string& f : fc)
      for (int t = 0; t < 8; ++t) {
        double A = 0, B = 0, C = 0, Dd = 0;
        for (int d = 1; d <= D; ++d) {
          double a = std::floor(uni(200, 900) / (1 + t)), b = std::floor(uni(100, 500) / (1 + t)),
                 c = std::floor(uni(100, 500) / (1 + t)), dd = 200000 - a - b - c;
          // Moves misses to hits for the mean at 0.254 mm, keeping a + c, so POD rises by shift /
          // (a + c) on each day.
          if (f == "mean" && t == 0) a += o.hits_shift, c -= o.hits_shift;
          // At 6.35 mm, odd days gain mixed_shift hits and even days 1 − mixed_shift: with 6 that
          // is +6 and −5, better over the season but not on every day. Misses stay, so a + c
          // changes.
          if (f == "mean" && t == 2 && o.mixed_shift) a += d % 2 ? o.mixed_shift : 1 - o.mixed_shift;
          A += a, B += b, C += c, Dd += dd;
          ct += f + "," + thr[t] + "," + std::to_string(d) + "," + num(a + b + c + dd) + ",0," + num(a) + "," +
                num(b) + "," + num(c) + "," + num(dd);
          for (double v : cscores(a, b, c, dd)) ct.append(",").append(num(v));
          for (int k = 0; k < 14; ++k) ct += ",NA";
          ct += "\n";
        }
        ct += f + "," + thr[t] + ",all," + num(A + B + C + Dd) + ",0," + num(A) + "," + num(B) + "," + num(C) + "," + num(Dd);
        const std::vector<double> v = cscores(A, B, C, Dd);
        for (double x : v) ct.append(",").append(num(x));
        // All-days intervals are each score ±0.01, written as low, high pairs.
        for (double x : v) ct.append(",").append(num(x - 0.01)).append(",").append(num(x + 0.01));
        ct += "\n";
      }
    put(sd + "/contingency.csv", ct);

    std::string fs = "forecast,threshold,width,day,centres,sff,soo,sfo,fbs,fss,f0,fss_useful,fss_low,fss_high\n";
    for (int t = 0; t < 8; ++t)
      for (int w : {1, 5, 11}) {
        double N = 0, FF = 0, OO = 0, FO = 0, F0 = 0;
        for (int d = 1; d <= D; ++d) {
          const double n = 240000, f0 = uni(0.02, 0.3) / (1 + t);
          // oo, ff and fo stand for the sums of squares and products; fo's upper bound grows with
          // width, so FSS tends to rise with width.
          const double oo = n * f0 * uni(0.5, 0.9), ff = oo * uni(0.8, 1.2), fo = std::sqrt(ff * oo) * uni(0.3, 0.5 + 0.04 * w);
          N += n, FF += ff, OO += oo, FO += fo, F0 += n * f0;
          const double fbs = (ff - 2 * fo + oo) / n, fss = 1 - fbs / ((ff + oo) / n);
          fs += std::string("ens,") + thr[t] + "," + std::to_string(w) + "," + std::to_string(d) + "," + num(n) + "," +
                num(ff) + "," + num(oo) + "," + num(fo) + "," + num(fbs) + "," + num(fss) + "," + num(f0) + "," +
                num(0.5 + f0 / 2) + ",NA,NA\n";
        }
        // The all row comes from summed sums, not from an average of the days' FSS.
        const double fbs = (FF - 2 * FO + OO) / N, fss = 1 - fbs / ((FF + OO) / N);
        fs += std::string("ens,") + thr[t] + "," + std::to_string(w) + ",all," + num(N) + "," + num(FF) + "," + num(OO) +
              "," + num(FO) + "," + num(fbs) + "," + num(fss) + "," + num(F0 / N) + "," + num(0.5 + F0 / N / 2) + "," +
              num(fss - 0.02) + "," + num(fss + 0.02) + "\n";
      }
    put(sd + "/fss.csv", fs);

    // Ten ranks per day, each row also carrying that day's all-zero count; the all rows sum counts
    // and zeros over days.
    std::string rk = "day,rank,count,all_zero\n";
    std::vector<double> tot(10);
    double tz = 0;
    for (int d = 1; d <= D; ++d) {
      const double z = std::floor(uni(1000, 5000));
      tz += z;
      for (int r = 1; r <= 10; ++r) {
        const double c = std::floor(uni(500, 1500));
        tot[r - 1] += c;
        rk += std::to_string(d) + "," + std::to_string(r) + "," + num(c) + "," + num(z) + "\n";
      }
    }
    for (int r = 1; r <= 10; ++r) rk += "all," + std::to_string(r) + "," + num(tot[r - 1]) + "," + num(tz) + "\n";
    put(sd + "/rank.csv", rk);

    std::string cr = "day,n,crps,crps_fair,mae_mean,rmse_mean,spread,spread_error_ratio,crps_low,crps_high,crps_fair_low,crps_fair_high,mae_mean_low,mae_mean_high,rmse_mean_low,rmse_mean_high,spread_low,spread_high,spread_error_ratio_low,spread_error_ratio_high\n";
    double N = 0, C = 0, CF = 0, M = 0, R2 = 0, S2 = 0;
    for (int d = 1; d <= D; ++d) {
      // The shift enters c, and the other columns are derived from c, so it also moves fair CRPS,
      // MAE, RMSE and spread.
      const double n = 260000 - std::floor(uni(0, 100)), c = uni(0.5, 2.5) + o.crps_shift, cf = c * 0.97,
                   m = c * 1.3, r = m * 1.5, s = r * uni(0.5, 0.9);
      // Weighted by n: the all row's CRPS, fair CRPS and MAE are n-weighted means, and RMSE and
      // spread roots of n-weighted mean squares.
      N += n, C += n * c, CF += n * cf, M += n * m, R2 += n * r * r, S2 += n * s * s;
      cr += std::to_string(d) + "," + num(n) + "," + num(c) + "," + num(cf) + "," + num(m) + "," + num(r) + "," +
            num(s) + "," + num(s / r);
      for (int k = 0; k < 12; ++k) cr += ",NA";
      cr += "\n";
    }
    const double r = std::sqrt(R2 / N), s = std::sqrt(S2 / N);
    const double all[6] = {C / N, CF / N, M / N, r, s, s / r};
    cr += "all," + num(N);
    for (double x : all) cr += "," + num(x);
    for (double x : all) cr += "," + num(x * 0.95) + "," + num(x * 1.05);
    cr += "\n";
    put(sd + "/crps.csv", cr);
    chart(sd + "/performance", "Performance diagram", o.svg_charts, o.seed + 3);
    chart(sd + "/fss", "FSS against width", o.svg_charts, o.seed + 4);
    chart(sd + "/rank", "Rank histogram", o.svg_charts, o.seed + 5);
    chart(sd + "/spread", "Spread and error", o.svg_charts, o.seed + 6);
  }

  ::mkdir((o.dir + "/maps").c_str(), 0777);
  // Each map has its own shade, so the four files differ.
  map_png(o.dir + "/maps/prob_r001.png", 40);
  map_png(o.dir + "/maps/prob_r008.png", 120);
  map_png(o.dir + "/maps/ST4_r001.png", 200);
  map_png(o.dir + "/maps/prob_r017.png", 80);  // day 3, 0.254 mm

  // A fixed 4096-byte observation file; obs_byte changes byte 100, so seasons with different
  // obs_byte have different observation files.
  std::string obs(4096, '\0');
  for (std::size_t k = 0; k < obs.size(); ++k) obs[k] = char(k * 7 % 251);
  obs[100] = char(obs[100] + o.obs_byte);
  put(o.dir + "/ST4.dat", obs);

  // Without season.json, the report has only these dated files to take the season's days from:
  // 2024-07-01 to 2024-07-30 for the defaults.
  if (!o.season_json) {
    // What a run without season.json leaves: the analyses' days.
    ::mkdir((o.dir + "/days").c_str(), 0777);
    ::mkdir((o.dir + "/days/obs").c_str(), 0777);
    for (int d = 0; d < D; ++d) put(o.dir + "/days/obs/" + date_of(o.first_date, d) + ".rec", "x");
    return;
  }
  // With hostile, markup, a script and entities are appended to names and paths so the page's
  // escaping is exercised; otherwise evil is empty.
  const std::string evil = o.hostile ? "<script>window.__pwned=1</script>&amp;\"q\"'s'<b>x</b>" : "";
  // JSON quoting that escapes only the double quote and the backslash; every other byte passes as
  // it is.
  auto js = [](const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  };
  std::string j = "{\"format\": \"precip-season 1\",\n \"config\": " + js("/seasons/a&b/<season>.yaml" + evil) +
                  ",\n \"output\": " + js(o.dir) + ",\n \"dates\": [";
  for (int d = 0; d < D; ++d) j += (d ? ", " : "") + js(date_of(o.first_date, d));
  j += "],\n \"members\": [";
  for (int m = 0; m < 9; ++m) {
    const std::string name = std::string(members[m]) + (o.hostile && m == 0 ? evil : "");
    // Member 8 alone gets a select object; the pattern carries evil inside its path.
    j += std::string(m ? ",\n  " : "\n  ") + "{\"name\": " + js(name) + ", \"pattern\": " +
         js("/data/" + std::string(members[m]) + "/" + evil + "f_{ymd}.txt") + ", \"kind\": \"auto\", " +
         "\"days\": {\"listing\": 15, \"record\": 15}" +
         (m == 8 ? std::string(", \"select\": {\"shortName\": ") + js("tp" + evil) + "}" : "") + "}";
  }
  // The analysis pattern always carries an img tag with quotes, hostile or not, and run times are
  // fixed text so the file does not change between runs.
  j += "],\n \"analysis\": {\"pattern\": " + js("/data/st4/<img src=x onerror=\"window.__pwned=2\">{ymd}.grb2") +
       ", \"kind\": \"grib\", \"days\": {\"grib\": 30}},\n \"programs\": {\"ensverify\": " +
       js("1.0 " + evil) + ", \"probscores\": \"1.0\"},\n \"run\": {\"started\": \"2024-08-01T10:00:00Z\", "
       "\"finished\": \"2024-08-01T10:03:12Z\", \"host\": " + js("node" + evil) + "}}\n";
  put(o.dir + "/season.json", j);
}

}  // namespace fixture
