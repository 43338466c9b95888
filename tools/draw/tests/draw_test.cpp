// draw_test.cpp: the canvas draws where it is told, text leaves glyphs, the PNG it writes
// decodes back to the same pixels, and a vector canvas gives the raster's picture and an SVG
// document holding the same drawing.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "draw.hpp"
#include "plot.hpp"
#include "testkit.hpp"
#include "toolkit.hpp"

namespace {

// throw_stop throws this type with the stop's message, so a test can catch the failure with the
// line that was reported.
struct stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void throw_stop(const std::string& line) { throw stopped(line); }

// A PNG file decoded again; w = 0 when it cannot be read.
draw::picture read_png(const std::string& path) {
  draw::picture im;
  std::string why;
  // Both sizes are zeroed, so a caller's size assertions fail before any pixel of an unread
  // picture is compared.
  if (!draw::read_png(path, im, why)) im.w = im.h = 0;
  return im;
}

// Pixels in the box that are not the background.
int marked(draw::canvas& c, int x0, int y0, int x1, int y1, draw::colour bg) {
  // Counts over [x0, x1) x [y0, y1), with the far edges excluded. Each comparison adds 0 or 1.
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += c.pixel(x, y) != bg;
  return n;
}

TEST(DrawCanvas, ShapesLandOnTheirPixels) {
  tool_start("draw_test");
  const draw::colour bg{250, 250, 250}, red{200, 0, 0}, blue{0, 0, 200};
  draw::canvas c(60, 40, bg, "shapes");
  c.fill_rect(10, 5, 4, 3, red);  // covers x 10..13, y 5..7
  // The line runs along y = 20.5, the middle of row 20, so a 1-pixel pen fills that row alone and
  // leaves rows 19 and 21 at the background.
  c.line({0, 20.5}, {59, 20.5}, draw::pen{blue, 1, {}});  // row 20, crisp
  struct Case { const char* why; int x, y; draw::colour want; };
  // Each case is a pixel just inside or just outside a shape's edge, so an off-by-one in either
  // direction fails.
  const Case cases[] = {
      {"rectangle's first pixel", 10, 5, red},
      {"rectangle's last pixel", 13, 7, red},
      {"just right of the rectangle", 14, 6, bg},
      {"just below the rectangle", 12, 8, bg},
      {"horizontal line on its row", 30, 20, blue},
      {"row above the line untouched", 30, 19, bg},
      {"row below the line untouched", 30, 21, bg},
  };
  for (const Case& k : cases) {
    // The trace names the failing case in gtest's report, since all cases share one assertion.
    SCOPED_TRACE(k.why);
    EXPECT_EQ(c.pixel(k.x, k.y), k.want);
  }
}

TEST(DrawCanvas, DashedLineLeavesGaps) {
  tool_start("draw_test");
  draw::canvas c(100, 10, draw::white, "dashes");
  c.line({0, 4.5}, {100, 4.5}, draw::pen{draw::black, 1, {10, 10}});
  // On for 0..10, off for 10..20, and so on.
  EXPECT_EQ(c.pixel(5, 4), draw::black);
  // Sampling the middle of each dash and gap keeps the checks away from the antialiased ends of
  // the dashes.
  EXPECT_EQ(c.pixel(15, 4), draw::white);
  EXPECT_EQ(c.pixel(25, 4), draw::black);
}

TEST(DrawCanvas, TextLeavesGlyphsAtItsAnchor) {
  tool_start("draw_test");
  const draw::colour bg = draw::white;
  struct Case { const char* why; draw::halign h; draw::valign v; int x0, y0, x1, y1; };
  // Anchor at (100, 30); the box each anchor puts the text in, and its mirror that stays empty.
  const Case cases[] = {
      {"left, top: text right of and below the anchor", draw::halign::left, draw::valign::top,
       100, 30, 200, 60},
      {"right, bottom: text left of and above the anchor", draw::halign::right,
       draw::valign::bottom, 0, 0, 100, 30},
  };
  // Each case gets a fresh canvas, so glyphs drawn for one case cannot be counted in the other's
  // boxes.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    draw::canvas c(200, 60, bg, "text");
    c.text({100, 30}, "Lake Michigan", draw::text_style{14, k.h, k.v, draw::black});
    // More than 20 marked pixels shows that glyphs were drawn there, not just a stray pixel or
    // two.
    EXPECT_GT(marked(c, k.x0, k.y0, k.x1, k.y1, bg), 20);
    // The opposite quadrant has nothing.
    const int ox0 = k.x0 == 100 ? 0 : 100, oy0 = k.y0 == 30 ? 0 : 30;
    EXPECT_EQ(marked(c, ox0, oy0, ox0 + 100, oy0 + 30, bg), 0);
  }
  draw::canvas c(200, 60, bg, "width");
  const draw::text_style st{14};
  // Four Ms must measure more than one and a half times two Ms, so text_width has to grow with the
  // string.
  EXPECT_GT(c.text_width("MMMM", st), c.text_width("MM", st) * 1.5);
}

TEST(DrawCanvas, BlitZoomsAndClipsToTheCanvas) {
  tool_start("draw_test");
  draw::canvas c(10, 10, draw::white, "blit");
  const std::uint32_t src[4] = {0x110000, 0x002200, 0x000033, 0x444444};  // 2 x 2
  // Zoom 2 turns each source pixel into a 2 x 2 block: source (0, 0) covers x and y 7..8, and
  // source (1, 0) starts at x 9. The canvas ends at 9, so only one column and one row of the
  // second blocks remain.
  c.blit(7, 7, 2, 2, src, 2, 2);  // 4 x 4 block from (7, 7): its right and bottom cut off
  // (6, 6) is the pixel just up and left of the block's corner, so it must stay white.
  EXPECT_EQ(c.pixel(6, 6), draw::white);
  EXPECT_EQ(c.pixel(7, 7).word(), 0x110000u);
  EXPECT_EQ(c.pixel(8, 8).word(), 0x110000u);
  EXPECT_EQ(c.pixel(9, 7).word(), 0x002200u);
  EXPECT_EQ(c.pixel(7, 9).word(), 0x000033u);
  EXPECT_EQ(c.pixel(9, 9).word(), 0x444444u);
}

TEST(DrawCanvas, PngDecodesToTheSamePixels) {
  testkit::scratch s;
  tool_start("draw_test");
  // The odd width and height, and a background whose three channels differ, make a row-layout or
  // channel-order mismatch show up as differing pixels.
  draw::canvas c(37, 23, draw::colour{1, 2, 3}, "png");
  c.fill_rect(5, 5, 10, 10, draw::colour{255, 128, 0});
  // The text adds antialiased pixels of partial colour, which must also come back exactly.
  c.text({20, 20}, "Ag", draw::text_style{12});
  c.save_png(s.path("a.png"));
  const draw::picture im = read_png(s.path("a.png"));
  ASSERT_EQ(im.w, 37);
  ASSERT_EQ(im.h, 23);
  // Every pixel is compared exactly, and the message gives the coordinates of the first mismatch.
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(im.at(x, y), c.pixel(x, y)) << x << "," << y;
}

TEST(DrawCanvas, FailuresStopWithOneLineAndLeaveNoFile) {
  testkit::scratch s;
  tool_start("draw_test");
  // From here on a stop throws stopped, which is what lets the try blocks below catch each
  // failure.
  set_stop_hook(throw_stop);
  struct Case { const char* why; int w, h; std::string out; const char* says; };
  // The two size cases leave the output path empty, because they expect the constructor itself to
  // stop before save_png runs.
  const Case cases[] = {
      {"directory that does not exist", 8, 8, s.path("none/a.png"), "No such file"},
      {"zero-width canvas", 0, 8, "", "canvas of 0 x 8"},
      {"canvas too wide for cairo", 40000, 8, "", "canvas of 40000 x 8"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    try {
      draw::canvas c(k.w, k.h, draw::white, "x.png");
      c.save_png(k.out);
      // Reached only if neither the constructor nor save_png stopped.
      ADD_FAILURE() << "no stop";
    } catch (const stopped& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(k.says), std::string::npos) << m;
      // The message must be a single line, with no embedded newline.
      EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
  }
  // The failed save into a missing directory must not have created that directory.
  EXPECT_FALSE(testkit::exists(s.path("none")));
  set_stop_hook(nullptr);
}

// One drawing with every kind of mark the canvas has, for both kinds of canvas.
void scene(draw::canvas& c) {
  // The shapes' positions match the spot checks in the vector tests: the red rectangle, the
  // clipped green fill and the blitted block.
  const draw::colour red{200, 0, 0}, blue{0, 0, 200}, green{0, 150, 0};
  c.fill_rect(10, 5, 40, 20, red);
  // Half-pixel corners put the 1-pixel frame on whole pixel rows and columns.
  c.stroke_rect(60.5, 5.5, 30, 20, draw::pen{blue, 1, {}});
  c.line({0, 40.5}, {200, 40.5}, draw::pen{draw::black, 1, {6, 4}});
  const draw::point zig[4] = {{10, 60}, {40, 90}, {70, 60}, {100, 90}};
  c.polyline(zig, draw::pen{green, 2.5, {}});
  // The same path is drawn again with a thin pen whose last flag is set; the SVG test counts it as
  // the aliased line.
  c.polyline(zig, draw::pen{blue, 1, {}, true});
  const draw::point tri[3] = {{120, 60}, {160, 60}, {140, 95}};
  c.fill_polygon(tri, draw::colour{240, 200, 0});
  c.dot({180, 75}, 6, red);
  c.text({10, 120}, "Brier 0.25 mm", draw::text_style{14});
  // The text is rotated 90 degrees, with the style's last flag set as chart::title sets it, so
  // rotated and flagged text are both exercised.
  c.text({190, 140}, "ROC", draw::text_style{12, draw::halign::right, draw::valign::bottom,
                                            blue, 90, true});
  c.clip(100, 100, 30, 30);
  c.fill_rect(90, 90, 60, 60, green);  // only the clip's 30 x 30 shows
  c.unclip();
  const std::uint32_t px[6] = {0x102030, 0x405060, 0x708090, 0xa0b0c0, 0xd0e0f0, 0xff0000};
  // Three by two source pixels at zoom 5 make a 15 x 10 block from (150, 110). px[5], the second
  // row's third pixel, covers (160..164, 115..119), and the spot check reads (162, 117).
  c.blit(150, 110, 3, 2, px, 3, 5);
}

TEST(DrawVector, PngOfAVectorCanvasLooksLikeTheRaster) {
  testkit::scratch s;
  tool_start("draw_test");
  draw::canvas r(200, 150, draw::white, "raster");
  draw::canvas v(200, 150, draw::white, "vector", draw::surface_kind::vector);
  EXPECT_EQ(v.kind(), draw::surface_kind::vector);
  scene(r);
  scene(v);
  r.save_png(s.path("r.png"));
  v.save_png(s.path("v.png"));
  const draw::picture a = read_png(s.path("r.png")), b = read_png(s.path("v.png"));
  ASSERT_EQ(b.w, 200);
  ASSERT_EQ(b.h, 150);
  // Antialiased edges may be rounded differently by a replay; nothing else may differ.
  int differ = 0, far = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      const draw::colour p = a.at(x, y), q = b.at(x, y);
      // The distance between two pixels is their largest difference in any one channel.
      const int d = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
      differ += d > 0;
      // Any difference above 8 counts as far, and none is allowed. At most 1 % of the pixels, 300
      // of 30000, may differ at all.
      far += d > 8;
      // The vector canvas's own pixel() is its saved picture.
      if (x % 7 == 0 && y % 5 == 0) {
        ASSERT_EQ(v.pixel(x, y), q) << x << "," << y;
      }
    }
  EXPECT_EQ(far, 0);
  EXPECT_LE(differ, 200 * 150 / 100) << "more than 1 % of the pixels differ";
  // Spot checks that the picture is the drawing, not a blank of the right size.
  struct Case { const char* why; int x, y; draw::colour want; };
  const Case cases[] = {
      {"inside the filled rectangle", 20, 10, draw::colour{200, 0, 0}},
      {"inside the clip, filled", 115, 115, draw::colour{0, 150, 0}},
      {"outside the clip, not filled", 95, 95, draw::white},
      {"a zoomed block pixel (second row, third column)", 150 + 2 * 5 + 2, 110 + 5 + 2,
       draw::colour{255, 0, 0}},
      {"blank corner", 199, 0, draw::white},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    EXPECT_EQ(b.at(k.x, k.y), k.want);
  }
}

// An SVG document read with expat: every element with its attributes, in document order.
struct element {
  std::string name;
  std::map<std::string, std::string> attr;
};
struct parsed {
  bool ok = false;
  std::string why;
  std::vector<element> all;
};
parsed parse_xml(const std::string& doc) {
  parsed p;
  XML_Parser x = XML_ParserCreate("UTF-8");
  XML_SetUserData(x, &p);
  // The lambda has no captures, so it converts to the plain function pointer that expat takes. The
  // parsed object reaches it through the user data pointer.
  XML_SetStartElementHandler(x, [](void* u, const XML_Char* name, const XML_Char** atts) {
    element e{name, {}};
    // expat passes attributes as alternating name and value strings, ending with a null.
    for (int k = 0; atts[k]; k += 2) e.attr[atts[k]] = atts[k + 1];
    static_cast<parsed*>(u)->all.push_back(std::move(e));
  });
  // The final argument of 1 marks the whole document as given in one call, so an unclosed element
  // is reported as an error.
  p.ok = XML_Parse(x, doc.data(), int(doc.size()), 1) == XML_STATUS_OK;
  if (!p.ok) p.why = XML_ErrorString(XML_GetErrorCode(x));
  XML_ParserFree(x);
  return p;
}

// The colour after `key:rgb(` in a style, as cairo writes it (percentages or 0..255).
bool style_colour(const std::string& style, const std::string& key, draw::colour& c) {
  const std::size_t at = style.find(key + ":rgb(");
  if (at == std::string::npos) return false;
  // The offset skips the key and the five characters of ":rgb(".
  std::istringstream in(style.substr(at + key.size() + 5));
  double v[3];
  for (double& d : v) {
    in >> d;
    char ch = 0;
    in >> ch;
    // A '%' after the number marks a percentage, which is scaled to 0..255; the separator after it
    // is then read. For example, 78.431373% becomes 200.0.
    if (ch == '%') {
      d = d * 255 / 100;
      in >> ch;
    }
  }
  // Adding 0.5 before truncation rounds to the nearest integer, so 199.9999 from a percentage
  // becomes 200.
  c = {std::uint8_t(v[0] + 0.5), std::uint8_t(v[1] + 0.5), std::uint8_t(v[2] + 0.5)};
  // The result is false if any of the three numbers could not be read.
  return bool(in);
}

TEST(DrawVector, SvgIsAnXmlDocumentOfTheDrawing) {
  testkit::scratch s;
  tool_start("draw_test");
  draw::canvas v(200, 150, draw::white, "vector", draw::surface_kind::vector);
  scene(v);
  v.save_svg(s.path("a.svg"));
  std::ifstream f(s.path("a.svg"), std::ios::binary);
  std::stringstream buf;
  buf << f.rdbuf();
  // The file is the document (cairo numbers its surfaces per process: those ids may differ).
  const std::regex surface("surface[0-9]+");
  // The saved file must hold the same text that svg() returns, once surface ids are made equal.
  EXPECT_TRUE(std::regex_replace(buf.str(), surface, "surface") ==
              std::regex_replace(v.svg(), surface, "surface"));
  const parsed p = parse_xml(buf.str());
  ASSERT_TRUE(p.ok) << p.why;
  ASSERT_FALSE(p.all.empty());
  const element& root = p.all[0];
  EXPECT_EQ(root.name, "svg");
  EXPECT_EQ(root.attr.at("width"), "200px");
  EXPECT_EQ(root.attr.at("height"), "150px");
  // The root's size and viewBox must match the 200 x 150 canvas.
  EXPECT_EQ(root.attr.at("viewBox"), "0 0 200 150");

  // Which colours fill and stroke paths, and how many glyphs are placed.
  std::vector<draw::colour> fills, strokes;
  int glyphs = 0, images = 0;
  for (const element& e : p.all) {
    draw::colour c;
    const auto st = e.attr.find("style");
    // Only path elements with a style are used; their fill and stroke colours are collected
    // separately.
    if (e.name == "path" && st != e.attr.end()) {
      if (style_colour(st->second, "fill", c)) fills.push_back(c);
      if (style_colour(st->second, "stroke", c)) strokes.push_back(c);
    }
    const auto href = e.attr.find("xlink:href");
    // rfind with position 0 is a prefix test: only uses that place a glyph are counted.
    if (e.name == "use" && href != e.attr.end() && href->second.rfind("#glyph", 0) == 0) ++glyphs;
    if (e.name == "image") ++images;
  }
  auto has = [](const std::vector<draw::colour>& v, draw::colour c) {
    return std::find(v.begin(), v.end(), c) != v.end();
  };
  struct Case { const char* why; const std::vector<draw::colour>& in; draw::colour c; };
  const Case cases[] = {
      {"filled rectangle and dot", fills, draw::colour{200, 0, 0}},
      {"filled triangle", fills, draw::colour{240, 200, 0}},
      {"clipped fill", fills, draw::colour{0, 150, 0}},
      {"stroked rectangle and aliased line", strokes, draw::colour{0, 0, 200}},
      {"thick polyline", strokes, draw::colour{0, 150, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    EXPECT_TRUE(has(k.in, k.c));
  }
  // "Brier 0.25 mm" and "ROC": one glyph placed per character, spaces included.
  EXPECT_EQ(glyphs, 13 + 3);
  EXPECT_EQ(images, 1) << "the blitted block";
}

TEST(DrawVector, ChartsDrawOnAVectorCanvas) {
  tool_start("draw_test");
  draw::canvas v(300, 200, draw::white, "chart", draw::surface_kind::vector);
  // The area spans x 40..280 and y 20..170. Both axes run from 0 to 1, with ticks at 0, 0.5 and 1.
  draw::chart ch(v, 40, 20, 240, 150, draw::axis{0, 1, false, draw::even_ticks(0, 1, 0.5, 1), "x"},
                 draw::axis{0, 1, false, draw::even_ticks(0, 1, 0.5, 1), "y"});
  ch.axes();
  const double xs[2] = {0, 1}, ys[2] = {0, 1};
  ch.line(xs, ys, draw::pen{draw::colour{0, 0, 200}, 2, {}});
  // The diagonal from the bottom-left to the top-right corner of the area.
  const draw::colour on = v.pixel(160, 95);  // antialiased: mostly the line's blue
  EXPECT_TRUE(on.b > 150 && on.r < 100 && on.g < 100) << int(on.r) << " " << int(on.g) << " " << int(on.b);
  // (70, 40) lies between grid lines and about 110 pixels above the diagonal, which crosses x 70
  // at y 151.25, so it stays white.
  EXPECT_EQ(v.pixel(70, 40), draw::white);
  const parsed p = parse_xml(v.svg());
  ASSERT_TRUE(p.ok) << p.why;
  // More than ten elements shows that the axes, ticks, labels and line reached the document.
  EXPECT_GT(p.all.size(), 10u);
}

TEST(DrawVector, SvgFailuresStopWithOneLineAndLeaveNoFile) {
  testkit::scratch s;
  tool_start("draw_test");
  set_stop_hook(throw_stop);
  struct Case { const char* why; draw::surface_kind kind; std::string out; const char* says; };
  const Case cases[] = {
      {"directory that does not exist", draw::surface_kind::vector, s.path("none/a.svg"),
       "No such file"},
      {"a raster canvas has no SVG", draw::surface_kind::raster, s.path("a.svg"), "raster"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    try {
      // Each case builds its own 8 x 8 canvas of the case's kind, so the raster case reaches
      // save_svg.
      draw::canvas c(8, 8, draw::white, "x.svg", k.kind);
      c.save_svg(k.out);
      ADD_FAILURE() << "no stop";
    } catch (const stopped& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(k.says), std::string::npos) << m;
      EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
  }
  EXPECT_FALSE(testkit::exists(s.path("none")));
  // The raster case must not have left an a.svg behind.
  EXPECT_FALSE(testkit::exists(s.path("a.svg")));
  set_stop_hook(nullptr);
}

}  // namespace
