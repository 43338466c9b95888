// draw_test.cpp: the canvas draws where it is told, text leaves glyphs, and the PNG it writes
// decodes back to the same pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "draw.hpp"
#include "testkit.hpp"
#include "toolkit.hpp"

namespace {

struct stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void throw_stop(const std::string& line) { throw stopped(line); }

// A PNG file decoded again; w = 0 when it cannot be read.
draw::picture read_png(const std::string& path) {
  draw::picture im;
  std::string why;
  if (!draw::read_png(path, im, why)) im.w = im.h = 0;
  return im;
}

// Pixels in the box that are not the background.
int marked(draw::canvas& c, int x0, int y0, int x1, int y1, draw::colour bg) {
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
  c.line({0, 20.5}, {59, 20.5}, draw::pen{blue, 1, {}});  // row 20, crisp
  struct Case { const char* why; int x, y; draw::colour want; };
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
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    draw::canvas c(200, 60, bg, "text");
    c.text({100, 30}, "Lake Michigan", draw::text_style{14, k.h, k.v, draw::black});
    EXPECT_GT(marked(c, k.x0, k.y0, k.x1, k.y1, bg), 20);
    // The opposite quadrant has nothing.
    const int ox0 = k.x0 == 100 ? 0 : 100, oy0 = k.y0 == 30 ? 0 : 30;
    EXPECT_EQ(marked(c, ox0, oy0, ox0 + 100, oy0 + 30, bg), 0);
  }
  draw::canvas c(200, 60, bg, "width");
  const draw::text_style st{14};
  EXPECT_GT(c.text_width("MMMM", st), c.text_width("MM", st) * 1.5);
}

TEST(DrawCanvas, BlitZoomsAndClipsToTheCanvas) {
  tool_start("draw_test");
  draw::canvas c(10, 10, draw::white, "blit");
  const std::uint32_t src[4] = {0x110000, 0x002200, 0x000033, 0x444444};  // 2 x 2
  c.blit(7, 7, 2, 2, src, 2, 2);  // 4 x 4 block from (7, 7): its right and bottom cut off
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
  draw::canvas c(37, 23, draw::colour{1, 2, 3}, "png");
  c.fill_rect(5, 5, 10, 10, draw::colour{255, 128, 0});
  c.text({20, 20}, "Ag", draw::text_style{12});
  c.save_png(s.path("a.png"));
  const draw::picture im = read_png(s.path("a.png"));
  ASSERT_EQ(im.w, 37);
  ASSERT_EQ(im.h, 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(im.at(x, y), c.pixel(x, y)) << x << "," << y;
}

TEST(DrawCanvas, FailuresStopWithOneLineAndLeaveNoFile) {
  testkit::scratch s;
  tool_start("draw_test");
  set_stop_hook(throw_stop);
  struct Case { const char* why; int w, h; std::string out; const char* says; };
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
      ADD_FAILURE() << "no stop";
    } catch (const stopped& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(k.says), std::string::npos) << m;
      EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
  }
  EXPECT_FALSE(testkit::exists(s.path("none")));
  set_stop_hook(nullptr);
}

}  // namespace
