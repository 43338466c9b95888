// polates6_test.cpp: the neighbor-budget interpolation on small polar stereographic grids, the
// method table of ipolates and the input screen of the analysis.
//
// The output grid shares the input grid's pole, orientation and first point but has twice its
// grid length, so output point (i, j) lies on input point (2i - 1, 2j - 1) and a sub-point at
// offset ib / pattern_width output lengths lies 2 ib / pattern_width input lengths away: its
// nearest input point is known without any conversion. The reference below is built on that.
// Each call writes its Diagnostic lines on standard output; the tests capture them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "blocks.hpp"
#include "griddesc.hpp"
#include "io.hpp"
#include "remap.hpp"
#include "testkit.hpp"

namespace {

constexpr int in_nx = 16, in_ny = 16, in_cap = in_nx * in_ny;
constexpr int out_nx = 8, out_ny = 8, out_n = out_nx * out_ny;
constexpr int out_cap = 3000;  // the first diagnostic line reads element 3000
constexpr float fill = -9999.0f;

griddesc polar(int nx, int ny, int length, int lon1 = 250000) {
  return block({{1, 5}, {2, nx}, {3, ny}, {4, 40000}, {5, lon1}, {6, 8}, {7, 255000},
                {8, length}, {9, length}, {10, 0}, {11, 64}});
}
const griddesc in_grid = polar(in_nx, in_ny, 10000);
const griddesc out_grid = polar(out_nx, out_ny, 20000);

float value(int i, int j) { return float(i + 100 * j); }  // sums of these stay exact in float

// The lines that f writes on standard output. The I/O library buffers them in stdio, so the
// buffer is emptied before the capture starts and before it ends.
template <class F>
std::vector<std::string> printed(F f) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  std::istringstream in(testing::internal::GetCapturedStdout());
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

const auto real = testkit::diag_real;

// The max rule over the first n values of a.
float max_of(const float* a, int n) {
  float m = 0.0f;
  for (int k = 0; k < n; ++k)
    if (a[k] >= m) m = a[k];
  return m;
}

// Inputs and outputs of one call, nfields fields.
struct call {
  int nfields;
  std::unique_ptr<float[]> gi, go, rlat, rlon;
  std::unique_ptr<bool[]> li, lo;
  std::vector<int> in_flags, out_flags;
  int nout = -5, status = -5;
  std::vector<std::string> lines;  // what the call wrote on standard output
  explicit call(int nf = 1)
      : nfields(nf), gi(new float[in_cap * nf]), go(new float[out_cap * nf]()),
        rlat(new float[out_cap]()), rlon(new float[out_cap]()), li(new bool[in_cap * nf]),
        lo(new bool[out_cap * nf]()), in_flags(std::size_t(nf), 1), out_flags(std::size_t(nf), -5) {
    for (int k = 0; k < nf; ++k)
      for (int j = 1; j <= in_ny; ++j)
        for (int i = 1; i <= in_nx; ++i) {
          gi[k * in_cap + (j - 1) * in_nx + i - 1] = value(i, j) + 1000.0f * float(k);
          li[k * in_cap + (j - 1) * in_nx + i - 1] = true;
        }
  }
  void missing(int i, int j, int k = 0) { li[k * in_cap + (j - 1) * in_nx + i - 1] = false; }
  void run(const std::int32_t* opts, const griddesc& out = out_grid, int cap = out_cap) {
    lines = printed([&] {
      polates6(opts, in_grid, out, in_cap, cap, nfields, in_flags.data(), li.get(), gi.get(),
               nout, rlat.get(), rlon.get(), out_flags.data(), lo.get(), go.get(), status);
    });
  }
  float out(int i, int j) const { return go[(j - 1) * out_nx + i - 1]; }
  bool valid(int i, int j) const { return lo[(j - 1) * out_nx + i - 1]; }
};

struct options {
  std::int32_t w[20];
  options(std::initializer_list<std::int32_t> head) {
    for (std::int32_t& v : w) v = -1;
    int k = 0;
    for (std::int32_t v : head) w[k++] = v;
  }
};

// The mean of the usable sub-points of output point (i, j), from the known geometry (0.0 when
// none is usable).
float reference(const options& o, const call& c, int i, int j) {
  const int rc = o.w[0] == -1 ? 2 : o.w[0], pw = 2 * rc + 1;
  double sum = 0, s = 0;
  for (int jb = -rc; jb <= rc; ++jb)
    for (int ib = -rc; ib <= rc; ++ib) {
      const int ring = std::max(std::abs(ib), std::abs(jb));
      const double w = o.w[1] == -1 ? 1.0 : o.w[ring + 1];
      const int x = 2 * i - 1 + int(std::round(2.0 * ib / pw));
      const int y = 2 * j - 1 + int(std::round(2.0 * jb / pw));
      if (w == 0 || x < 1 || x > in_nx || y < 1 || y > in_ny) continue;
      if (c.in_flags[0] != 0 && !c.li[(y - 1) * in_nx + x - 1]) continue;
      sum += w * value(x, y);
      s += w;
    }
  return s > 0 ? float(sum / s) : 0.0f;
}

std::uint32_t bits(float v) { return testkit::bits(v); }

TEST(polates6, half_weight_rule_ring_count_and_ring_weights) {
  using offs = std::vector<std::pair<int, int>>;  // missing input points around the centre
  const offs five_around = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}};
  struct Case {
    const char* why;
    options o;
    int i, j;  // the output point looked at
    offs missing;
    bool valid;
  };
  const Case cases[] = {
      {"5 x 5 pattern, nothing missing: the 1-3-1 weighted neighbourhood", {-1}, 4, 4, {}, true},
      {"centre input point missing: 16 of 25 sub-points left", {-1}, 4, 4, {{0, 0}}, true},
      {"centre and an edge missing: 13 of 25, above 12.5", {-1}, 4, 4, {{0, 0}, {1, 0}}, true},
      {"centre, edge and corner missing: 12 of 25, below half", {-1}, 4, 4,
       {{0, 0}, {1, 0}, {1, 1}}, false},
      {"first column: sub-points rounding to column 0 drop out, 20 of 25 left", {-1}, 1, 4, {},
       true},
      {"first column with its centre missing: 11 of 25", {-1}, 1, 4, {{0, 0}}, false},
      {"corner of the grid: 16 of 25", {-1}, 1, 1, {}, true},
      {"ring count 0: the nearest input value", {0}, 5, 3, {}, true},
      {"ring count 0, nearest missing: invalid though the neighbours are usable", {0}, 5, 3,
       {{0, 0}}, false},
      {"weights 2, 1: centre and three neighbours weigh 5 of 10", {1, 2, 1}, 4, 5, five_around,
       true},
      {"weights 2, 1: centre and two neighbours weigh 4 of 10", {1, 2, 1}, 4, 5,
       {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}}, false},
      {"weights 2, 1: five neighbours without the centre weigh 5", {1, 2, 1}, 4, 5,
       {{0, 0}, {-1, -1}, {0, -1}, {1, -1}}, true},
      {"weights 2, 1: four neighbours without the centre weigh 4", {1, 2, 1}, 4, 5,
       {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 0}}, false},
      {"centre weight 0: its sub-point is skipped, the ring of 8 decides", {1, 0, 1}, 6, 6,
       {{0, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    call k;
    for (const auto& [di, dj] : c.missing) k.missing(2 * c.i - 1 + di, 2 * c.j - 1 + dj);
    k.run(c.o.w);
    ASSERT_EQ(k.nout, out_n);
    EXPECT_EQ(k.valid(c.i, c.j), c.valid);
    const float want = c.valid ? reference(c.o, k, c.i, c.j) : 0.0f;
    EXPECT_EQ(bits(k.out(c.i, c.j)), bits(want)) << k.out(c.i, c.j) << " vs " << want;
    if (!c.valid) {
      EXPECT_EQ(k.out_flags[0], 1);
    }
  }
}

TEST(polates6, every_point_of_a_complete_field_is_its_neighbourhood_mean) {
  struct Case {
    const char* why;
    options o;
    int in_flag;
    bool hide_all;  // every li false
  };
  const Case cases[] = {
      {"default pattern, bitmap applies", {-1}, 1, false},
      {"bitmap flag 0: li is ignored and every value counts", {-1}, 0, true},
      {"explicit weights", {2, 3, 2, 1}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    call k;
    k.in_flags[0] = c.in_flag;
    if (c.hide_all)
      for (int n = 0; n < in_cap; ++n) k.li[n] = false;
    k.run(c.o.w);
    EXPECT_EQ(k.status, 0);
    ASSERT_EQ(k.nout, out_n);
    EXPECT_EQ(k.out_flags[0], c.in_flag);  // every point valid: the flag passes through
    for (int j = 1; j <= out_ny; ++j)
      for (int i = 1; i <= out_nx; ++i) {
        EXPECT_TRUE(k.valid(i, j)) << i << "," << j;
        EXPECT_EQ(bits(k.out(i, j)), bits(reference(c.o, k, i, j))) << i << "," << j;
      }
  }
}

// The status, the nb3 line and what the outputs hold. The output arrays start as 5.0 and true
// everywhere, so every point that is written shows, and nothing past nout may change.
TEST(polates6, statuses_and_what_the_outputs_hold) {
  struct Case {
    const char* why;
    options o;
    griddesc out;
    int cap;
    int in_flag;  // in_bitmap_flags(1)
    int status;
    int nout;
    const char* nb3_line;
    bool any_valid;
    int out_flag;
    int given_nout = 7;  // the caller's nout
  };
  griddesc negative = out_grid;
  negative.set(1, -1);
  const griddesc elsewhere = polar(out_nx, out_ny, 20000, 100000);
  const int few = out_n - 1;  // a capacity below the grid's point count: no output points
  const Case cases[] = {
      {"negative output type: nothing computed, nout the caller's", {-1}, negative, out_cap, 1,
       31, 7, " nb3 is  0 0 2", false, 1},
      {"status 31 with bitmap flag 0: the points are cleared and the flag is 1 all the same",
       {-1}, negative, out_cap, 0, 31, 7, " nb3 is  0 0 2", false, 1},
      {"status 31 with the caller's nout 0: no point to clear, the flag is 1 all the same", {-1},
       negative, out_cap, 0, 31, 0, " nb3 is  0 0 2", false, 1, 0},
      {"negative type and negative ring count: 31 comes first", {-2}, negative, out_cap, 1, 31, 7,
       " nb3 is  0 0 -2", false, 1},
      {"negative ring count", {-2}, out_grid, out_cap, 1, 32, out_n, " nb3 is  0 0 -2", false, 1},
      {"status 32 with bitmap flag 0: every point cleared, flag 1", {-2}, out_grid, out_cap, 0,
       32, out_n, " nb3 is  0 0 -2", false, 1},
      {"explicit weights need rings 0 .. 18 within 20 words", {19, 1}, out_grid, out_cap, 0, 32,
       out_n, " nb3 is  0 0 19", false, 1},
      {"a pattern too large to count", {30000}, out_grid, out_cap, 1, 32, out_n,
       " nb3 is  0 0 30000", false, 1},
      {"equal weights may have more than 18 rings; all valid, flag 0 passes through", {19},
       out_grid, out_cap, 0, 0, out_n, " nb3 is  1521 39 19", true, 0},
      {"no output points: status 3, no pattern", {-1}, out_grid, few, 1, 3, 0, " nb3 is  0 0 2",
       false, 1},
      {"status 3 invalidates no point: flag 0 passes through", {-1}, out_grid, few, 0, 3, 0,
       " nb3 is  0 0 2", false, 0},
      {"no output points and a negative ring count: 3 comes first", {-2}, out_grid, few, 1, 3, 0,
       " nb3 is  0 0 -2", false, 1},
      {"no output points and too many explicit rings: 3 comes first", {19, 1}, out_grid, few, 0,
       3, 0, " nb3 is  0 0 19", false, 0},
      {"no centre sub-point lands on the input grid: every point invalid, flag 1 from flag 0",
       {-1}, elsewhere, out_cap, 0, 2, out_n, " nb3 is  25 5 2", false, 1},
      {"bad ring options on that grid: 32 stays, no 2", {-2}, elsewhere, out_cap, 1, 32, out_n,
       " nb3 is  0 0 -2", false, 1},
      {"with the centre weighing nothing the same grid is no status 2", {1, 0, 1}, elsewhere,
       out_cap, 1, 0, out_n, " nb3 is  9 3 1", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    call k;
    for (int n = 0; n < out_cap; ++n) k.go[n] = 5.0f, k.lo[n] = true, k.rlat[n] = 1.5f;
    k.nout = c.given_nout;
    k.in_flags[0] = c.in_flag;
    k.run(c.o.w, c.out, c.cap);
    EXPECT_EQ(k.status, c.status);
    EXPECT_EQ(k.nout, c.nout);
    EXPECT_EQ(k.out_flags[0], c.out_flag);
    int valid = 0;
    for (int n = 0; n < k.nout; ++n) {
      valid += k.lo[n];
      if (!k.lo[n]) {
        EXPECT_EQ(bits(k.go[n]), bits(0.0f)) << "point " << n + 1;
      }
    }
    EXPECT_EQ(valid > 0, c.any_valid);
    // Nothing past nout is written.
    EXPECT_EQ(bits(k.go[k.nout]), bits(5.0f));
    EXPECT_TRUE(k.lo[k.nout]);
    if (c.status == 31) {  // the caller's
      EXPECT_EQ(bits(k.rlat[0]), bits(1.5f));
    }
    ASSERT_EQ(k.lines.size(), 6u);
    EXPECT_EQ(k.lines[2], " in polates gi max " + real(value(in_nx, in_ny)) + " " +
                              std::to_string(c.nout));
    EXPECT_EQ(k.lines[3], c.nb3_line);
    const float ppmax = max_of(k.go.get(), c.cap);
    EXPECT_EQ(k.lines[4], " ppmax in ipolates is " + real(ppmax) + " " + std::to_string(c.status));
    EXPECT_EQ(k.lines[5], " ppmax in ipolates is " + real(ppmax) + " " + std::to_string(c.nout));
  }
}

TEST(polates6, diagnostic_lines) {
  struct Case {
    const char* why;
    int nfields;
    bool all_missing;
    int cap;
  };
  const Case cases[] = {
      {"one field with usable points", 1, false, out_cap},
      {"every input point missing: no true bitmap, nothing valid", 1, true, out_cap},
      {"two fields: maxima and the bitmap search look at field 1 only", 2, false, out_cap},
      {"points 300 and 3000 past the capacity show as 0.0", 1, false, out_n},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    call k(c.nfields);
    if (c.all_missing)
      for (int n = 0; n < in_cap; ++n) k.li[n] = false;
    if (c.nfields == 2) {
      k.missing(7, 7);  // field 1 only: field 2 keeps its own bitmap
      k.missing(8, 7);
      k.missing(7, 8);
      k.missing(8, 8);
    }
    const options o{-1};
    k.run(o.w, out_grid, c.cap);
    ASSERT_EQ(k.nout, out_n);
    // Past the grid but within the capacity the conversion leaves its fill.
    const float past = c.cap < 300 ? 0.0f : fill;
    float m = 0;
    for (int n = 0; n < out_n; ++n) m = std::max(m, k.go[n]);
    std::vector<std::string> want = {
        " in polates lat and lon " + real(k.rlon[29]) + real(k.rlat[29]) + real(past) +
            real(past) + real(past) + real(past),
        " true bitmap",
        " in polates gi max " + real(value(in_nx, in_ny)) + " 64",
        " nb3 is  25 5 2",
        " ppmax in ipolates is " + real(m) + " 0",
        " ppmax in ipolates is " + real(m) + " 64",  // no pole values on this grid
    };
    if (c.all_missing) want.erase(want.begin() + 1);
    EXPECT_EQ(k.lines, want);
    EXPECT_NE(bits(k.rlon[29]), bits(0.0f)) << "point 30 is on the grid";
    if (c.all_missing) {
      EXPECT_EQ(bits(m), bits(0.0f));
      EXPECT_EQ(k.out_flags[0], 1);
    }
    if (c.nfields == 2) {
      // Output point (4, 4) sits on input (7, 7): field 1 lost 9 + 3 + 3 + 1 of 25, field 2
      // none of its own.
      EXPECT_FALSE(k.valid(4, 4));
      EXPECT_TRUE(k.lo[out_cap + 3 * out_nx + 3]);
      EXPECT_EQ(k.out_flags[0], 1);
      EXPECT_EQ(k.out_flags[1], 1);  // its first-column points are all valid; 1 was passed in
    }
  }
}

// Global latitude-longitude grids, first row at 90 N, last at 90 S: the output's 12 points of
// each pole row are one place each. With ring count 0 each takes its nearest input value, which
// is known; polfixs then gives every pole point the mean of its row.
TEST(polates6, pole_rows_of_a_global_output_grid_share_one_value) {
  auto global = [](int nx, int ny, int last_lon) {
    return block({{1, 0}, {2, nx}, {3, ny}, {4, 90000}, {5, 0}, {7, -90000}, {8, last_lon}});
  };
  const griddesc in = global(36, 19, 350000), out = global(12, 7, 330000);
  constexpr int nin = 36 * 19, nx = 12, npts = 12 * 7, cap = 3000;
  auto v = [](int i, int j) { return float(i + 100 * j); };
  std::vector<float> gi(nin), go(cap, 0.0f), rlat(cap), rlon(cap);
  std::unique_ptr<bool[]> li(new bool[nin]), lo(new bool[cap]());
  for (int j = 1; j <= 19; ++j)
    for (int i = 1; i <= 36; ++i) gi[(j - 1) * 36 + i - 1] = v(i, j), li[(j - 1) * 36 + i - 1] = true;
  const int in_flags[1] = {1};
  int out_flags[1] = {-5}, nout = 0, status = -5;
  const options o{0};
  const std::vector<std::string> lines = printed([&] {
    polates6(o.w, in, out, nin, cap, 1, in_flags, li.get(), gi.data(), nout, rlat.data(),
             rlon.data(), out_flags, lo.get(), go.data(), status);
  });
  ASSERT_EQ(status, 0);
  ASSERT_EQ(nout, npts);
  // Output point (i, j) lies on input point (3i - 2, 3j - 2).
  double north = 0, south = 0, top = 0;
  for (int i = 1; i <= nx; ++i) north += v(3 * i - 2, 1), south += v(3 * i - 2, 19);
  for (int i = 1; i <= nx; ++i) top = std::max(top, double(v(3 * i - 2, 19)));
  north /= nx, south /= nx;
  for (int i = 1; i <= nx; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits(go[i - 1]), bits(float(north)));
    EXPECT_EQ(bits(go[6 * nx + i - 1]), bits(float(south)));
    EXPECT_EQ(bits(go[3 * nx + i - 1]), bits(v(3 * i - 2, 10))) << "the equator is left alone";
  }
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], " ppmax in ipolates is " + real(float(top)) + " 0") << "before the pole values";
  EXPECT_EQ(lines[5], " ppmax in ipolates is " + real(float(south)) + " 84") << "after them";
}

TEST(ipolates, method_table) {
  struct Case {
    const char* why;
    int method;
    int type;        // word 1 of the output block
    bool untouched;  // no output written at all
    int status, nout;
  };
  const Case cases[] = {
      {"method 0 is not built: nothing written", 0, 5, true, -5, 7},
      {"method 4 is not built: nothing written", 4, 5, true, -5, 7},
      {"unknown method 5: no points, status 1", 5, 5, false, 1, 0},
      {"unknown method -1", -1, 5, false, 1, 0},
      {"unknown method with a negative type keeps nout and clears those points", 7, -1, false, 1,
       7},
      {"method 6 interpolates", 6, 5, false, 0, out_n},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    call k;
    for (int n = 0; n < out_cap; ++n) k.go[n] = 5.0f, k.lo[n] = true;
    k.nout = 7;
    griddesc out = out_grid;
    out.set(1, c.type);
    const options o{-1};
    k.lines = printed([&] {
      ipolates(c.method, o.w, in_grid, out, in_cap, out_cap, 1, k.in_flags.data(), k.li.get(),
               k.gi.get(), k.nout, k.rlat.get(), k.rlon.get(), k.out_flags.data(), k.lo.get(),
               k.go.get(), k.status);
    });
    EXPECT_EQ(k.status, c.status);
    EXPECT_EQ(k.nout, c.nout);
    EXPECT_EQ(k.lines.size(), c.method == 6 ? 6u : 0u) << "only method 6 writes lines";
    if (c.untouched) {
      EXPECT_EQ(k.out_flags[0], -5);
      EXPECT_EQ(bits(k.go[0]), bits(5.0f));
    } else if (c.method != 6) {
      EXPECT_EQ(k.out_flags[0], 1);
      for (int n = 0; n < c.nout; ++n) EXPECT_FALSE(k.lo[n]);
      for (int n = 0; n < c.nout; ++n) EXPECT_EQ(bits(k.go[n]), bits(0.0f));
      EXPECT_EQ(bits(k.go[c.nout]), bits(5.0f));
    } else {
      call direct;
      direct.run(o.w);
      for (int n = 0; n < out_n; ++n) EXPECT_EQ(bits(k.go[n]), bits(direct.go[n])) << n;
    }
  }
}

TEST(screen_input, missing_above_1e10_and_the_max_rule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* why;
    std::vector<float> gi;
    std::vector<bool> li;
    float pmax;
  };
  const Case cases[] = {
      {"exactly 1e10 is usable, the next float up is missing",
       {1e10f, std::nextafter(1e10f, inf)}, {true, false}, std::nextafter(1e10f, inf)},
      {"missing values take part in the maximum", {3.0f, 9.999e20f, 2.0f}, {true, false, true},
       9.999e20f},
      {"a field of negative values reports 0.0", {-3.0f, -1.0f}, {true, true}, 0.0f},
      {"a NaN is usable and never the maximum", {nan, 2.0f, nan}, {true, true, true}, 2.0f},
      {"infinity is missing, minus infinity usable", {inf, -inf}, {false, true}, inf},
      {"-0.0 is taken: it is >= 0.0", {-0.0f}, {true}, -0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = int(c.gi.size());
    bool li[4] = {};
    EXPECT_EQ(bits(screen_input(c.gi.data(), li, n)), bits(c.pmax));
    for (int k = 0; k < n; ++k) EXPECT_EQ(li[k], c.li[std::size_t(k)]) << k;
  }
}

}  // namespace
