// draw.cpp: the canvas on a cairo image or recording surface, the SVG writer on cairo's SVG
// surface, and the PNG writer on libpng.
#include "draw.hpp"

#include <cairo-ft.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

#include "toolkit.hpp"

namespace draw {

namespace {

// The fonts are read from their files, not looked up through fontconfig: the text looks the
// same on every machine, a missing font is named at once, and no font configuration is loaded.
constexpr const char* font_files[2] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                       "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};

// DejaVu Sans (bold when asked), loaded once for the process; null with `why` set when the
// font cannot be loaded.
cairo_font_face_t* dejavu(bool bold, std::string& why) {
  // The FreeType library is started at most once per process. `faces` caches the regular face at
  // index 0 and the bold one at index 1, indexed by the bool, and `f` refers into that cache, so
  // assigning it fills the slot for later calls.
  static FT_Library lib = nullptr;
  static cairo_font_face_t* faces[2] = {nullptr, nullptr};
  cairo_font_face_t*& f = faces[bold];
  if (f) return f;
  // If FreeType fails to start, `lib` is reset to null so that a later call tries again instead of
  // using a half-made library.
  if (!lib && FT_Init_FreeType(&lib) != 0) {
    lib = nullptr;
    why = "FreeType could not start";
    return nullptr;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(lib, font_files[bold], 0, &face) != 0) {
    why = "cannot load the font (install the Debian package fonts-dejavu-core)";
    return nullptr;
  }
  // The cairo face does not own the FT_Face, which must outlive it, so on success the FreeType
  // face is never released. It is freed here only when cairo rejects it.
  f = cairo_ft_font_face_create_for_ft_face(face, 0);
  if (cairo_font_face_status(f) != CAIRO_STATUS_SUCCESS) {
    why = cairo_status_to_string(cairo_font_face_status(f));
    cairo_font_face_destroy(f);
    f = nullptr;
    FT_Done_Face(face);
    return nullptr;
  }
  return f;  // the face lives as long as the process
}

// Channels run 0..255 and cairo's run 0..1; for example, 128 becomes 0.502.
void set_colour(cairo_t* cr, colour c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

}  // namespace

canvas::canvas(int w, int h, colour background, std::string name, surface_kind kind)
    : w_(w), h_(h), name_(std::move(name)), kind_(kind) {
  // The bound is the same one read_png applies; checking it first means a bad size stops the tool
  // with a clear message rather than a cairo error.
  if (w < 1 || h < 1 || w > 32767 || h > 32767)
    tool_fail("draw", name_,
              "canvas of " + std::to_string(w) + " x " + std::to_string(h) +
                  " pixels (each side 1 to 32767)");
  // In an RGB24 surface each pixel is a 32-bit word with an unused top byte. blit and pixel read
  // and write these words directly as 0x00RRGGBB.
  if (kind == surface_kind::raster) {
    s_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  } else {
    // Bounded to the canvas, so that its rendering and its SVG have the canvas's size.
    const cairo_rectangle_t extent{0, 0, double(w), double(h)};
    s_ = cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extent);
  }
  cr_ = cairo_create(s_);  // on a failed surface, a context in the error state
  // One status check covers both the surface and the context, since a failed surface yields a
  // context in the error state.
  const cairo_status_t st = cairo_status(cr_);
  if (st != CAIRO_STATUS_SUCCESS) {
    // The destructor does not run for an object whose constructor stops.
    cairo_destroy(cr_);
    cairo_surface_destroy(s_);
    tool_fail("draw", name_, cairo_status_to_string(st));
  }
  // The background goes through fill_rect so that its status is checked too. On a vector canvas
  // this fill is the first recorded operation, so every rendering starts opaque.
  fill_rect(0, 0, w, h, background);
}

// Each handle is released only if it was made, and the context is destroyed before the surface it
// draws on.
canvas::~canvas() {
  if (shot_) cairo_surface_destroy(shot_);
  if (cr_) cairo_destroy(cr_);
  if (s_) cairo_surface_destroy(s_);
}

// Every drawing ends here, so a rendering kept for pixel() is dropped here.
void canvas::check(std::string_view op) {
  // Any drawing may change the picture, so the rendering cached for pixel() is stale and is
  // dropped.
  if (shot_) {
    cairo_surface_destroy(shot_);
    shot_ = nullptr;
  }
  const cairo_status_t st = cairo_status(cr_);
  if (st != CAIRO_STATUS_SUCCESS) tool_fail(op, name_, cairo_status_to_string(st));
}

void canvas::fill_rect(double x, double y, double w, double h, colour c) {
  set_colour(cr_, c);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
  check("draw");
}

// The context keeps its state between calls, so every pen setting is set each time. A dashed pen
// followed by a solid one passes zero dashes, which turns dashing off. Butt caps keep dash lengths
// exact, because round caps would lengthen each dash by the pen's width.
void canvas::apply(const pen& p) {
  set_colour(cr_, p.c);
  cairo_set_line_width(cr_, p.width);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  cairo_set_antialias(cr_, p.aliased ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_line_cap(cr_, p.dashes.empty() ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_dash(cr_, p.dashes.data(), int(p.dashes.size()), 0);
}

void canvas::stroke_rect(double x, double y, double w, double h, const pen& p) {
  apply(p);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_stroke(cr_);
  check("draw");
}

// A line is drawn as a two-point polyline.
void canvas::line(point a, point b, const pen& p) {
  const point pts[2] = {a, b};
  polyline(pts, p);
}

void canvas::polyline(std::span<const point> pts, const pen& p) {
  // Fewer than two points draws nothing and checks nothing.
  if (pts.size() < 2) return;
  apply(p);
  cairo_move_to(cr_, pts[0].x, pts[0].y);
  for (std::size_t k = 1; k < pts.size(); ++k) cairo_line_to(cr_, pts[k].x, pts[k].y);
  cairo_stroke(cr_);
  check("draw");
}

// All pieces go into one path and are drawn by one stroke. For example, with 7 points and start
// {0,3,4,7}, the pieces are points 0..2 and 4..6, while piece 3 alone is skipped. Entries past the
// end are clamped to pts.size().
void canvas::polylines(std::span<const point> pts, std::span<const std::size_t> start,
                       const pen& p) {
  apply(p);
  for (std::size_t k = 0; k + 1 < start.size(); ++k) {
    const std::size_t a = start[k], b = std::min(start[k + 1], pts.size());
    if (b < a + 2) continue;
    cairo_move_to(cr_, pts[a].x, pts[a].y);
    for (std::size_t n = a + 1; n < b; ++n) cairo_line_to(cr_, pts[n].x, pts[n].y);
  }
  cairo_stroke(cr_);
  check("draw");
}

void canvas::fill_polygon(std::span<const point> pts, colour c) {
  // A fill needs at least three points, and close_path joins the last point back to the first.
  if (pts.size() < 3) return;
  set_colour(cr_, c);
  cairo_move_to(cr_, pts[0].x, pts[0].y);
  for (std::size_t k = 1; k < pts.size(); ++k) cairo_line_to(cr_, pts[k].x, pts[k].y);
  cairo_close_path(cr_);
  cairo_fill(cr_);
  check("draw");
}

void canvas::dot(point at, double radius, colour c) {
  set_colour(cr_, c);
  // A new sub-path keeps the arc from being joined by a line to any point already in the path. The
  // end angle is 2π, a full circle.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, at.x, at.y, radius, 0, 6.283185307179586);
  cairo_fill(cr_);
  check("draw");
}

// Selects DejaVu Sans at the style's size and weight. The first time, makes sure the font
// gives glyphs at all: without one cairo draws nothing and says nothing.
void canvas::set_font(const text_style& st) {
  // A font that fails to load stops the tool with a message naming the font file.
  std::string why;
  cairo_font_face_t* f = dejavu(st.bold, why);
  if (!f) tool_fail("text", font_files[st.bold], why);
  cairo_set_font_face(cr_, f);
  cairo_set_font_size(cr_, st.size);
  check("text");
  // This runs once per canvas. "Hg" has both an ascender and a descender, so an empty box means
  // the face gives no glyphs.
  if (!font_checked_) {
    cairo_text_extents_t e;
    cairo_text_extents(cr_, "Hg", &e);
    check("text");
    if (!(e.width > 0 && e.height > 0))
      tool_fail("text", font_files[st.bold],
                "the font gives no glyphs, text would be lost (install the Debian package "
                "fonts-dejavu-core)");
    font_checked_ = true;
  }
}

// The advance is the distance the pen moves, trailing spaces included, which is what text() uses
// to align; the ink width would not match it.
double canvas::text_width(std::string_view s, const text_style& st) {
  set_font(st);
  const std::string t(s);
  cairo_text_extents_t e;
  cairo_text_extents(cr_, t.c_str(), &e);
  check("text");
  return e.x_advance;
}

// The string_view is copied because cairo needs a null-terminated string.
void canvas::text(point at, std::string_view s, const text_style& st) {
  if (s.empty()) return;
  set_font(st);
  const std::string t(s);
  cairo_text_extents_t e;
  cairo_font_extents_t f;
  cairo_text_extents(cr_, t.c_str(), &e);
  cairo_font_extents(cr_, &f);
  double dx = 0, dy = 0;  // from the anchor to the start of the baseline, in the text's frame
  // Worked example: with an advance of 60, centre gives dx = -30. With ascent 11 and descent 3,
  // top gives dy = 11, middle gives 5.5 - 1.5 = 4, and bottom gives -3.
  if (st.h == halign::centre) dx = -e.x_advance / 2;
  if (st.h == halign::right) dx = -e.x_advance;
  if (st.v == valign::top) dy = f.ascent;
  if (st.v == valign::middle) dy = f.ascent / 2 - f.descent / 2;
  if (st.v == valign::bottom) dy = -f.descent;
  // save/restore keeps the translation, rotation and colour from reaching later drawing.
  cairo_save(cr_);
  cairo_translate(cr_, at.x, at.y);
  // The angle is negated because y points down. An angle of 90 rotates by -π/2, so the text reads
  // from bottom to top.
  cairo_rotate(cr_, -st.angle * 3.141592653589793 / 180);
  set_colour(cr_, st.c);
  cairo_move_to(cr_, dx, dy);
  cairo_show_text(cr_, t.c_str());
  cairo_restore(cr_);
  check("text");
}

// The clip is reset first, so a new rectangle replaces the old one rather than intersecting with
// it.
void canvas::clip(double x, double y, double w, double h) {
  cairo_reset_clip(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_clip(cr_);
  check("draw");
}

void canvas::unclip() {
  cairo_reset_clip(cr_);
  check("draw");
}

void canvas::blit(int x, int y, int w, int h, const std::uint32_t* src, int stride, int zoom) {
  if (w <= 0 || h <= 0 || zoom <= 0) return;
  if (kind_ == surface_kind::vector) {
    // The part of the block that can land on the canvas, copied into an image of its own.
    const long long i0 = x < 0 ? (-(long long)x) / zoom : 0, j0 = y < 0 ? (-(long long)y) / zoom : 0;
    // i1 is one past the last column that starts inside the canvas. With w_ = 100, x = -5 and zoom
    // 2, i1 = 106/2 = 53, since column 52 starts at 99.
    const long long i1 = std::min<long long>(w, (w_ - (long long)x + zoom - 1) / zoom);
    const long long j1 = std::min<long long>(h, (h_ - (long long)y + zoom - 1) / zoom);
    if (i1 <= i0 || j1 <= j0) return;
    cairo_surface_t* im =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(i1 - i0), int(j1 - j0));
    if (cairo_surface_status(im) != CAIRO_STATUS_SUCCESS) {
      const cairo_status_t st = cairo_surface_status(im);
      cairo_surface_destroy(im);
      tool_fail("draw", name_, cairo_status_to_string(st));
    }
    auto* dst = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(im));
    // Cairo gives the stride in bytes; an RGB24 stride is a multiple of 4, so dividing gives
    // words.
    const int dstride = cairo_image_surface_get_stride(im) / 4;
    for (long long j = j0; j < j1; ++j)
      std::memcpy(dst + (j - j0) * dstride, src + j * (long long)stride + i0,
                  std::size_t(i1 - i0) * 4);
    cairo_surface_mark_dirty(im);
    cairo_save(cr_);
    // The context moves to where the first kept pixel lands and scales by zoom. The nearest filter
    // then draws each source pixel as a sharp zoom × zoom square instead of blurring it.
    cairo_translate(cr_, double(x + i0 * zoom), double(y + j0 * zoom));
    cairo_scale(cr_, zoom, zoom);
    cairo_set_source_surface(cr_, im, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(im);
    check("draw");
    return;
  }
  // Pending cairo drawing is flushed before its memory is written directly, and mark_dirty
  // afterwards tells cairo the pixels changed behind its back.
  cairo_surface_flush(s_);
  unsigned char* data = cairo_image_surface_get_data(s_);
  const int dstride = cairo_image_surface_get_stride(s_) / 4;
  auto* dst = reinterpret_cast<std::uint32_t*>(data);
  const long long x1 = std::min<long long>(w_, x + (long long)w * zoom);
  const long long y1 = std::min<long long>(h_, y + (long long)h * zoom);
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  for (long long py = y0; py < y1; ++py) {
    // The source column and row are found by dividing the canvas offset by zoom, matching the
    // vector path's arithmetic: with x = -5 and zoom 2, pixel 0 reads column 2.
    const std::uint32_t* srow = src + (py - y) / zoom * (long long)stride;
    std::uint32_t* drow = dst + py * dstride;
    for (long long px = x0; px < x1; ++px) drow[px] = srow[(px - x) / zoom];
  }
  cairo_surface_mark_dirty(s_);
}

// A raster canvas is its own image. A vector canvas renders its recording once into shot_, which
// is kept until check() drops it after further drawing.
cairo_surface_t* canvas::image() {
  if (kind_ == surface_kind::raster) {
    cairo_surface_flush(s_);
    return s_;
  }
  if (shot_) return shot_;
  cairo_surface_t* im = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w_, h_);
  cairo_t* c = cairo_create(im);
  cairo_set_source_surface(c, s_, 0, 0);
  cairo_paint(c);
  const cairo_status_t st = cairo_status(c);
  cairo_destroy(c);
  if (st != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(im);
    tool_fail("render", name_, cairo_status_to_string(st));
  }
  cairo_surface_flush(im);
  shot_ = im;
  return im;
}

colour canvas::pixel(int x, int y) {
  // Coordinates off the canvas give black instead of stopping the tool.
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return black;
  cairo_surface_t* im = image();
  const unsigned char* data = cairo_image_surface_get_data(im);
  const int stride = cairo_image_surface_get_stride(im);
  std::uint32_t w;
  // memcpy reads the word in native byte order, the layout RGB24 uses, and colour_of splits it
  // into channels.
  std::memcpy(&w, data + (long long)y * stride + 4LL * x, 4);
  return colour_of(w);
}

void canvas::write_png_to(output_file& out) {
  // check() runs first, so a drawing already in error stops the tool before any file is written.
  check("draw");
  cairo_surface_t* im = image();
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(im));
  const int stride = cairo_image_surface_get_stride(im) / 4;
  std::string why;
  if (!write_png(out.temp(), w_, h_, px, stride, why)) tool_fail("write", out.path(), why);
}

void canvas::save_png(const std::string& path) {
  output_file out(path);
  write_png_to(out);
  out.commit();
}

void write_chart_files(int w, int h, const std::function<void(canvas&)>& draw_on,
                       output_file& png, output_file& svg) {
  {
    // The raster canvas lives in its own block, so its pixels are freed before the vector canvas
    // is made. Both canvases are drawn by the same callback.
    canvas c(w, h, white, png.path());
    draw_on(c);
    c.write_png_to(png);
  }
  canvas v(w, h, white, svg.path(), surface_kind::vector);
  draw_on(v);
  write_output_text(svg, v.svg());
}

namespace {

// Cairo's stream callback: each chunk of the SVG document is appended to the std::string passed as
// the closure.
extern "C" cairo_status_t append_svg(void* closure, const unsigned char* data,
                                     unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string canvas::svg() {
  if (kind_ != surface_kind::vector)
    tool_fail("svg", name_, "a raster canvas has no SVG (make it with surface_kind::vector)");
  check("draw");
  std::string doc;
  // The recording is replayed onto an SVG surface that streams into `doc`.
  cairo_surface_t* sv = cairo_svg_surface_create_for_stream(append_svg, &doc, w_, h_);
  cairo_svg_surface_restrict_to_version(sv, CAIRO_SVG_VERSION_1_1);
  // Sizes in pixels as drawn, not cairo's default points (which a browser shows 4/3 larger).
  cairo_svg_surface_set_document_unit(sv, CAIRO_SVG_UNIT_PX);
  cairo_t* c = cairo_create(sv);
  cairo_set_source_surface(c, s_, 0, 0);
  cairo_paint(c);
  cairo_status_t st = cairo_status(c);
  cairo_destroy(c);
  cairo_surface_finish(sv);  // the document is written out here
  // An error from painting takes precedence; otherwise the surface's status catches failures in
  // finishing the document.
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(sv);
  cairo_surface_destroy(sv);
  if (st != CAIRO_STATUS_SUCCESS) tool_fail("svg", name_, cairo_status_to_string(st));
  return doc;
}

void canvas::save_svg(const std::string& path) {
  // The document is built before output_file is made, so an SVG failure creates no file.
  const std::string doc = svg();
  output_file out(path);
  write_output_text(out, doc);
  out.commit();
}

namespace {

struct png_state {
  // A plain char array holds the message, so nothing with a destructor is skipped by the longjmp.
  char why[256] = "";
};

extern "C" void png_error_fn(png_structp p, png_const_charp msg) {
  auto* st = static_cast<png_state*>(png_get_error_ptr(p));
  // libpng says "Write Error" when its fwrite fails; the system's cause is more use.
  const int e = errno;
  if (e != 0 && std::strcmp(msg, "Write Error") == 0)
    std::snprintf(st->why, sizeof st->why, "%s", std::strerror(e));
  else
    std::snprintf(st->why, sizeof st->why, "%s", msg);
  // The error handler must not return to libpng; it jumps back to the setjmp in encode.
  png_longjmp(p, 1);
}

// Warnings are ignored.
extern "C" void png_warning_fn(png_structp, png_const_charp) {}

// The libpng part, with nothing that has a destructor between setjmp and a longjmp.
bool encode(std::FILE* f, int w, int h, const std::uint32_t* px, int stride,
            unsigned char* row, png_state& st) {
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, png_error_fn,
                                          png_warning_fn);
  if (!p) {
    std::snprintf(st.why, sizeof st.why, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(p);
  if (!info) {
    png_destroy_write_struct(&p, nullptr);
    std::snprintf(st.why, sizeof st.why, "libpng could not start");
    return false;
  }
  // setjmp returns nonzero when png_error_fn jumps back. `why` has already been set by then, so
  // only the structures are freed here.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return false;
  }
  png_init_io(p, f);
  png_set_compression_level(p, 6);
  png_set_IHDR(p, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* s = px + (long long)y * stride;
    for (int x = 0; x < w; ++x) {
      // Each word is unpacked into bytes: 0x00336699 becomes 0x33, 0x66, 0x99.
      row[3 * x] = std::uint8_t(s[x] >> 16);
      row[3 * x + 1] = std::uint8_t(s[x] >> 8);
      row[3 * x + 2] = std::uint8_t(s[x]);
    }
    png_write_row(p, row);
  }
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return true;
}

}  // namespace

bool write_png(const std::string& file, int w, int h, const std::uint32_t* px, int stride,
               std::string& why) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) {
    why = errno_text();
    return false;
  }
  // The row buffer lives here, outside encode, because a vector's destructor must not be skipped
  // by a longjmp.
  std::vector<unsigned char> row(3 * std::size_t(w));
  png_state st;
  errno = 0;
  bool ok = encode(f, w, h, px, stride, row.data(), st);
  if (!ok) why = st.why;
  // The file is flushed even after an encoding failure. A stream error is reported through errno
  // only when encoding itself succeeded, so libpng's message is kept otherwise.
  if (std::fflush(f) != 0 || std::ferror(f)) {
    if (ok) why = errno_text();
    ok = false;
  }
  // The file is always closed, and a close error is reported only if nothing failed earlier.
  if (std::fclose(f) != 0 && ok) {
    why = errno_text();
    ok = false;
  }
  return ok;
}

bool read_png(const std::string& file, picture& out, std::string& why) {
  // libpng's simplified API requires a zeroed struct with its version set.
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, file.c_str())) {
    why = pi.message;
    return false;
  }
  if (pi.width > 32767 || pi.height > 32767) {
    png_image_free(&pi);
    why = "larger than 32767 pixels on a side";
    return false;
  }
  // Asking for RGB makes libpng convert any input to 3 bytes per pixel. The format must be set
  // before PNG_IMAGE_SIZE, which depends on it.
  pi.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(pi));
  const png_color white_bg{255, 255, 255};
  // The background colour is what alpha is composed onto. A row stride of 0 means rows are packed,
  // and no colormap is needed.
  if (!png_image_finish_read(&pi, &white_bg, rgb.data(), 0, nullptr)) {
    why = pi.message;
    return false;
  }
  out.w = int(pi.width);
  out.h = int(pi.height);
  out.px.resize(std::size_t(out.w) * std::size_t(out.h));
  // Each byte triple is packed into the canvas's 0x00RRGGBB word.
  for (std::size_t k = 0; k < out.px.size(); ++k)
    out.px[k] = colour{rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]}.word();
  return true;
}

}  // namespace draw
