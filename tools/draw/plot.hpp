// plot.hpp: charts on a canvas: a plotting area with two axes (linear or logarithmic), ticks
// with labels, axis labels, a title, lines and markers in data coordinates, and a legend.
//
// A chart maps data (x, y) into its area of the canvas: x from lo at the left edge to hi at the
// right, y from lo at the bottom to hi at the top; on a logarithmic axis by log10 of the value.
// A point with a coordinate that is not a number (or not positive on a logarithmic axis) is not
// drawn and breaks a line in two. Lines and markers are clipped to the area.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "draw.hpp"

namespace draw {

// Eight colours told apart on white, one per series of a chart. The scoring tools and the
// season report draw the eight thresholds in them, in order, so that a threshold has one colour
// on every chart.
inline constexpr colour series_colours[8] = {{31, 119, 180},  {255, 127, 14},  {44, 160, 44},
                                             {214, 39, 40},   {148, 103, 189}, {140, 86, 75},
                                             {227, 119, 194}, {23, 190, 207}};

struct tick {
  double at;
  std::string label;
};

struct axis {
  double lo = 0, hi = 1;  // lo < hi; both > 0 on a logarithmic axis
  bool log = false;
  std::vector<tick> ticks;
  std::string label;
};

// Ticks from lo to hi in steps of `step` (lo, lo + step, ...), labelled with `decimals` decimals.
std::vector<tick> even_ticks(double lo, double hi, double step, int decimals);
// Ticks at the powers of ten from 10^a to 10^b, labelled 1, 10, 100, 1000, 1e4, 1e5, ...
std::vector<tick> decade_ticks(int a, int b);

struct legend_item {
  std::string text;
  pen line;             // drawn as a short stroke when width > 0
  double marker = 0;    // radius of a dot in the pen's colour, 0 for none
};

enum class corner { top_left, top_right, bottom_left, bottom_right };

class chart {
 public:
  // The plotting area is the rectangle [left, left + width] x [top, top + height] of c.
  chart(canvas& c, double left, double top, double width, double height, axis x, axis y);

  point at(double x, double y) const;
  bool drawable(double x, double y) const;  // both coordinates map to the plane

  // The frame of the area, light grid lines and ticks at the axes' ticks, their labels and the
  // axis labels (font size in pixels).
  void axes(double size = 13);
  // A title centred above the area.
  void title(std::string_view s, double size = 16);
  void line(std::span<const double> xs, std::span<const double> ys, const pen& p);
  void markers(std::span<const double> xs, std::span<const double> ys, double radius, colour c);
  // Text anchored at a data position.
  void text(double x, double y, std::string_view s, const text_style& st);
  // A legend box with one row per item, inside the area at the corner.
  void legend(std::span<const legend_item> items, corner where, double size = 12);

 private:
  double fx(double x) const;
  double fy(double y) const;
  canvas& c_;
  double left_, top_, width_, height_;
  axis x_, y_;
};

}  // namespace draw
