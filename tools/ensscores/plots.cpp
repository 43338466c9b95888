// plots.cpp: the four charts of the all-days scores: the performance diagram, FSS against
// width, the rank histogram and spread against error by day. Each draws onto a canvas it is
// given, so one drawing serves the PNG and the SVG.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "csv.hpp"
#include "ensscores.hpp"
#include "estimator.hpp"
#include "plot.hpp"

namespace ensscores {

namespace {

// One colour per threshold, as on every chart of the suite.
constexpr const draw::colour (&palette)[nthr] = draw::series_colours;
// Grey of the CSI curves and bias lines, reused in their legend entry.
constexpr draw::colour guide{170, 170, 170};
constexpr draw::colour spread_colour{31, 119, 180}, error_colour{214, 39, 40};

// NaN is shown as NA, as in the tables.
std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NA";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// A step of 1, 2 or 5 times a power of ten that cuts [0, hi] into at most about 8 parts.
double nice_step(double hi) {
  // Non-positive or NaN input falls back to 1; hi = 11 gives raw 1.375 and p = 1, so step 2; hi =
  // 0.33 gives raw 0.04125, p = 0.01, so step 0.05.
  if (!(hi > 0)) return 1;
  const double raw = hi / 8, p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}
// Step 0.05 gives 2 decimals, 0.1 gives 1; the small subtraction keeps an exact power of ten such
// as 0.1 from rounding up to one extra decimal.
int decimals_of(double step) { return step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9)); }

// An axis from 0 to a little above `top` with even ticks.
draw::axis zero_axis(double top, const std::string& label) {
  // A zero, NaN or infinite top gives a 0..1 axis; top 0.2 gives hi 0.22, step 0.05 and end 0.25.
  const double hi = top > 0 && std::isfinite(top) ? top * 1.1 : 1;
  const double step = nice_step(hi);
  const double end = std::ceil(hi / step) * step;
  return draw::axis{0, end, false, draw::even_ticks(0, end, step, decimals_of(step)), label};
}

}  // namespace

size chart_size(int chart) {
  constexpr size sizes[ncharts] = {{780, 740}, {1180, 700}, {760, 520}, {900, 520}};
  return sizes[chart];
}

// Both axes are fixed to 0..1, and every marker is drawn from the all-days tables in r.day[0].
void draw_performance(const results& r, draw::canvas& c) {
  draw::axis x{0, 1, false, draw::even_ticks(0, 1, 0.1, 1), "success ratio (1 \u2212 FAR)"};
  draw::axis y{0, 1, false, draw::even_ticks(0, 1, 0.1, 1), "probability of detection (POD)"};
  draw::chart ch(c, 90, 60, 600, 600, x, y);
  ch.axes();
  ch.title("Performance diagram, all days: members and ensemble mean");

  // CSI = 1 / (1/SR + 1/POD - 1): a curve per level, labelled inside the frame just below
  // where it meets POD = 1 (at SR = CSI).
  const draw::pen csi_pen{guide, 1, {}};
  const draw::text_style small{10, draw::halign::left, draw::valign::top, {110, 110, 110}};
  for (int k = 1; k <= 9; ++k) {
    const double csi = k / 10.0;
    std::vector<double> xs, ys;
    for (int q = 0; q <= 400; ++q) {
      // From CSI = 1 / (1/SR + 1/POD - 1), 1/POD = 1/CSI + 1 - 1/SR; the curve runs SR from csi to
      // 1, and at SR = csi the denominator is exactly 1, so POD = 1.
      const double sr = csi + (1 - csi) * q / 400.0;  // POD = 1 at SR = csi
      const double den = 1 / csi + 1 - 1 / sr;
      xs.push_back(sr);
      ys.push_back(den > 0 ? std::min(1.0, 1 / den) : NAN);
    }
    ch.line(xs, ys, csi_pen);
    ch.text(csi + 0.006, 0.994, fixed(csi, 1), small);
  }
  // Frequency bias POD / SR: straight lines from the origin, labelled at the frame.
  const draw::pen bias_pen{guide, 1, {5, 4}};
  for (double b : {0.3, 0.5, 0.8, 1.0, 1.3, 1.5, 2.0, 3.0, 5.0}) {
    // Lines with bias at least 1 meet the top at SR = 1/b (b = 2 ends at 0.5, 1) and are labelled
    // above; lower biases meet the right edge at POD = b (b = 0.5 ends at 1, 0.5) and are labelled
    // to its right.
    const double sr = std::min(1.0, 1 / b), pod = b * sr;
    const double xs[2] = {0, sr}, ys[2] = {0, pod};
    ch.line(xs, ys, bias_pen);
    draw::text_style st = small;
    st.h = b >= 1 ? draw::halign::centre : draw::halign::left;
    st.v = b >= 1 ? draw::valign::bottom : draw::valign::middle;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%g", b);
    ch.text(b >= 1 ? sr : sr + 0.008, b >= 1 ? pod + 0.008 : pod, buf, st);
  }

  // One marker per forecast and threshold; crosshairs span the 95 % intervals of SR and POD.
  const bool ci = !r.ci.cont.empty();
  const day_counts& a = r.day[0];
  for (int t = 0; t < nthr; ++t)
    for (int f = 0; f < nfc; ++f) {
      const table_scores s = scores_of(a.cont[std::size_t(f)][std::size_t(t)]);
      const bool mean = f == nmem;
      if (ci) {
        // In table_score_names order entry 2 is SR and entry 0 is POD, so the horizontal hair
        // spans SR's interval at the point's POD and the vertical one POD's interval at its SR.
        const auto& iv = r.ci.cont[std::size_t(f * nthr + t)];
        const draw::pen hair{palette[t], mean ? 1.6 : 0.8, {}};
        const double hx[2] = {iv[2].low, iv[2].high}, hy[2] = {s.pod, s.pod};
        const double vx[2] = {s.sr, s.sr}, vy[2] = {iv[0].low, iv[0].high};
        ch.line(hx, hy, hair);
        ch.line(vx, vy, hair);
      }
      const double px[1] = {s.sr}, py[1] = {s.pod};
      // The mean's marker is drawn black and larger first, then in the threshold colour on top,
      // leaving a dark ring that sets it apart from the members.
      if (mean) ch.markers(px, py, 6.5, draw::black);
      ch.markers(px, py, mean ? 5 : 2.6, palette[t]);
    }
  std::vector<draw::legend_item> items;
  for (int t = 0; t < nthr; ++t)
    items.push_back({scorekit::threshold_label(thresholds[t]), {palette[t], 0, {}}, 4});
  items.push_back({"small: members, large: mean", {draw::black, 0, {}}, 0});
  items.push_back({"CSI (solid), bias (dashed)", {guide, 1.5, {}}, 0});
  ch.legend(items, draw::corner::bottom_right, 11);
}

// One panel per threshold in two rows of four (t % 4 across, t / 4 down); the x range reaches a
// factor 1.4 beyond the smallest and largest width, 1..129 giving about 0.71..181.
void draw_fss(const results& r, draw::canvas& c) {
  const std::size_t nw = r.widths.size();
  const auto [lo, hi] = std::minmax_element(r.widths.begin(), r.widths.end());
  const double x0 = nw ? *lo / 1.4 : 0.5, x1 = nw ? *hi * 1.4 : 2;
  std::vector<draw::tick> ticks;
  for (int w : r.widths) ticks.push_back({double(w), std::to_string(w)});
  c.text({c.width() / 2.0, 26}, "Fractions Skill Score against neighbourhood width, all days",
         {17, draw::halign::centre, draw::valign::middle, draw::black, 0, true});
  const day_counts& a = r.day[0];
  const draw::pen ens_pen{draw::black, 2, {}}, members_pen{{90, 90, 90}, 1.5, {6, 4}};
  const draw::pen useful_pen{{214, 39, 40}, 1.2, {2, 3}};
  for (int t = 0; t < nthr; ++t) {
    const double left = 70 + (t % 4) * 280.0, top = 70 + (t / 4) * 310.0;
    draw::axis x{x0, x1, true, ticks, "width (grid points)"};
    draw::axis y{0, 1, false, draw::even_ticks(0, 1, 0.2, 1), t % 4 == 0 ? "FSS" : ""};
    draw::chart ch(c, left, top, 220, 220, x, y);
    ch.axes(11);
    ch.title(scorekit::threshold_label(thresholds[t]), 14);
    std::vector<double> xs, ens, members, lo_ci, hi_ci;
    for (std::size_t wi = 0; wi < nw; ++wi) {
      xs.push_back(r.widths[wi]);
      auto at = [&](int f) { return (std::size_t(f) * nthr + std::size_t(t)) * nw + wi; };
      ens.push_back(fss_of(a.fss[at(nmem)]));
      // The members' curve is the plain mean of the nine members' FSS at that width, skipping NaN
      // members, and NaN when every member is NaN.
      double sum = 0;
      int n = 0;
      for (int m = 0; m < nmem; ++m) {
        const double v = fss_of(a.fss[at(m)]);
        if (!std::isnan(v)) sum += v, ++n;
      }
      members.push_back(n > 0 ? sum / n : NAN);
      if (!r.ci.fss.empty()) {
        const double bx[2] = {xs.back(), xs.back()};
        const double by[2] = {r.ci.fss[at(nmem)].low, r.ci.fss[at(nmem)].high};
        ch.line(bx, by, {draw::black, 1.2, {}});
      }
    }
    // Same f0 as fss.csv's all-days row, giving the horizontal line at the FSS-useful level.
    const double f0 = a.scored > 0 ? double(a.events[std::size_t(t)]) / double(a.scored) : NAN;
    const double ux[2] = {x0, x1}, uy[2] = {0.5 + f0 / 2, 0.5 + f0 / 2};
    ch.line(ux, uy, useful_pen);
    ch.line(xs, members, members_pen);
    ch.markers(xs, members, 2.5, {90, 90, 90});
    ch.line(xs, ens, ens_pen);
    ch.markers(xs, ens, 3.5, palette[t]);
  }
  const draw::legend_item items[] = {{"ensemble (95 % interval)", ens_pen, 3.5},
                                     {"mean of the nine members", members_pen, 2.5},
                                     {"FSS useful = 0.5 + f0 / 2", useful_pen, 0}};
  // The legend is laid out by hand along the bottom edge, each entry moving the next one right by
  // its text width plus 60.
  double x = 100;
  const double y = c.height() - 22;
  const draw::text_style st{12, draw::halign::left, draw::valign::middle, draw::black};
  for (const draw::legend_item& it : items) {
    c.line({x, y}, {x + 30, y}, it.line);
    if (it.marker > 0) c.dot({x + 15, y}, it.marker, it.line.c);
    c.text({x + 38, y}, it.text, st);
    x += 60 + c.text_width(it.text, st);
  }
}

// Bars show relative frequencies; most starts at 1/10 so the flat reference line stays on the axis
// even when every bar is lower or the histogram is empty.
void draw_rank(const results& r, draw::canvas& c) {
  const day_counts& a = r.day[0];
  std::int64_t total = 0;
  for (std::int64_t v : a.rank) total += v;
  double most = 1.0 / nranks;
  for (std::int64_t v : a.rank)
    if (total > 0) most = std::max(most, double(v) / double(total));
  std::vector<draw::tick> ticks;
  for (int k = 1; k <= nranks; ++k) ticks.push_back({double(k), std::to_string(k)});
  draw::axis x{0.4, nranks + 0.6, false, ticks, "rank of the observation among the nine members"};
  draw::chart ch(c, 90, 60, 620, 370, x, zero_axis(most, "relative frequency"));
  ch.axes();
  ch.title("Rank histogram, all days (" + std::to_string(a.all_zero) +
               " points where all ten are 0 left out)",
           15);
  for (int k = 0; k < nranks && total > 0; ++k) {
    const double f = double(a.rank[std::size_t(k)]) / double(total);
    // Each bar is centred on its rank and 0.76 wide, from the frequency down to 0.
    const draw::point p0 = ch.at(k + 1 - 0.38, f), p1 = ch.at(k + 1 + 0.38, 0);
    c.fill_rect(p0.x, p0.y, p1.x - p0.x, p1.y - p0.y, palette[0]);
  }
  const double fx[2] = {0.4, nranks + 0.6}, fy[2] = {1.0 / nranks, 1.0 / nranks};
  const draw::pen flat{draw::black, 1.5, {6, 4}};
  ch.line(fx, fy, flat);
  const draw::legend_item items[] = {{"flat: 1/10 each", flat, 0}};
  ch.legend(items, draw::corner::top_right);
}

// q[3] and q[4] are rmse_mean and spread in crps_score_names order; days with NaN scores do not
// raise the axis top, and the legend gives the all-days values with the spread-error ratio q[5].
void draw_spread(const results& r, draw::canvas& c) {
  std::vector<double> days_x, spread, rmse;
  double top = 0;
  for (int d = 1; d <= ndays; ++d) {
    const auto q = crps_scores_of(r.day[std::size_t(d)].crps);
    days_x.push_back(d);
    rmse.push_back(q[3]);
    spread.push_back(q[4]);
    for (double v : {q[3], q[4]})
      if (std::isfinite(v)) top = std::max(top, v);
  }
  draw::axis x{0.5, ndays + 0.5, false, draw::even_ticks(1, ndays, 1, 0), "day"};
  draw::chart ch(c, 90, 60, 760, 370, x, zero_axis(top, "mm"));
  ch.axes();
  ch.title("Spread and RMSE of the ensemble mean by day", 15);
  const draw::pen sp{spread_colour, 2, {}}, er{error_colour, 2, {}};
  ch.line(days_x, rmse, er);
  ch.markers(days_x, rmse, 3, error_colour);
  ch.line(days_x, spread, sp);
  ch.markers(days_x, spread, 3, spread_colour);
  const auto all = crps_scores_of(r.day[0].crps);
  const draw::legend_item items[] = {
      {"RMSE of the mean, all days " + fixed(all[3], 3), er, 3},
      {"spread, all days " + fixed(all[4], 3) + " (ratio " + fixed(all[5], 2) + ")", sp, 3}};
  ch.legend(items, draw::corner::bottom_right);
}

}  // namespace ensscores
