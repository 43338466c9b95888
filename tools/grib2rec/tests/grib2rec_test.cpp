// grib2rec_test.cpp: the message decoder in this process: every scanning mode it reads lands in
// the suite's order, the grid check's tolerances on both sides of each limit, and the selection.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "grib2rec.hpp"
#include "grib_messages.hpp"
#include "testkit.hpp"
#include "toolkit.hpp"

namespace {

using gribtest::message_plan;
using testkit::bits;

struct stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct hooked {
  hooked() {
    set_stop_hook([](const std::string& line) { throw stopped(line); });
  }
  ~hooked() { set_stop_hook(nullptr); }
};

// Decodes a message in process; "" when it was taken, the stop line when it was refused.
std::string decode(const std::string& msg, const grib_filter& f, std::vector<float>& field,
                   const suite_grid** got = nullptr) {
  hooked h;
  try {
    const suite_grid* g =
        decode_grib_message(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), f,
                            grib_place{"test.grb", 1, 0}, field);
    if (got) *got = g;
    return g ? "" : "not selected";
  } catch (const stopped& e) {
    return e.what();
  }
}

// Every point of field against the values planned for the message, bit for bit; the first difference reported.
testing::AssertionResult same_field(const message_plan& s, const std::vector<float>& field) {
  const suite_grid& g = suite_grid_of(s.grid);
  if (std::int64_t(field.size()) != g.points)
    return testing::AssertionFailure() << field.size() << " values, " << g.points << " expected";
  for (int j = 1; j <= g.ny; ++j)
    for (int i = 1; i <= g.nx; ++i) {
      const float want = gribtest::expected_at(s, i, j);
      const float got = field[std::size_t(j - 1) * g.nx + (i - 1)];
      if (bits(got) != bits(want)) {
        std::ostringstream o;
        o << std::hexfloat << "point (" << i << ", " << j << "): " << got << ", expected " << want;
        return testing::AssertionFailure() << o.str();
      }
    }
  return testing::AssertionSuccess();
}

TEST(Grib2recDecode, EveryScanningModeLandsInTheSuitesOrder) {
  struct Case {
    const char* why;
    int edition;
    grid_kind grid;
    long scanning;
    bool bitmap;
  };
  const Case cases[] = {
      {"+i +j, the suite's own order (Stage IV's), absent points through a bitmap", 2,
       grid_kind::observation, 64, true},
      {"+i -j: rows arrive from the north, the first point is the north-west corner", 2,
       grid_kind::observation, 0, false},
      {"j consecutive: columns arrive one after another", 2, grid_kind::verification, 96, false},
      {"-i +j with a bitmap: each row arrives from the east", 2, grid_kind::listing, 192, true},
      {"edition 1, +i +j, on the listing grid", 1, grid_kind::listing, 64, false},
      {"edition 1, +i -j with a bitmap", 1, grid_kind::observation, 0, true},
      {"edition 1, j consecutive from the north", 1, grid_kind::verification, 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    message_plan s;
    s.edition = c.edition;
    s.grid = c.grid;
    s.scanning = c.scanning;
    s.bitmap = c.bitmap;
    std::vector<float> field;
    const suite_grid* g = nullptr;
    ASSERT_EQ(decode(gribtest::make_message(s), grib_filter{}, field, &g), "");
    EXPECT_EQ(g, &suite_grid_of(c.grid)) << "the grid comes from the type and the point counts";
    EXPECT_TRUE(same_field(s, field));
  }
}

TEST(Grib2recDecode, RealAmountOf9999IsNotMissing) {
  // ecCodes' default missing value is 9999, a possible amount: only the bitmap makes a point
  // absent.
  for (const bool bitmap : {false, true}) {
    SCOPED_TRACE(bitmap ? "with a bitmap" : "without a bitmap");
    message_plan s;
    s.grid = grid_kind::verification;
    s.bitmap = bitmap;
    s.planted = {{2, 2}, {502, 543}};
    std::vector<float> field;
    ASSERT_EQ(decode(gribtest::make_message(s), grib_filter{}, field), "");
    EXPECT_EQ(field[502 + 1], 9999.0f);
    EXPECT_TRUE(same_field(s, field));
  }
}

TEST(Grib2recDecode, GridCheckTolerances) {
  const suite_grid& obs = suite_grid_of(grid_kind::observation);
  float lon12, lat12, lon13, lat13;
  gribtest::position(obs, 1.2f, 1.2f, lon12, lat12);
  gribtest::position(obs, 1.3f, 1.0f, lon13, lat13);
  struct Case {
    const char* why;
    int edition;
    grid_kind grid;
    std::vector<std::pair<std::string, double>> keys;
    const char* refusal;  // a part of the stop line, or null when the message is taken
  };
  const grid_kind O = grid_kind::observation, V = grid_kind::verification;
  const Case cases[] = {
      {"Stage IV's 4762.5 m is the suite's 4763 m", 2, O, {{"DxInMetres", 4762.5}, {"DyInMetres", 4762.5}}, nullptr},
      {"1 m off is still taken", 2, O, {{"DxInMetres", 4762.0}}, nullptr},
      {"1.1 m off is refused", 2, O, {{"DxInMetres", 4761.9}}, "DxInMetres=4761.9: expected 4762 to 4764 m"},
      {"grid length in y checked too", 2, V, {{"DyInMetres", 4001.5}}, "DyInMetres=4001.5"},
      {"first point 0.2 grid lengths off in i and j is taken", 2, O,
       {{"latitudeOfFirstGridPointInDegrees", lat12}, {"longitudeOfFirstGridPointInDegrees", lon12}}, nullptr},
      {"first point 0.3 grid lengths off is refused", 2, O,
       {{"latitudeOfFirstGridPointInDegrees", lat13}, {"longitudeOfFirstGridPointInDegrees", lon13}},
       "longitudeOfFirstGridPointInDegrees"},
      {"first point on the far side of the globe", 2, O,
       {{"latitudeOfFirstGridPointInDegrees", -23.117}}, "latitudeOfFirstGridPointInDegrees=-23.117"},
      {"orientation within 0.001 degrees", 2, O, {{"orientationOfTheGridInDegrees", 255.0009}}, nullptr},
      {"orientation 0.002 degrees off", 2, O, {{"orientationOfTheGridInDegrees", 255.002}},
       "orientationOfTheGridInDegrees=255.002"},
      {"true at another latitude", 2, O, {{"LaDInDegrees", 59.99}}, "LaDInDegrees=59.99"},
      {"sphere of 6367470 m", 2, O, {{"shapeOfTheEarth", 0}}, nullptr},
      {"sphere of 6371229 m", 2, O, {{"shapeOfTheEarth", 6}}, nullptr},
      {"a sphere far too small", 2, O, {{"scaledValueOfRadiusOfSphericalEarth", 6000000}}, "radius=6000000"},
      {"an ellipsoid (WGS84)", 2, O, {{"shapeOfTheEarth", 5}}, "earthIsOblate=1"},
      {"projection centred on the south pole", 2, O, {{"projectionCentreFlag", 128}}, "projectionCentreFlag=128"},
      {"rows in alternating directions, refused by name", 2, O, {{"scanningMode", 80}},
       "scanningMode=80: rows scanned in alternating directions"},
      {"standard parallels named in the other order", 2, V,
       {{"Latin1InDegrees", 45.0}, {"Latin2InDegrees", 32.0}, {"LaDInDegrees", 45.0}}, nullptr},
      {"another cone", 2, V, {{"Latin2InDegrees", 44.0}}, "Latin2InDegrees=44: expected 44.999 to 45.001"},
      {"another orientation", 2, V, {{"LoVInDegrees", 262.0}}, "LoVInDegrees=262"},
      {"lengths given away from both standard parallels", 2, V, {{"LaDInDegrees", 40.0}}, "LaDInDegrees=40"},
      {"edition 1: millidegrees, whole metres, the 6367470 m sphere", 1, V, {}, nullptr},
      {"edition 1: Dx in whole metres, 2 m off", 1, O, {{"DxInMetres", 4765}}, "DxInMetres=4765"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    message_plan s;
    s.edition = c.edition;
    s.grid = c.grid;
    s.keys = c.keys;
    std::vector<float> field;
    const std::string r = decode(gribtest::make_message(s), grib_filter{}, field);
    if (!c.refusal) {
      EXPECT_EQ(r, "");
      continue;
    }
    EXPECT_NE(r.find(c.refusal), std::string::npos) << r;
    EXPECT_EQ(r.rfind("tool: read test.grb: message 1 (byte 0): ", 0), 0u) << r;
  }
}

TEST(Grib2recDecode, NamedGridAndSelection) {
  message_plan s;
  s.grid = grid_kind::verification;
  s.forecast_time = 24;
  const std::string msg = gribtest::make_message(s);
  struct Case {
    const char* why;
    const suite_grid* grid;
    std::vector<grib_selection> select;
    const char* result;  // "" taken, "not selected", or a part of the stop line
  };
  const Case cases[] = {
      {"no selection: taken", nullptr, {}, ""},
      {"an integer key compared as an integer", nullptr, {{"forecastTime", "024"}}, ""},
      {"another value of it", nullptr, {{"forecastTime", "48"}}, "not selected"},
      {"a text key", nullptr, {{"gridType", "lambert"}}, ""},
      {"every selection must hold", nullptr, {{"gridType", "lambert"}, {"forecastTime", "48"}}, "not selected"},
      {"a key the message lacks never matches", nullptr, {{"nosuchkey", "1"}}, "not selected"},
      {"the named grid is the message's", &suite_grid_of(grid_kind::verification), {}, ""},
      {"the named grid is another of the same type", &suite_grid_of(grid_kind::listing), {},
       "Nx=502: expected 903 (listing grid)"},
      {"the named grid is of another type", &suite_grid_of(grid_kind::observation), {},
       "gridType=lambert: expected polar_stereographic (observation grid)"},
      {"a selection that fails comes before the grid check", &suite_grid_of(grid_kind::observation),
       {{"forecastTime", "48"}}, "not selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<float> field;
    const std::string r = decode(msg, grib_filter{c.grid, c.select}, field);
    if (*c.result == '\0' || std::string(c.result) == "not selected")
      EXPECT_EQ(r, c.result);
    else
      EXPECT_NE(r.find(c.result), std::string::npos) << r;
  }
}

// Offset of section `number` of an edition 2 message, from the sections' own length words.
std::size_t section_at(const std::string& msg, int number) {
  std::size_t at = 16;
  while (at + 5 <= msg.size()) {
    const auto u = [&](std::size_t k) { return std::size_t(static_cast<unsigned char>(msg[k])); };
    if (u(at + 4) == std::size_t(number)) return at;
    at += (u(at) << 24) | (u(at + 1) << 16) | (u(at + 2) << 8) | u(at + 3);
  }
  throw std::runtime_error("no section " + std::to_string(number));
}

TEST(Grib2recDecode, CountsBeyondTheGridStopBeforeUnpacking) {
  // A damaged count of packed values in the real analysis (complex packing, bitmap) would have
  // ecCodes unpack a billion values: the tool stops first.
  const std::string real = testkit::read_file(std::string(GRIB2REC_TEST_DATA) +
                                              "/st4_conus.2022080512.24h.grb2");
  std::string big = real;
  const std::size_t s5 = section_at(big, 5);
  big[s5 + 5] = 0x55;  // octets 6-9: number of packed values
  std::vector<float> field;
  const std::string r = decode(big, grib_filter{}, field);
  EXPECT_NE(r.find("numberOfValues="), std::string::npos) << r;
  EXPECT_NE(r.find("more than the grid's 987601 points"), std::string::npos) << r;
  // The same message undamaged is taken.
  EXPECT_EQ(decode(real, grib_filter{}, field), "");
}

TEST(Grib2recDecode, MessageOfSeveralFieldsIsRefusedNotCut) {
  // Sections 4 to 7 repeated make a message of two fields; ecCodes would decode the first and
  // the second would be lost without a word.
  message_plan s;
  s.grid = grid_kind::verification;
  const std::string one = gribtest::make_message(s);
  const std::size_t s4 = section_at(one, 4);
  std::string two = one.substr(0, one.size() - 4) + one.substr(s4, one.size() - 4 - s4) + "7777";
  const std::uint64_t len = two.size();
  for (int k = 0; k < 8; ++k) two[8 + k] = char((len >> (8 * (7 - k))) & 0xff);
  std::vector<float> field;
  const std::string r = decode(two, grib_filter{}, field);
  EXPECT_NE(r.find("message 1 (byte 0): holds 2 fields"), std::string::npos) << r;
  EXPECT_EQ(decode(one, grib_filter{}, field), "");
}

TEST(Grib2recDecode, DataSectionShorterThanItsValuesStopsBeforeUnpacking) {
  // Simple packing: ecCodes reads every value at its width from the data section, past its end
  // when the section is short. The fuzzer's input (a bulletin byte, then a message whose data
  // section is its 5-byte header alone) and a written message cut the same way.
  message_plan s;
  s.grid = grid_kind::verification;
  const std::string good = gribtest::make_message(s);
  const std::size_t s7 = section_at(good, 7);
  std::string cut = good.substr(0, s7) + std::string("\0\0\0\5\7", 5) + "7777";
  const std::uint64_t len = cut.size();
  for (int k = 0; k < 8; ++k) cut[8 + k] = char((len >> (8 * (7 - k))) & 0xff);
  std::vector<float> field;
  std::string r = decode(cut, grib_filter{}, field);
  EXPECT_NE(r.find("section7Length=5: 272586 values of "), std::string::npos) << r;
  EXPECT_NE(r.find("(damaged message)"), std::string::npos) << r;
  const std::string fuzzed = testkit::read_file(std::string(GRIB2REC_TEST_DATA) +
                                                "/fuzz-short-data-section.grb2");
  r = decode(fuzzed.substr(1), grib_filter{}, field);
  EXPECT_NE(r.find("section7Length=5: 987601 values of 1 bits need 123456 bytes"),
            std::string::npos)
      << r;
  EXPECT_EQ(decode(good, grib_filter{}, field), "");
}

TEST(Grib2recDecode, DamagedMessagesStopWithoutCrashing) {
  message_plan s;
  s.grid = grid_kind::verification;
  const std::string good = gribtest::make_message(s);
  struct Case {
    const char* why;
    std::string bytes;
  };
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x5a;  // inside the data: decodes to other values or stops
  const Case cases[] = {
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"only the indicator section", good.substr(0, 16)},
      {"not GRIB at all", std::string(200, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<float> field;
    const std::string r = decode(c.bytes, grib_filter{}, field);
    EXPECT_EQ(r.rfind("tool: read test.grb: message 1 (byte 0): ", 0), 0u) << r;
  }
  std::vector<float> field;
  const std::string r = decode(flipped, grib_filter{}, field);
  EXPECT_TRUE(r.empty() || r.rfind("tool: read test.grb: ", 0) == 0) << r;
}

}  // namespace
