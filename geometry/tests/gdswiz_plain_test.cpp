// gdswiz_plain_test.cpp: the transforms of types 0, 1, 201, 202 and 203 against a plain
// evaluation of their formulas written out here, step by step and apart from the library: each
// expression in double, each math library call in double with its result rounded to float, and
// each named quantity stored as a float. A transform must give the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "gdswiz.hpp"
#include "transform_call.hpp"

namespace {

using namespace tcall;
using d = double;
using i64 = std::int64_t;

// Works out the expected results of transform types 0, 1, 201, 202 and 203 from their formulas,
// rounding every named quantity and every math library result to float, and demands the same bits
// from the library transform. plain picks the route by word 1: types 0 and 1 share the column
// arithmetic of columns_of, lon_of and column_of, while the rotated types build a frame, either
// nominal (201, 202) or given (203), then place derives its spacings from the first point, stagger
// adds the phase for 201 and 203, and rotated converts the point. dpr is the float value of
// degrees per radian, so angles divide by exactly what a float constant holds.
constexpr d dpr = 57.2957763671875;  // degrees per radian, the float value

// Every named quantity passes through here, so the reference rounds at the same places the library
// stores a float.
float f(d x) { return float(x); }
float deg(std::int32_t word) { return float(word) * 0.001f; }
// Truncating division keeps the sign: bit(-8, 8) is -1, which callers testing == 1 read as clear
// and callers testing != 0 read as set.
int bit(std::int32_t word, std::int32_t value) { return word / value % 2; }
// The forward trigonometric helpers take degrees and round their result to float.
float sin_(d a) { return f(std::sin(a / dpr)); }
float cos_(d a) { return f(std::cos(a / dpr)); }
float tan_(d a) { return f(std::tan(a / dpr)); }
// The inverse helpers round the radian result to float first and only then scale it to degrees,
// kept in double.
d asin_(d x) { return d(f(std::asin(x))) * dpr; }
d acos_(d x) { return d(f(std::acos(x))) * dpr; }
d atan_(d x) { return d(f(std::atan(x))) * dpr; }
// Adding 3600 keeps fmod's argument positive for inputs above -3600, so -10 maps to 350 and
// results lie in [0, 360).
float mod360(d a) { return f(std::fmod(a + 3600, 360)); }
// Keeps a rounded cosine inside acos's domain, so a value a hair past 1 does not give NaN.
float limit(float v) { return v < -1 ? -1.0f : v > 1 ? 1.0f : v; }

struct result {
  float a, b;    // elon, elat (grid -> earth) or gx, gy (earth -> grid)
  float rc, rs;  // rotation values
};

// Types 0 and 1 share the columns.
struct columns {
  // sx is the column direction, lon1 the first longitude and dlon the signed spacing in degrees.
  float sx, lon1, dlon;
};
columns columns_of(const griddesc& g) {
  columns c;
  // Word 11's value-128 flag runs the columns westward; because of != 0, a flag of -1 counts as
  // set too.
  c.sx = bit(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  c.lon1 = deg(g.word(5));
  // Subtracting 1 before mod360 and adding it back maps a span of 360 to 360 instead of 0. For
  // global0 this gives 358 + 1 over 359 steps, which is 1 degree. For span0 the 0.5-degree span
  // becomes 360.5, so the three columns are 180.25 degrees apart.
  const float span = mod360(c.sx * (d(deg(g.word(8))) - c.lon1) - 1);
  c.dlon = f(c.sx * (d(span) + 1) / d(g.word(2) - 1));
  return c;
}
float lon_of(const columns& c, float gx) { return mod360(d(c.lon1) + d(c.dlon) * (d(gx) - 1)); }
// Distance is measured along the scanning direction modulo 360. A longitude just west of lon1
// therefore lands near the far end: on global0, -10 gives column 351.
float column_of(const columns& c, float lon) {
  const float along = mod360(c.sx * (d(lon) - c.lon1));
  return f(1 + c.sx * d(along) / c.dlon);
}

result type0(const griddesc& g, int mode, float a, float b) {
  const columns c = columns_of(g);
  const float lat1 = deg(g.word(4));
  // Word 7 is the last latitude, so dlat is signed and rows may run southward.
  const float dlat = f((d(deg(g.word(7))) - lat1) / d(g.word(3) - 1));
  if (mode == 1) {
    const float lat = f(d(lat1) + d(dlat) * (d(b) - 1));
    // Only grid to earth clamps, which is how row 0 of global0 (latitude -91) is held at the south
    // pole.
    return {lon_of(c, a), lat < -90 ? -90.0f : lat > 90 ? 90.0f : lat, 1, 0};
  }
  return {column_of(c, a), f(1 + (d(b) - lat1) / dlat), 1, 0};
}

result type1(const griddesc& g, int mode, float a, float b) {
  const columns c = columns_of(g);
  // Word 11's value-64 flag runs the rows northward; when it is clear, sy is -1.
  const float sy = bit(g.word(11), 64) != 0 ? 1.0f : -1.0f;
  // The grid length in metres (word 13) over the earth radius times the cosine of the true
  // latitude (word 9) gives the step per row in the Mercator coordinate ln tan(45 + lat/2).
  const float dpsi = f(d(sy) * d(float(g.word(13))) / (6371200.0 * cos_(deg(g.word(9)))));
  // yeq is the fractional row of the equator, where that coordinate is zero, counted from row 1 at
  // the first latitude.
  const float yeq = f(1 - d(f(std::log(tan_((d(deg(g.word(4))) + 90) / 2)))) / dpsi);
  if (mode == 1) {
    const float e = f(std::exp(d(dpsi) * (d(b) - yeq)));
    // Inverts the Mercator coordinate through lat = 2 atan(e^y) - 90.
    return {lon_of(c, a), f(2 * atan_(e) - 90), 1, 0};
  }
  const float t = tan_((d(b) + 90) / 2);
  return {column_of(c, a), f(yeq + d(f(std::log(t))) / dpsi), 1, 0};
}

// The rotated frame and, for the staggered types, the phase p and shift s.
struct frame {
  // sinc, cosc and lonc describe the centre, dlon and dlat are the rotated spacings, cx and cy are
  // the centre's frame point, and p and s are the stagger phase and shift.
  float sx, sinc, cosc, lonc, dlon, dlat, cx, cy, p, s;
  bool rot;
};

// The first point fixes the spacings once the centre is known.
void place(frame& r, float lat1, float lon1, i64 nx, i64 ny) {
  // acos gives only a magnitude, so hf carries the side of the centre meridian that the first
  // point lies on.
  const float hf = d(mod360(d(lon1) - r.lonc + 180)) - 180 >= 0 ? 1.0f : -1.0f;
  const float sinlat1 = sin_(lat1), coslat1 = cos_(lat1), cosd1 = cos_(d(lon1) - r.lonc);
  const float sinr1 = f(d(r.cosc) * sinlat1 - d(r.sinc) * coslat1 * cosd1);
  const float cosr1 = f(std::sqrt(1 - d(sinr1) * sinr1));
  const float coslonr1 = f((d(r.cosc) * coslat1 * cosd1 + d(r.sinc) * sinlat1) / cosr1);
  const float latr1 = f(asin_(sinr1)), lonr1 = f(hf * acos_(coslonr1));
  // The spacings put the first point at frame column and row 1, counted back from the centre at
  // (nx + 1) / 2. With nx = 101, cx is 51 and dlon is lonr1 / -50.
  r.dlat = f(latr1 / d(-((ny - 1) / 2)));
  r.dlon = f(lonr1 / d(-((nx - 1) / 2)));
  r.cx = float((nx + 1) / 2);
  r.cy = float((ny + 1) / 2);
}

// Types 201 and 202: the centre found from the nominal spacings, rounded to whole degrees.
frame nominal(const griddesc& g, i64 nx, i64 ny) {
  frame r{};
  r.rot = bit(g.word(6), 8) == 1;
  r.sx = bit(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  const float sy = bit(g.word(11), 64) != 0 ? 1.0f : -1.0f;
  const float lat1 = deg(g.word(4)), lon1 = deg(g.word(5));
  const float dlon0 = r.sx * deg(g.word(9)), dlat0 = sy * deg(g.word(10));
  const float lonn = f(d(-((nx - 1) / 2)) * dlon0), latn = f(d(-((ny - 1) / 2)) * dlat0);
  const float sinlat1 = sin_(lat1), coslat1 = cos_(lat1);
  const float sinlonn = sin_(lonn), coslonn = cos_(lonn), sinlatn = sin_(latn),
              coslatn = cos_(latn);
  // Solves for the centre latitude at which the nominal rotated first point (lonn, latn) lands on
  // the block's first latitude.
  const d t = d(coslatn) * sinlonn;
  const float dd = f(1 - t * t);
  const float root = f(std::sqrt(d(dd) - d(sinlat1) * sinlat1));
  float sinc = f((d(sinlat1) * coslatn * coslonn - d(root) * sinlatn) / dd);
  float cosc = f(std::sqrt(1 - d(sinc) * sinc));
  const float lonc = f(lon1 + r.sx * acos_((d(cosc) * coslatn * coslonn - d(sinc) * sinlatn) /
                                           coslat1));
  // The centre is rounded to whole degrees, and place then re-derives the spacings so the first
  // point keeps its position. A centre near 49.6 N 259.7 E becomes 50 N 260 E with spacings near
  // 0.5066.
  const float latc = std::round(f(asin_(sinc)));
  r.sinc = sin_(latc);
  // cosc is taken through the square root of sinc, not through cos_ as given does, so the bits
  // follow that route.
  r.cosc = f(std::sqrt(1 - d(r.sinc) * r.sinc));
  r.lonc = std::round(lonc);
  place(r, lat1, lon1, nx, ny);
  return r;
}

// Type 203: the centre as the block gives it.
frame given(const griddesc& g) {
  frame r{};
  r.rot = bit(g.word(6), 8) == 1;
  r.sx = bit(g.word(11), 128) != 0 ? -1.0f : 1.0f;
  r.sinc = sin_(deg(g.word(7)));
  r.cosc = cos_(deg(g.word(7)));
  r.lonc = deg(g.word(8));
  // Word 2 is m and the frame has 2 m - 1 columns; i64 keeps that product from overflowing int.
  place(r, deg(g.word(4)), deg(g.word(5)), 2 * i64(g.word(2)) - 1, g.word(3));
  return r;
}

void stagger(frame& r, const griddesc& g, i64 ny) {
  // Word 11's value-256 flag selects the phase. For 81 rows, s is 41 in phase 0 and 40 in phase 1.
  const int p = bit(g.word(11), 256);
  r.p = float(p);
  r.s = float(p == 0 ? (ny + 1) / 2 : ny / 2);
}

// Frame point to earth and earth to frame point, away from the poles, with rotation values.
result rotated(const frame& r, int mode, float a, float b, bool staggered) {
  float sinp, cosp, cosd, sinr, cosr, lon;
  result out{};
  if (mode == 1) {
    float x = a, y = b;
    if (staggered) {
      // Maps a staggered grid point to the frame: grid (41, 1) with s = 41 and p = 0 is frame (1,
      // 1).
      x = f((d(a) - r.s) + b);
      y = f(r.p + (d(b) - (d(a) - r.s)));
    }
    // Frame columns at or beyond the centre column take sx, the others -sx.
    const float h = d(x) - r.cx >= 0 ? r.sx : -r.sx;
    const float lonr = f((d(x) - r.cx) * r.dlon), latr = f((d(y) - r.cy) * r.dlat);
    sinr = sin_(latr);
    cosr = cos_(latr);
    const float coslonr = cos_(lonr);
    sinp = f(d(r.cosc) * sinr + d(r.sinc) * cosr * coslonr);
    cosp = f(std::sqrt(1 - d(sinp) * sinp));
    cosd = limit(f((d(r.cosc) * cosr * coslonr - d(r.sinc) * sinr) / cosp));
    lon = mod360(h * acos_(cosd) + r.lonc);
    out.a = lon;
    out.b = f(asin_(sinp));
  } else {
    lon = a;
    // The sign comes from whether the longitude is east of the centre within ±180, wrapped through
    // mod360.
    const float h = d(mod360(d(a) - r.lonc + 180)) - 180 >= 0 ? 1.0f : -1.0f;
    cosd = cos_(d(a) - r.lonc);
    sinp = sin_(b);
    cosp = cos_(b);
    sinr = f(d(r.cosc) * sinp - d(r.sinc) * cosp * cosd);
    cosr = f(std::sqrt(1 - d(sinr) * sinr));
    const float coslonr = limit(f((d(r.cosc) * cosp * cosd + d(r.sinc) * sinp) / cosr));
    const float lonr = f(h * acos_(coslonr)), latr = f(asin_(sinr));
    const float x = f(r.cx + d(lonr) / r.dlon), y = f(r.cy + d(latr) / r.dlat);
    out.a = x, out.b = y;
    if (staggered) {
      // Undoes the stagger: x + (y - p) is 2 gy and x - (y - p) is 2 (gx - s).
      out.a = f((d(x) - (d(y) - r.p)) / 2 + r.s);
      out.b = f(((d(y) - r.p) + x) / 2);
    }
  }
  // Without the rotation flag the pair stays neutral (1, 0). lon is the output longitude in mode 1
  // and the input one otherwise.
  out.rc = r.rot ? f((d(r.cosc) * cosp + d(r.sinc) * sinp * cosd) / cosr) : 1.0f;
  out.rs = r.rot ? f(d(r.sinc) * sin_(d(lon) - r.lonc) / cosr) : 0.0f;
  return out;
}

result plain(const griddesc& g, int mode, float a, float b) {
  // Word 1 selects the route, and any value not listed takes the type-203 route.
  switch (g.word(1)) {
    case 0: return type0(g, mode, a, b);
    case 1: return type1(g, mode, a, b);
    case 201: {
      // Type 201 takes m from word 7 for its 2 m - 1 frame columns and the row count from word 8.
      frame r = nominal(g, 2 * i64(g.word(7)) - 1, g.word(8));
      stagger(r, g, g.word(8));
      return rotated(r, mode, a, b, true);
    }
    case 202: return rotated(nominal(g, g.word(7), g.word(8)), mode, a, b, false);
    default: {
      frame r = given(g);
      stagger(r, g, g.word(3));
      return rotated(r, mode, a, b, true);
    }
  }
}

griddesc global0() {
  // A 1-degree global grid of 360 x 181 points from 90 S and 0 E, with rows northward.
  return block({{2, 360}, {3, 181}, {4, -90000}, {7, 90000}, {8, 359000}, {11, 64}});
}
// Three columns from 10 E to 10.5 E the long way round, 180.25 degrees apart.
griddesc span0() { return block({{2, 3}, {3, 2}, {5, 10000}, {7, 1000}, {8, 10500}}); }
// With scan 64 the block starts at the 20 N 230 E corner; any other flags describe the same area
// from the 60 N 300 E corner.
griddesc regional0(std::int32_t scan = 64) {
  return scan == 64 ? block({{2, 71}, {3, 41}, {4, 20000}, {5, 230000}, {7, 60000},
                             {8, 300000}, {11, 64}})
                    : block({{2, 71}, {3, 41}, {4, 60000}, {5, 300000}, {7, 20000},
                             {8, 230000}, {11, scan}});
}
griddesc mercator(std::int32_t lat1 = -20000, std::int32_t scan = 64) {
  // A type-1 grid of 101 x 81 points from 100 E to 150 E, with a true latitude of 20 degrees and a
  // 55 km grid length.
  return block({{1, 1}, {2, 101}, {3, 81}, {4, lat1}, {5, 100000}, {8, 150000}, {9, 20000},
                {11, scan}, {13, 55000}});
}

TEST(gdswiz_plain, same_bits_as_the_formulas) {
  struct Case {
    const char* why;
    transform t;
    griddesc g;
    int mode;
    float a, b;
  };
  const Case cases[] = {
      {"0: first point of the global grid", gdswiz00, global0(), 1, 1, 1},
      {"0: a fraction between points", gdswiz00, global0(), 1, 35.25f, 17.75f},
      {"0: column 0 wraps, row 0 held at the pole", gdswiz00, global0(), 1, 0, 0},
      {"0: a hair before column 1 rounds up to 360", gdswiz00, global0(), 1, 0.999999f, 1},
      {"0: an uneven fraction", gdswiz00, global0(), 1, 123.456f, 77.777f},
      {"0: an uneven earth point", gdswiz00, global0(), -1, 123.456f, -12.345f},
      {"0: a span under 1 degree, one more turn", gdswiz00, span0(), 1, 1.3f, 1.7f},
      {"0: far end of the circle", gdswiz00, global0(), -1, 359.5f, 0},
      {"0: a negative longitude", gdswiz00, global0(), -1, -10, 45},
      {"0: regional, beyond the last corner", gdswiz00, regional0(), -1, 300.5f, 60.5f},
      {"0: westward columns", gdswiz00, regional0(128), 1, 2.5f, 3.25f},
      {"0: westward columns, back", gdswiz00, regional0(128), -1, 299.3f, 58.1f},
      {"1: first point", gdswiz01, mercator(), 1, 1, 1},
      {"1: last point", gdswiz01, mercator(), 1, 101, 81},
      {"1: a fraction between points", gdswiz01, mercator(), 1, 17.25f, 63.5f},
      {"1: the equator", gdswiz01, mercator(), -1, 125, 0},
      {"1: just past the first longitude", gdswiz01, mercator(), -1, 100.001f, 0},
      {"1: rows southward", gdswiz01, mercator(20000, 0), 1, 101, 81},
      {"1: rows southward, back", gdswiz01, mercator(20000, 0), -1, 149.9f, -21.1f},
      {"202: first point", gdswizca, rot202(), 1, 1, 1},
      {"202: last point", gdswizca, rot202(), 1, 101, 81},
      {"202: a fraction between points", gdswizca, rot202(), 1, 37.3f, 12.9f},
      {"202: frame corner (0, 0)", gdswizca, rot202(), 1, 0, 0},
      {"202: rounded centre", gdswizca, rot202(25271, 233650), 1, 1, 1},
      {"202: columns westward", gdswizca, rot202(25630, 286134, 192), 1, 1, 1},
      {"202: rows southward", gdswizca, rot202(60721, 205706, 0), 1, 1, 81},
      {"202: the centre back", gdswizca, rot202(), -1, 260, 50},
      {"202: the first point back", gdswizca, rot202(), -1, 233.86601f, 25.63f},
      {"202: east of the centre", gdswizca, rot202(), -1, 300, 55},
      {"201: first point", gdswizc9, rot201(), 1, 41, 1},
      {"201: a point the grid does not store", gdswizc9, rot201(), 1, 45.5f, 45.5f},
      {"201: phase 1", gdswizc9, rot201(320), 1, 41, 1},
      {"201: back onto halves", gdswizc9, rot201(), -1, 259.22192f, 49.9974f},
      {"201: west of the centre", gdswizc9, rot201(), -1, 250, 40},
      {"203: first point", gdswizcb, rot203(), 1, 41, 1},
      {"203: last point of row 2, beyond frame column nx", gdswizcb, rot203(), 1, 91, 52},
      {"203: centre off whole degrees", gdswizcb, rot203(64, 49600, 259700), 1, 46, 46},
      {"203: mirrored by the x scanning flag", gdswizcb, rot203(192), 1, 41, 1},
      {"203: first point back", gdswizcb, rot203(), -1, 233.86601f, 25.63f},
      {"203: east of the centre", gdswizcb, rot203(), -1, 270, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const point got = one(c.t, c.g, c.mode, c.a, c.b);
    const result want = plain(c.g, c.mode, c.a, c.b);
    ASSERT_EQ(got.nvalid, 1);
    // EXPECT_EQ on floats compares values, so +0 equals -0 and a NaN never passes.
    EXPECT_EQ(got.a, want.a);
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(got.rc, want.rc);
    EXPECT_EQ(got.rs, want.rs);
  }
}

}  // namespace
