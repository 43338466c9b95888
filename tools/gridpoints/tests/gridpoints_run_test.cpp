// gridpoints_run_test.cpp: the gridpoints tool as a program: its three modes against the library
// called in this process, the fill output, blocks of many lines, and every kind of failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gdswiz.hpp"
#include "testkit.hpp"

namespace {

using testkit::lines;

constexpr float fill = -9999.0f;

std::string fmt(std::initializer_list<float> values) {
  std::string s;
  char buf[32];
  for (float v : values) {
    std::snprintf(buf, sizeof buf, "%s%.9g", s.empty() ? "" : " ", double(v));
    s += buf;
  }
  return s + "\n";
}


// What the tool should print for these points, from the library itself.
std::string expected(const griddesc& g, int mode, const std::vector<float>& a,
                     const std::vector<float>& b) {
  const int n = int(a.size());
  std::vector<float> gx(n), gy(n), elon(n), elat(n);
  (mode == 1 ? gx : elon) = a;
  (mode == 1 ? gy : elat) = b;
  int nvalid = 0;
  gdswiz(g, mode, n, fill, gx.data(), gy.data(), elon.data(), elat.data(), nvalid, 0, nullptr,
         nullptr);
  std::string s;
  for (int k = 0; k < n; ++k) s += mode == 1 ? fmt({elon[k], elat[k]}) : fmt({gx[k], gy[k]});
  return s;
}

TEST(gridpoints, converts_both_ways) {
  testkit::scratch dir;
  // Separators may be spaces or tabs, lines may end in CR LF, the last line needs no newline.
  const auto r = testkit::run_with_input("gridpoints", dir.dir, {"to-earth", "verification"},
                                         "1 1\n  251\t272  \r\n0 -0.001\n+502 543\n1e-50 -1e-50");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A number too small for a float is read as zero, as its nearest float.
  EXPECT_EQ(r.out, expected(verification_grid(), 1, {1, 251, 0, 502, 0}, {1, 272, -0.001f, 543, -0.0f}));
  // Nine significant digits of the float; an unconverted point prints fill in both columns.
  EXPECT_EQ(lines(r.out).at(0), "255.01001 28.7599888");
  EXPECT_EQ(lines(r.out).at(2), "-9999 -9999");

  const auto g = testkit::run_with_input("gridpoints", dir.dir, {"to-grid", "observation"},
                                         "240.977 23.117\n255 90\n-119.023 23.117\nnan 1\n");
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.out, expected(observation_grid(), -1, {240.977f, 255, -119.023f, NAN},
                            {23.117f, 90, 23.117f, 1}));
  EXPECT_EQ(lines(g.out).at(1), "-9999 -9999");  // the pole lies outside the grid
  EXPECT_EQ(lines(g.out).at(3), "-9999 -9999");
}

TEST(gridpoints, many_lines_cross_block_boundaries) {
  // 10000 points: more than two blocks of the tool; each output line belongs to its input.
  std::vector<float> gx, gy;
  std::string input;
  for (int k = 0; k < 10000; ++k) {
    gx.push_back(0.25f + float(k % 1123));
    gy.push_back(float(k) * 0.09f - 2);
    input += fmt({gx.back(), gy.back()});
  }
  testkit::scratch dir;
  const auto r = testkit::run_with_input("gridpoints", dir.dir, {"to-earth", "observation"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected(observation_grid(), 1, gx, gy));
}

TEST(gridpoints, enumerates_in_storage_order) {
  struct Case { const char* why; std::string grid; griddesc g; int n; };
  griddesc small;
  const int words[13] = {3, 3, 2, 28760, 255010, 8, 263000, 4000, 4000, 0, 96, 32000, 45000};
  for (int k = 0; k < 13; ++k) small.set(k + 1, words[k]);
  const Case cases[] = {
      {"13 words, y fastest", "3,3,2,28760,255010,8,263000,4000,4000,0,96,32000,45000", small,
       6},
      {"the whole Verification grid", "verification", verification_grid(), verification_points},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<float> gx(c.n), gy(c.n), elon(c.n), elat(c.n);
    int nvalid = 0;
    gdswiz(c.g, 0, c.n, fill, gx.data(), gy.data(), elon.data(), elat.data(), nvalid, 0, nullptr,
           nullptr);
    std::string want;
    for (int k = 0; k < c.n; ++k) want += fmt({gx[k], gy[k], elon[k], elat[k]});
    testkit::scratch dir;
    const auto r = testkit::run_with_input("gridpoints", dir.dir, {"enumerate", c.grid},
                                           "ignored input\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == want) << "output of " << r.out.size() << " bytes differs";
  }
  // A type without a transform lists its w2 x w3 points, all four columns fill.
  testkit::scratch dir;
  const auto r = testkit::run_with_input("gridpoints", dir.dir,
                                         {"enumerate", "4,2,2,0,0,0,0,0,0,0,64,0,0"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-9999 -9999 -9999 -9999\n-9999 -9999 -9999 -9999\n"
                   "-9999 -9999 -9999 -9999\n-9999 -9999 -9999 -9999\n");
}

TEST(gridpoints, failures) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string input;
    std::string message;  // a part of the one stderr line
    int printed;          // lines of output before the failure
  };
  const std::string v = "verification";
  const Case cases[] = {
      {"no arguments", {}, "", "expected 2 arguments, got 0", 0},
      {"three arguments", {"to-earth", v, "x"}, "", "expected 2 arguments, got 3", 0},
      {"unknown mode", {"to-map", v}, "", "unknown mode \"to-map\"", 0},
      {"unknown grid name", {"to-earth", "lambert"}, "", "grid word 1 \"lambert\"", 0},
      {"12 words", {"to-earth", "3,502,543,28760,255010,8,263000,4000,4000,0,64,32000"}, "",
       "has 12 words, not 13", 0},
      {"14 words", {"to-earth", "3,502,543,28760,255010,8,263000,4000,4000,0,64,32000,1,2"}, "",
       "more than 13 words", 0},
      {"a word past 32 bits", {"to-earth", "3,3000000000,1,1,1,1,1,1,1,1,1,1,1"}, "",
       "grid word 2 \"3000000000\"", 0},
      {"an empty word", {"to-earth", "3,,1,1,1,1,1,1,1,1,1,1,1"}, "", "grid word 2 \"\"", 0},
      {"one number on a line", {"to-earth", v}, "1 1\n7\n", "line 2: expected two numbers", 1},
      {"three numbers on a line", {"to-grid", v}, "1 1\n2 2\n1 2 3\n",
       "line 3: text after the two numbers \"elon elat\": \"3\"", 2},
      {"a word instead of a number", {"to-earth", v}, "foo 1\n", "line 1: expected two", 0},
      {"an empty line", {"to-earth", v}, "1 1\n\n2 2\n", "line 2: expected two numbers", 1},
      {"a comma as separator", {"to-earth", v}, "1,1\n", "line 1: expected two numbers", 0},
      {"hexadecimal is not read", {"to-earth", v}, "0x10 1\n", "line 1: expected two", 0},
      {"two signs", {"to-earth", v}, "+-1 1\n", "line 1: expected two", 0},
      {"beyond the range of a float", {"to-earth", v}, "1e50 1\n", "line 1: number out of", 0},
      {"a line too long to be a point", {"to-earth", v}, "1 1\n" + std::string(5000, ' ') + "\n",
       "line 2: longer than 4096 characters", 1},
      {"a longer line without end", {"to-earth", v}, std::string(200000, '1'),
       "line 1: longer than 4096 characters", 0},
      {"a grid too large to list", {"enumerate", "0,100000,100000,0,0,0,0,0,0,0,64,0,0"}, "",
       "more points than one call can list", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::scratch dir;
    const auto r = testkit::run_with_input("gridpoints", dir.dir, c.args, c.input, 30);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("gridpoints: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(int(lines(r.out).size()), c.printed) << r.out;
  }
}

TEST(gridpoints, help_on_standard_output) {
  testkit::scratch dir;
  const auto r = testkit::run_with_input("gridpoints", dir.dir, {"--help"}, "", 30);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("usage: gridpoints to-earth|to-grid|enumerate", 0), 0u) << r.out;
}

TEST(gridpoints, full_disk) {
  // A write that fails (as on a full disk) is reported, not lost: status 2 and one line.
  testkit::scratch dir;
  const std::string command = testkit::bin("gridpoints") + " enumerate verification >/dev/full";
  const auto r = testkit::run("/bin/sh", dir.dir, {"-c", command});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("gridpoints: writing standard output: ", 0), 0u) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

}  // namespace
