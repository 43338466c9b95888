// plots.cpp: the ROC curves and the reliability diagram of the all-days counts, one curve per
// threshold, in the colours of the thresholds, drawn on a canvas of the caller's (a raster one
// for the PNG files, a vector one for SVG).
#include <cmath>
#include <cstdio>

#include "csv.hpp"
#include "estimator.hpp"
#include "plot.hpp"
#include "probscores.hpp"

namespace probscores {

namespace {

// One colour per threshold, as on every chart of the suite.
constexpr const draw::colour (&palette)[nthr] = draw::series_colours;
constexpr draw::colour diagonal_colour{150, 150, 150};

std::string with_value(const std::string& s, const char* what, double v) {
  char buf[64];
  if (std::isnan(v)) std::snprintf(buf, sizeof buf, "  %s NA", what);
  else std::snprintf(buf, sizeof buf, "  %s %.3f", what, v);
  return s + buf;
}

const draw::pen diagonal{diagonal_colour, 1.5, {6, 4}};

// A chart of [0, 1] x [0, 1] at the top of the canvas, with its axes, title and diagonal.
draw::chart unit_chart(draw::canvas& c, double height, const char* xlabel, const char* ylabel,
                       const char* title) {
  draw::axis x{0, 1, false, draw::even_ticks(0, 1, 0.1, 1), xlabel};
  draw::axis y{0, 1, false, draw::even_ticks(0, 1, 0.1, 1), ylabel};
  draw::chart ch(c, 100, 70, 580, height, x, y);
  ch.axes();
  ch.title(title);
  const double diag[2] = {0, 1};
  ch.line(diag, diag, diagonal);
  return ch;
}

}  // namespace

void draw_roc(const results& r, draw::canvas& c) {
  char title[96];
  std::snprintf(title, sizeof title, "ROC, all days (%d bins, decision thresholds k/%d)", r.bins,
                r.bins);
  draw::chart ch = unit_chart(c, 560, "false alarm rate (POFD)", "hit rate (POD)", title);
  std::vector<draw::legend_item> items;
  for (int t = 0; t < nthr; ++t) {
    const tally& a = r.day[std::size_t(t)][0];
    std::vector<double> xs{0}, ys{0};
    const std::vector<roc_point> pts = roc_points(a);
    for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
      xs.push_back(it->pofd);
      ys.push_back(it->pod);
    }
    xs.push_back(1);
    ys.push_back(1);
    const draw::pen p{palette[t], 2, {}};
    ch.line(xs, ys, p);
    ch.markers(std::span(xs).subspan(1, xs.size() - 2), std::span(ys).subspan(1, ys.size() - 2),
               3, palette[t]);
    items.push_back(
        {with_value(scorekit::threshold_label(thresholds[t]), "area", score(a).roc_area), p, 3});
  }
  items.push_back({"no skill", diagonal, 0});
  ch.legend(items, draw::corner::bottom_right);
  c.check("draw");
}

void draw_reliability(const results& r, draw::canvas& c) {
  char title[96];
  std::snprintf(title, sizeof title, "Reliability, all days (%d bins)", r.bins);
  draw::chart top = unit_chart(c, 540, "forecast probability", "observed frequency", title);

  // The pairs in each bin, on a logarithmic axis wide enough for the largest count.
  std::int64_t most = 1;
  for (int t = 0; t < nthr; ++t)
    for (const bin_count& b : r.day[std::size_t(t)][0].bins) most = std::max(most, b.n);
  const int decades = std::max(1, int(std::ceil(std::log10(2.0 * double(most)))));
  draw::axis bx{0, 1, false, draw::even_ticks(0, 1, 0.1, 1), "forecast probability (bin centre)"};
  draw::axis by{1, std::pow(10.0, decades), true, draw::decade_ticks(0, decades), "pairs in bin"};
  draw::chart low(c, 100, 740, 580, 170, bx, by);
  low.axes();
  low.title("Pairs in each bin", 14);

  std::vector<draw::legend_item> items;
  const int k = r.bins;
  for (int t = 0; t < nthr; ++t) {
    const tally& a = r.day[std::size_t(t)][0];
    std::vector<double> fx, oy, cx, cn;
    for (int b = 0; b < k; ++b) {
      const bin_count& bc = a.bins[std::size_t(b)];
      cx.push_back((b + 0.5) / k);
      cn.push_back(bc.n > 0 ? double(bc.n) : NAN);
      // An empty bin has no point and breaks the line.
      fx.push_back(bc.n > 0 ? bc.sum_f / double(bc.n) : NAN);
      oy.push_back(bc.n > 0 ? double(bc.events) / double(bc.n) : NAN);
    }
    const draw::pen p{palette[t], 2, {}};
    top.line(fx, oy, p);
    top.markers(fx, oy, 3.5, palette[t]);
    low.line(cx, cn, {palette[t], 1.5, {}});
    low.markers(cx, cn, 2.5, palette[t]);
    const scores s = score(a);
    items.push_back({with_value(with_value(scorekit::threshold_label(thresholds[t]), "BSS", s.bss),
                                "REL", s.rel),
                     p, 3.5});
  }
  items.push_back({"perfect reliability", diagonal, 0});
  top.legend(items, draw::corner::top_left);
  c.check("draw");
}

}  // namespace probscores
