// plot.cpp: the chart's mapping, axes, lines, markers and legend.
#include "plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace draw {

namespace {

constexpr colour grid_colour{225, 225, 225};
constexpr colour frame_colour{60, 60, 60};

// Gives v's fraction of the way from lo to hi, using log10 on a logarithmic axis. For example, lo
// 1, hi 100 and v 10 gives (1 - 0) / (2 - 0) = 0.5. Values outside [lo, hi] give fractions below 0
// or above 1, which land outside the area.
double scaled(const axis& a, double v) {
  if (!a.log) return (v - a.lo) / (a.hi - a.lo);
  return (std::log10(v) - std::log10(a.lo)) / (std::log10(a.hi) - std::log10(a.lo));
}

// A value can be placed only if it is finite and, on a logarithmic axis, positive, because log10
// of zero or a negative number is not finite.
bool on_axis(const axis& a, double v) { return std::isfinite(v) && (!a.log || v > 0); }

}  // namespace

std::vector<tick> even_ticks(double lo, double hi, double step, int decimals) {
  std::vector<tick> t;
  // The negated comparisons also reject NaN. A step that is not positive, or hi below lo, gives an
  // empty list.
  if (!(step > 0) || !(hi >= lo)) return t;
  // The count is rounded so that floating error in the division cannot drop the last tick: lo 0,
  // hi 1 and step 0.1 give n = 10, which is eleven ticks from 0 to 1.
  const long n = std::lround((hi - lo) / step);
  // The k <= 1000 bound caps the list at 1001 ticks, however small the step.
  for (long k = 0; k <= n && k <= 1000; ++k) {
    // Each value is lo plus a whole multiple of step rather than a running sum, so rounding errors
    // do not build up from tick to tick.
    const double v = lo + double(k) * step;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    t.push_back({v, buf});
  }
  return t;
}

std::vector<tick> decade_ticks(int a, int b) {
  std::vector<tick> t;
  for (int e = a; e <= b; ++e) {
    char buf[32];
    // Exponents 0 to 3 are written out as 1, 10, 100 and 1000. Every other exponent, negatives
    // included, is written as 1e followed by the exponent, so -2 gives "1e-2".
    if (e >= 0 && e <= 3) std::snprintf(buf, sizeof buf, "%.0f", std::pow(10.0, e));
    else std::snprintf(buf, sizeof buf, "1e%d", e);
    t.push_back({std::pow(10.0, e), buf});
  }
  return t;
}

chart::chart(canvas& c, double left, double top, double width, double height, axis x, axis y)
    : c_(c), left_(left), top_(top), width_(width), height_(height), x_(std::move(x)),
      y_(std::move(y)) {}

double chart::fx(double x) const { return left_ + scaled(x_, x) * width_; }
// Canvas y grows downward, so the fraction is measured up from the bottom edge: fraction 0 lands
// at top + height and fraction 1 at top.
double chart::fy(double y) const { return top_ + height_ - scaled(y_, y) * height_; }
point chart::at(double x, double y) const { return {fx(x), fy(y)}; }
bool chart::drawable(double x, double y) const { return on_axis(x_, x) && on_axis(y_, y); }

void chart::axes(double size) {
  const pen grid{grid_colour, 1, {}};
  const pen frame{frame_colour, 1, {}};
  const text_style xs{size, halign::centre, valign::top, black, 0, false};
  const text_style ys{size, halign::right, valign::middle, black, 0, false};
  double widest = 0;
  for (const tick& t : x_.ticks) {
    if (!on_axis(x_, t.at)) continue;
    // Rounding to a whole pixel and adding 0.5 centres a 1-pixel line on one column, so it is
    // drawn crisp instead of spread over two.
    const double px = std::round(fx(t.at)) + 0.5;
    c_.line({px, top_}, {px, top_ + height_}, grid);
    c_.line({px, top_ + height_}, {px, top_ + height_ + 5}, frame);
    c_.text({px, top_ + height_ + 8}, t.label, xs);
  }
  for (const tick& t : y_.ticks) {
    if (!on_axis(y_, t.at)) continue;
    const double py = std::round(fy(t.at)) + 0.5;
    c_.line({left_, py}, {left_ + width_, py}, grid);
    c_.line({left_ - 5, py}, {left_, py}, frame);
    c_.text({left_ - 8, py}, t.label, ys);
    // The widest y tick label sets how far left the rotated y-axis label is placed, so that the
    // two do not overlap.
    widest = std::max(widest, c_.text_width(t.label, ys));
  }
  c_.stroke_rect(std::round(left_) + 0.5, std::round(top_) + 0.5, std::round(width_),
                 std::round(height_), frame);
  c_.text({left_ + width_ / 2, top_ + height_ + 12 + 1.6 * size}, x_.label,
          {size, halign::centre, valign::top, black, 0, false});
  // Rotated 90 degrees, the label's bottom faces the area. It sits left of the area by 14 pixels,
  // plus the widest tick label, plus 0.4 of the font size.
  c_.text({left_ - 14 - widest - 0.4 * size, top_ + height_ / 2}, y_.label,
          {size, halign::centre, valign::bottom, black, 90, false});
}

void chart::title(std::string_view s, double size) {
  c_.text({left_ + width_ / 2, top_ - 0.9 * size}, s,
          {size, halign::centre, valign::bottom, black, 0, true});
}

void chart::line(std::span<const double> xs, std::span<const double> ys, const pen& p) {
  // The clip keeps segments that run past the axis range from drawing over the frame and labels.
  // unclip at the end lifts it.
  c_.clip(left_, top_, width_, height_);
  std::vector<point> run;
  const std::size_t n = std::min(xs.size(), ys.size());
  // The loop runs one step past the last point, so the final run is flushed too. Any point that
  // cannot be drawn ends the current run, which splits the line at that point.
  for (std::size_t k = 0; k <= n; ++k) {
    if (k < n && drawable(xs[k], ys[k])) {
      run.push_back(at(xs[k], ys[k]));
      continue;
    }
    c_.polyline(run, p);
    run.clear();
  }
  c_.unclip();
}

void chart::markers(std::span<const double> xs, std::span<const double> ys, double radius,
                    colour c) {
  // The clip is widened by the radius on every side, so a dot centred on the edge of the area is
  // drawn whole.
  c_.clip(left_ - radius, top_ - radius, width_ + 2 * radius, height_ + 2 * radius);
  for (std::size_t k = 0; k < std::min(xs.size(), ys.size()); ++k)
    if (drawable(xs[k], ys[k])) c_.dot(at(xs[k], ys[k]), radius, c);
  c_.unclip();
}

void chart::text(double x, double y, std::string_view s, const text_style& st) {
  if (drawable(x, y)) c_.text(at(x, y), s, st);
}

void chart::legend(std::span<const legend_item> items, corner where, double size) {
  if (items.empty()) return;
  const text_style st{size, halign::left, valign::middle, black, 0, false};
  const double row = 1.5 * size, sample = 2.2 * size, pad = 0.6 * size;
  double text_w = 0;
  for (const legend_item& it : items) text_w = std::max(text_w, c_.text_width(it.text, st));
  // The width is pad, the line sample, pad, the widest text and pad; the height is one row per
  // item between two pads. At size 12, row is 18, sample 26.4 and pad 7.2, so three items give a
  // height of 7.2 + 54 + 7.2 = 68.4.
  const double w = pad + sample + pad + text_w + pad, h = pad + row * double(items.size()) + pad;
  const bool right = where == corner::top_right || where == corner::bottom_right;
  const bool bottom = where == corner::bottom_left || where == corner::bottom_right;
  // The box sits 10 pixels in from the chosen corner's two edges and is snapped to a half pixel,
  // so its 1-pixel frame is crisp.
  const double x = std::round(right ? left_ + width_ - 10 - w : left_ + 10) + 0.5;
  const double y = std::round(bottom ? top_ + height_ - 10 - h : top_ + 10) + 0.5;
  c_.fill_rect(x, y, w, h, white);
  c_.stroke_rect(x, y, w, h, pen{frame_colour, 1, {}});
  for (std::size_t k = 0; k < items.size(); ++k) {
    // Each row is centred half a row below its top: with pad 7.2 and row 18, the first centre is
    // at y + 16.2 and the second at y + 34.2.
    const double cy = y + pad + row * (double(k) + 0.5);
    const legend_item& it = items[k];
    // An item with a zero-width pen gets no stroke and one with marker 0 gets no dot, so a row can
    // show a stroke, a dot, both, or text alone.
    if (it.line.width > 0) c_.line({x + pad, cy}, {x + pad + sample, cy}, it.line);
    if (it.marker > 0) c_.dot({x + pad + sample / 2, cy}, it.marker, it.line.c);
    c_.text({x + pad + sample + pad, cy}, it.text, st);
  }
}

}  // namespace draw
