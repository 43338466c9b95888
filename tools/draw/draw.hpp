// draw.hpp: what the tools draw alike: a canvas of W x H pixels, text in DejaVu Sans, lines,
// filled shapes, raster blocks, and the canvas saved as a PNG file atomically, or (a vector
// canvas) as SVG too.
//
// A raster canvas is an opaque cairo image (no alpha): each pixel a native-endian 32-bit word
// 0x00RRGGBB. A vector canvas records the drawing (a cairo recording surface) and renders it
// when saved: as the same opaque image for PNG, or through cairo's SVG surface as SVG, so a
// chart's picture and its SVG come from one drawing. Coordinates are pixels from the top-left corner, x to the right, y down; the pixel
// (i, j) covers [i, i + 1) x [j, j + 1), so a one-pixel line is crisp on a half-integer
// coordinate. Every cairo failure, and text that would be silently dropped for want of a font,
// ends the tool with one line (tool_fail) naming the canvas and the library's own words.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class output_file;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace draw {

struct colour {
  std::uint8_t r = 0, g = 0, b = 0;
  constexpr std::uint32_t word() const {
    return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
  }
  friend constexpr bool operator==(colour, colour) = default;
};
inline constexpr colour black{0, 0, 0};
inline constexpr colour white{255, 255, 255};

// The colour of a pixel word as the canvas stores it.
constexpr colour colour_of(std::uint32_t w) {
  return {std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)};
}

struct point {
  double x = 0, y = 0;
};

// How a line is stroked: colour, width in pixels, dashes (lengths on, off, on, ... in pixels;
// empty for a solid line), and whether it is drawn without antialiasing: whole pixels of the
// pen's colour, crisp for lines one pixel wide on a raster (map outlines), quicker to draw and
// to compress. An aliased line should be at least one pixel wide, or it breaks up.
struct pen {
  colour c = black;
  double width = 1;
  std::vector<double> dashes;
  bool aliased = false;
};

// Which point of the text's box stands at the given position: horizontally left, centre or
// right; vertically the top of the font's ascent, the middle of it, the baseline, or the bottom
// of the descent.
enum class halign { left, centre, right };
enum class valign { top, middle, baseline, bottom };

struct text_style {
  double size = 12;  // font size in pixels
  halign h = halign::left;
  valign v = valign::baseline;
  colour c = black;
  double angle = 0;  // degrees, counter-clockwise about the anchor (90 reads bottom to top)
  bool bold = false;
};

// What a canvas draws on: pixels at once (maps: quick, and `blit` writes pixels directly), or a
// record of the drawing that is rendered when saved (charts that are wanted as SVG as well).
enum class surface_kind { raster, vector };

class canvas {
 public:
  // A canvas of w x h pixels filled with `background`; `name` stands for it in messages (the
  // output's file name, say). 1 <= w, h <= 32767, else the tool stops.
  canvas(int w, int h, colour background, std::string name,
         surface_kind kind = surface_kind::raster);
  ~canvas();
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;

  int width() const { return w_; }
  int height() const { return h_; }
  surface_kind kind() const { return kind_; }

  void fill_rect(double x, double y, double w, double h, colour c);
  void stroke_rect(double x, double y, double w, double h, const pen& p);
  void line(point a, point b, const pen& p);
  void polyline(std::span<const point> pts, const pen& p);
  // Many polylines stroked at once: piece k is pts[start[k]] .. pts[start[k + 1] - 1] (start
  // holds one more entry than there are pieces; pieces of fewer than two points are left out).
  void polylines(std::span<const point> pts, std::span<const std::size_t> start, const pen& p);
  void fill_polygon(std::span<const point> pts, colour c);
  void dot(point at, double radius, colour c);  // a filled disc

  // Text in DejaVu Sans (the files of Debian's fonts-dejavu-core; without them the tool stops
  // with one line saying so); the style's anchor point stands at `at`.
  void text(point at, std::string_view s, const text_style& st);
  // Width in pixels of the text as `text` would draw it (size and weight of st).
  double text_width(std::string_view s, const text_style& st);

  // Later drawing is limited to the rectangle until unclip().
  void clip(double x, double y, double w, double h);
  void unclip();

  // Copies a block of w x h pixel words (row by row, `stride` words apart) with its top-left
  // corner at pixel (x, y), each source pixel becoming zoom x zoom pixels; what falls outside
  // the canvas is left out. On a vector canvas the block is recorded as an image (in the SVG, a
  // PNG inside it) drawn with sharp pixel edges.
  void blit(int x, int y, int w, int h, const std::uint32_t* src, int stride, int zoom = 1);

  // The pixel at (x, y) (0 <= x < width, 0 <= y < height) as drawn so far. A vector canvas is
  // rendered for it, once after each change: meant for tests, not for loops over a drawing.
  colour pixel(int x, int y);

  // Writes the canvas as a PNG file at `path` through output_file (temporary name, renamed when
  // whole); a failure stops the tool and leaves nothing under the name.
  void save_png(const std::string& path);
  // The same PNG written at out.temp(), not committed: for a tool whose outputs are renamed
  // together at its end.
  void write_png_to(output_file& out);

  // The drawing as an SVG document of w x h px (cairo's SVG surface, SVG 1.1; text as glyph
  // outlines, so it looks the same without the font). Only a vector canvas has one: on a
  // raster canvas the tool stops.
  std::string svg();
  // svg() written at `path` through output_file, like save_png.
  void save_svg(const std::string& path);

  // For drawing this interface does not cover; check() after using it.
  cairo_t* cr() { return cr_; }
  // Stops the tool when cairo reports an error on the canvas.
  void check(std::string_view op);

 private:
  void set_font(const text_style& st);
  void apply(const pen& p);
  // The canvas as an opaque image: the surface itself when raster, else the recording rendered.
  cairo_surface_t* image();
  int w_, h_;
  std::string name_;
  surface_kind kind_;
  cairo_surface_t* s_ = nullptr;
  cairo_t* cr_ = nullptr;
  cairo_surface_t* shot_ = nullptr;  // a vector canvas rendered, while nothing was drawn since
  bool font_checked_ = false;
};

// Encodes w x h pixel words (0x00RRGGBB, rows `stride` words apart) as an 8-bit RGB PNG at
// `file`, with the settings every PNG of the project uses. False with `why` set on failure
// (the file may then be partly written: callers write to a temporary name).
bool write_png(const std::string& file, int w, int h, const std::uint32_t* px, int stride,
               std::string& why);

// A picture read back: w x h pixel words 0x00RRGGBB, row by row from the top.
struct picture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  colour at(int x, int y) const {
    return colour_of(px[std::size_t(y) * std::size_t(w) + std::size_t(x)]);
  }
};

// Decodes a PNG file (any that libpng reads; alpha composed on white). False with `why` set
// when the file cannot be read or is larger than 32767 pixels on a side.
bool read_png(const std::string& file, picture& out, std::string& why);

// A chart drawn twice by `draw_on`: on a raster canvas of w x h pixels into png's temporary file
// and on a vector canvas into svg's (the same look, PNG and SVG); neither file is committed.
void write_chart_files(int w, int h, const std::function<void(canvas&)>& draw_on,
                       output_file& png, output_file& svg);

}  // namespace draw
