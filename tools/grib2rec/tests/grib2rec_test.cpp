// grib2rec_test.cpp: the message decoder in this process: every scanning mode it reads lands in
// the suite's order, the grid check's tolerances on both sides of each limit, and the selection.
#include <eccodes.h>
#include <gtest/gtest.h>

#include <cmath>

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

// Exception that carries the stop line. A refusal that would end the tool instead unwinds back
// into the test, where its text can be compared.
struct stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Installs the throwing stop hook for its own lifetime and clears it on destruction. The hook is
// therefore reset even when a stop unwinds through decode or decode_any, and a stop raised outside
// these helpers does not throw stopped.
struct hooked {
  hooked() {
    set_stop_hook([](const std::string& line) { throw stopped(line); });
  }
  ~hooked() { set_stop_hook(nullptr); }
};

// Decodes a message in process; "" when it was taken, the stop line when it was refused.
std::string decode(const std::string& msg, const grib_filter& f, std::vector<float>& field,
                   const suite_grid** got = nullptr) {
  // Must be built before the call, so that any stop raised while decoding becomes a stopped
  // exception that the catch below turns into the returned line.
  hooked h;
  try {
    // The place names file test.grb, message 1, byte 0. That is why refusals are expected to begin
    // with "tool: read test.grb: message 1 (byte 0): ".
    const suite_grid* g =
        decode_grib_message(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), f,
                            grib_place{"test.grb", 1, 0}, field);
    // got receives the grid even when it is null, so a caller can tell a taken message from one
    // that was not selected.
    if (got) *got = g;
    // A null grid with no stop means the filter's selection passed the message over, which is
    // reported as "not selected" rather than as a stop line.
    return g ? "" : "not selected";
  } catch (const stopped& e) {
    return e.what();
  }
}

// Every point of field against the values planned for the message, bit for bit; the first difference reported.
testing::AssertionResult same_field(const message_plan& s, const std::vector<float>& field) {
  const suite_grid& g = suite_grid_of(s.grid);
  // The size is checked before any indexing, so the loop below never reads past the end of field
  // when the decoder returned too few values.
  if (std::int64_t(field.size()) != g.points)
    return testing::AssertionFailure() << field.size() << " values, " << g.points << " expected";
  // i and j are 1-based suite coordinates, the ones expected_at takes. Each point is therefore
  // compared in the suite's order, whatever order the message scanned it in.
  for (int j = 1; j <= g.ny; ++j)
    for (int i = 1; i <= g.nx; ++i) {
      const float want = gribtest::expected_at(s, i, j);
      // The order is row-major with i fastest, so point (i, j) sits at (j - 1) * nx + (i - 1). On
      // the 502-wide verification grid, (2, 2) is index 503.
      const float got = field[std::size_t(j - 1) * g.nx + (i - 1)];
      // Bit patterns are compared rather than float values, so a NaN or a signed zero cannot pass
      // as equal and a missing value must match exactly.
      if (bits(got) != bits(want)) {
        std::ostringstream o;
        // hexfloat prints the exact binary value, so two floats that differ only in the last bit
        // do not print alike in the failure message.
        o << std::hexfloat << "point (" << i << ", " << j << "): " << got << ", expected " << want;
        return testing::AssertionFailure() << o.str();
      }
    }
  return testing::AssertionSuccess();
}

// Each case writes a message in one scanning mode, with or without a bitmap, and checks that the
// decoded field matches the planned values at every point in the suite's order.
TEST(Grib2recDecode, EveryScanningModeLandsInTheSuitesOrder) {
  struct Case {
    const char* why;
    int edition;
    grid_kind grid;
    long scanning;
    bool bitmap;
  };
  // The scanning values are GRIB flag bits: 128 means i runs westward, 64 means j runs northward,
  // and 32 means j is consecutive. So 64 is +i +j, 0 is +i -j, 96 is j consecutive northward, 192
  // is -i +j, and 32 is j consecutive from the north.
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
    // Names the case in every failure reported during this iteration of the loop.
    SCOPED_TRACE(c.why);
    message_plan s;
    s.edition = c.edition;
    s.grid = c.grid;
    s.scanning = c.scanning;
    s.bitmap = c.bitmap;
    std::vector<float> field;
    const suite_grid* g = nullptr;
    // ASSERT ends the whole test on the first refused case, since comparing an empty field would
    // only add noise.
    ASSERT_EQ(decode(gribtest::make_message(s), grib_filter{}, field, &g), "");
    // The decoder returns a pointer into the suite's own grid table, so identity with
    // suite_grid_of is what is checked.
    EXPECT_EQ(g, &suite_grid_of(c.grid)) << "the grid comes from the type and the point counts";
    EXPECT_TRUE(same_field(s, field));
  }
}

TEST(Grib2recDecode, RealAmountOf9999IsNotMissing) {
  // ecCodes' default missing value is 9999, a possible amount: only the bitmap makes a point
  // absent.
  for (const bool bitmap : {false, true}) {
    // The same planted points are decoded twice, so the result cannot depend on whether a bitmap
    // is present.
    SCOPED_TRACE(bitmap ? "with a bitmap" : "without a bitmap");
    message_plan s;
    s.grid = grid_kind::verification;
    s.bitmap = bitmap;
    // By the check below, these planted points carry the amount 9999: (2, 2), near the first
    // corner, and (502, 543), the last point of the 502 x 543 verification grid.
    s.planted = {{2, 2}, {502, 543}};
    std::vector<float> field;
    ASSERT_EQ(decode(gribtest::make_message(s), grib_filter{}, field), "");
    // (2, 2) is at index (2 - 1) * 502 + (2 - 1) = 503. It must still read 9999 rather than be
    // treated as absent, with or without a bitmap.
    EXPECT_EQ(field[502 + 1], 9999.0f);
    EXPECT_TRUE(same_field(s, field));
  }
}

TEST(Grib2recDecode, GridCheckTolerances) {
  const suite_grid& obs = suite_grid_of(grid_kind::observation);
  float lon12, lat12, lon13, lat13;
  // position gives the longitude and latitude of fractional grid coordinates. The first point can
  // then be moved 0.2 grid lengths in both i and j, which is taken, or 0.3 in i alone, which is
  // refused.
  gribtest::position(obs, 1.2f, 1.2f, lon12, lat12);
  gribtest::position(obs, 1.3f, 1.0f, lon13, lat13);
  struct Case {
    const char* why;
    int edition;
    grid_kind grid;
    std::vector<std::pair<std::string, double>> keys;
    const char* refusal;  // a part of the stop line, or null when the message is taken
  };
  // Short aliases keep the case table below on readable lines.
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
    // Each message is the default plan with only the listed keys overridden, so each case moves
    // one limit and leaves the rest at the suite's values.
    const std::string r = decode(gribtest::make_message(s), grib_filter{}, field);
    // A taken case needs an empty result; "not selected" would also fail here.
    if (!c.refusal) {
      EXPECT_EQ(r, "");
      continue;
    }
    // Only a fragment of the stop line is checked, so it must appear somewhere in the line. For
    // the tolerance cases the fragment also holds the accepted range.
    EXPECT_NE(r.find(c.refusal), std::string::npos) << r;
    // rfind at position 0 tests for a prefix. Every refusal must name the tool, the file, the
    // message number and the byte offset given in decode.
    EXPECT_EQ(r.rfind("tool: read test.grb: message 1 (byte 0): ", 0), 0u) << r;
  }
}

TEST(Grib2recDecode, NamedGridAndSelection) {
  message_plan s;
  s.grid = grid_kind::verification;
  s.forecast_time = 24;
  // One verification-grid message with a forecast time of 24 is shared by every case. Only the
  // filter changes between cases.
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
    grib_filter f;
    f.grid = c.grid;
    f.select = c.select;
    const std::string r = decode(msg, f, field);
    // Empty and "not selected" results must match exactly, while stop lines are matched by
    // fragment as in the tolerance test.
    if (*c.result == '\0' || std::string(c.result) == "not selected")
      EXPECT_EQ(r, c.result);
    else
      EXPECT_NE(r.find(c.result), std::string::npos) << r;
  }
}

// Offset of section `number` of an edition 2 message, from the sections' own length words.
std::size_t section_at(const std::string& msg, int number) {
  // An edition 2 indicator section is 16 octets, so section 1 starts at offset 16. Each section
  // then begins with a 4-byte big-endian length and a 1-byte section number.
  std::size_t at = 16;
  // Five bytes are needed to read a length and a number. The end section "7777", read as a length,
  // steps far past the message and ends the loop, so a section that is not there throws.
  while (at + 5 <= msg.size()) {
    const auto u = [&](std::size_t k) { return std::size_t(static_cast<unsigned char>(msg[k])); };
    if (u(at + 4) == std::size_t(number)) return at;
    // Adds the big-endian 32-bit length of the current section to reach the next one.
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
  // Octet 6 is the most significant byte of the count. 0x55 there makes it at least 0x55000000,
  // about 1.4 billion, far above the observation grid's 987601 points.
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
  // Drops the final "7777", appends a copy of sections 4 to 7, then closes with "7777" again. The
  // result is one message holding two fields.
  std::string two = one.substr(0, one.size() - 4) + one.substr(s4, one.size() - 4 - s4) + "7777";
  const std::uint64_t len = two.size();
  // Rewrites octets 9 to 16 of the indicator section, which hold the total message length as a
  // big-endian 64-bit number. The longer message is then consistent in length, and only its field
  // count is unusual.
  for (int k = 0; k < 8; ++k) two[8 + k] = char((len >> (8 * (7 - k))) & 0xff);
  std::vector<float> field;
  const std::string r = decode(two, grib_filter{}, field);
  // The refusal must name the field count, not a cut or a length error, and must come at message 1
  // rather than after decoding the first field.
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
  // Replaces section 7 with a bare header: length 5, section number 7, and no packed data. The
  // explicit length 5 is needed because the string holds NUL bytes.
  std::string cut = good.substr(0, s7) + std::string("\0\0\0\5\7", 5) + "7777";
  const std::uint64_t len = cut.size();
  // Updates the total length in the indicator section, as in the two-field test.
  for (int k = 0; k < 8; ++k) cut[8 + k] = char((len >> (8 * (7 - k))) & 0xff);
  std::vector<float> field;
  std::string r = decode(cut, grib_filter{}, field);
  // 272586 is 502 x 543, the verification grid's point count. The stop must name the section's
  // length and the number of values it should hold.
  EXPECT_NE(r.find("section7Length=5: 272586 values of "), std::string::npos) << r;
  EXPECT_NE(r.find("(damaged message)"), std::string::npos) << r;
  const std::string fuzzed = testkit::read_file(std::string(GRIB2REC_TEST_DATA) +
                                                "/fuzz-short-data-section.grb2");
  // substr(1) drops the leading bulletin byte, so the message starts at byte 0 as decode expects.
  r = decode(fuzzed.substr(1), grib_filter{}, field);
  EXPECT_NE(r.find("section7Length=5: 987601 values of 1 bits need 123456 bytes"),
            std::string::npos)
      << r;
  // The uncut message is taken, so both refusals above come from the cut and not from the plan.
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
  // The XOR changes several bits of one byte halfway through the message, inside the data. Such a
  // message may decode to other values or stop.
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
    // Each damaged input must be refused with the standard prefix, neither crashing nor throwing
    // anything but stopped.
    EXPECT_EQ(r.rfind("tool: read test.grb: message 1 (byte 0): ", 0), 0u) << r;
  }
  std::vector<float> field;
  const std::string r = decode(flipped, grib_filter{}, field);
  // For the flipped message either outcome is accepted, as long as any stop still names the file.
  EXPECT_TRUE(r.empty() || r.rfind("tool: read test.grb: ", 0) == 0) << r;
}

// ---- grids of their own (--to)

// Decodes a message with any grid taken; "" or the stop line.
std::string decode_any(const std::string& msg, source_field& f) {
  // Installs the throwing stop hook, as in decode, so a refusal comes back as its stop line.
  hooked h;
  try {
    grib_filter any;
    // any_grid lets a message on a grid outside the suite be taken, with its placement described
    // in f.grid from the message's own keys.
    any.any_grid = true;
    return decode_grib_field(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), any,
                             grib_place{"test.grb", 1, 0}, f)
               ? ""
               : "not selected";
  } catch (const stopped& e) {
    return e.what();
  }
}

// ecCodes' own latitudes, longitudes and values of a message, in the message's order.
struct eccodes_points {
  // Parallel arrays, one entry per value, in the message's scanning order.
  std::vector<double> lat, lon, val;
};
eccodes_points points_of(const std::string& msg) {
  eccodes_points p;
  // ecCodes decodes the message independently of the tool. Its latitudes and longitudes are the
  // reference placement that the test checks the tool's own placement against.
  codes_handle* h = codes_handle_new_from_message(nullptr, msg.data(), msg.size());
  std::size_t n = 0;
  codes_get_size(h, "values", &n);
  p.lat.resize(n);
  p.lon.resize(n);
  p.val.resize(n);
  codes_get_double_array(h, "latitudes", p.lat.data(), &n);
  codes_get_double_array(h, "longitudes", p.lon.data(), &n);
  codes_get_double_array(h, "values", p.val.data(), &n);
  codes_handle_delete(h);
  return p;
}

constexpr double pi = 3.14159265358979323846;

// The last point of a Mercator grid from its first point and grid lengths, on a sphere.
std::pair<double, double> mercator_last(double lat1, double lon1, double lad, double d, long nx,
                                        long ny, double r) {
  // On a sphere of radius r, k = r cos(lad) is the number of metres per radian of longitude at the
  // latitude where the Mercator projection is true.
  const double k = r * std::cos(lad * pi / 180);
  // The northing of the first point, k ln tan(pi/4 + lat1/2), plus ny - 1 grid lengths northward.
  const double y = k * std::log(std::tan(pi / 4 + lat1 * pi / 360)) + double(ny - 1) * d;
  // Inverts the northing to a latitude with 2 atan(exp(y / k)) - pi/2, and moves the longitude
  // east by nx - 1 grid lengths at k metres per radian, converted to degrees.
  return {(2 * std::atan(std::exp(y / k)) - pi / 2) * 180 / pi, lon1 + double(nx - 1) * d / k * 180 / pi};
}

TEST(Grib2recDecode, EverySourceGridTypeIsPlacedWhereEccodesPutsIt) {
  using keys = std::vector<std::pair<std::string, double>>;
  // The last point of the Mercator case: 600 x 400 points of 12 km from 15 N 230 E, true at 20 N,
  // on the 6371229 m sphere.
  const auto [mlat, mlon] = mercator_last(15.0, 230.0, 20.0, 12000.0, 600, 400, 6371229.0);
  struct Case {
    const char* why;
    gribtest::grid_plan p;
  };
  const Case cases[] = {
      {"global 0.25 degree lat-lon from 180 E, crossing 0/360, rows north to south",
       {0, 1440, 721, 0, 6,
        keys{{"latitudeOfFirstGridPointInDegrees", 90.0}, {"longitudeOfFirstGridPointInDegrees", 180.0},
             {"latitudeOfLastGridPointInDegrees", -90.0}, {"longitudeOfLastGridPointInDegrees", 179.75},
             {"iDirectionIncrementInDegrees", 0.25}, {"jDirectionIncrementInDegrees", 0.25}},
        false}},
      {"a regional lat-lon scanned north to south, longitudes given west of 0",
       {0, 701, 301, 0, 6,
        keys{{"latitudeOfFirstGridPointInDegrees", 55.0}, {"longitudeOfFirstGridPointInDegrees", -130.0},
             {"latitudeOfLastGridPointInDegrees", 25.0}, {"longitudeOfLastGridPointInDegrees", -60.0},
             {"iDirectionIncrementInDegrees", 0.1}, {"jDirectionIncrementInDegrees", 0.1}},
        true}},
      {"a Mercator grid true at 20 N",
       {10, 600, 400, 64, 6,
        keys{{"latitudeOfFirstGridPointInDegrees", 15.0}, {"longitudeOfFirstGridPointInDegrees", 230.0},
             {"latitudeOfLastGridPointInDegrees", mlat}, {"longitudeOfLastGridPointInDegrees", mlon},
             {"LaDInDegrees", 20.0}, {"DiInMetres", 12000.0}, {"DjInMetres", 12000.0}},
        false}},
      // (ecCodes 2.28 places the points of a Lambert grid eastward and northward whatever its
      // scanning mode says: the other modes are checked against pyproj in regrid_test.)
      {"a Lambert grid with one standard parallel",
       {30, 500, 300, 64, 1,
        keys{{"latitudeOfFirstGridPointInDegrees", 21.0}, {"longitudeOfFirstGridPointInDegrees", 235.0},
             {"LoVInDegrees", 265.0}, {"LaDInDegrees", 25.0}, {"Latin1InDegrees", 25.0},
             {"Latin2InDegrees", 25.0}, {"DxInMetres", 10000.0}, {"DyInMetres", 10000.0}},
        false}},
      {"a polar stereographic part of the Observation grid's projection on 6367470 m",
       {20, 200, 150, 64, 0,
        keys{{"latitudeOfFirstGridPointInDegrees", 30.0}, {"longitudeOfFirstGridPointInDegrees", 250.0},
             {"LaDInDegrees", 60.0}, {"orientationOfTheGridInDegrees", 255.0},
             {"DxInMetres", 9526.0}, {"DyInMetres", 9526.0}},
        true}},
      {"a polar stereographic grid about the south pole, true at 71 S",
       {20, 150, 120, 64, 6,
        keys{{"latitudeOfFirstGridPointInDegrees", -60.0}, {"longitudeOfFirstGridPointInDegrees", 120.0},
             {"LaDInDegrees", -71.0}, {"orientationOfTheGridInDegrees", 0.0},
             {"projectionCentreFlag", 128}, {"DxInMetres", 25000.0}, {"DyInMetres", 25000.0}},
        false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const long n = c.p.nx * c.p.ny;
    std::vector<double> vals(static_cast<std::size_t>(n));
    // Values repeat every 4093 points in steps of 0.5, so neighbouring points differ. With a
    // bitmap, each point with k % 13 == 5 gets -1, and the check below expects grib_missing there
    // instead.
    for (long k = 0; k < n; ++k) vals[std::size_t(k)] = c.p.bitmap && k % 13 == 5 ? -1.0 : double(k % 4093) * 0.5;
    const std::string msg = gribtest::make_grid_message(c.p, vals);
    source_field f;
    ASSERT_EQ(decode_any(msg, f), "");
    // A grid of its own must not be mistaken for a suite grid.
    ASSERT_NE(f.grid.kind, source_kind::suite);
    ASSERT_EQ(f.grid.points(), n);
    // The handle must still be held after decoding, so the message's keys stay readable.
    ASSERT_TRUE(f.handle) << "the message's keys stay reachable";
    const eccodes_points e = points_of(msg);
    ASSERT_EQ(long(e.lat.size()), n);
    // locate maps a longitude and latitude to fractional 1-based coordinates on f.grid, returning
    // false when it cannot.
    const source_placement place(f.grid);
    // Bit 128 of the scanning mode means rows run westward, and bit 64 means rows follow one
    // another northward. These decide how a message index maps to i and j.
    const bool ineg = c.p.scanning & 128, jpos = c.p.scanning & 64;
    long off = 0, wrong_value = 0;
    // Steps 13 points at a time, but takes a single step from each multiple of 97, so adjacent
    // pairs are also checked: 0, 1, 14, 27, and so on.
    for (long k = 0; k < n; k += (k % 97 == 0 ? 1 : 13)) {  // every 13th point and runs of two
      const long a = k % c.p.nx, b = k / c.p.nx;
      // Converts message order to 1-based suite coordinates. In the global case (scanning 0, nx
      // 1440, ny 721), k = 1440 gives a = 0 and b = 1, so i = 1 and j = 720, the second row from
      // the north.
      const long i = ineg ? c.p.nx - a : a + 1, j = jpos ? b + 1 : c.p.ny - b;
      double fi = 0, fj = 0;
      const bool ok = place.locate(e.lon[std::size_t(k)], e.lat[std::size_t(k)], fi, fj);
      // Each sampled point must land within 0.01 grid lengths of where ecCodes puts it. Every miss
      // is counted, but only the first three are printed.
      if (!ok || std::fabs(fi - double(i)) > 0.01 || std::fabs(fj - double(j)) > 0.01)
        if (off++ < 3)
          ADD_FAILURE() << "message point " << k << " (" << e.lat[std::size_t(k)] << " N "
                        << e.lon[std::size_t(k)] << " E) placed at " << fi << ", " << fj
                        << "; expected " << i << ", " << j;
      const float want = c.p.bitmap && k % 13 == 5 ? grib_missing : float(vals[std::size_t(k)]);
      // f.values is in the suite's row-major order, so the value planned for message index k must
      // sit at (i, j).
      wrong_value += bits(f.values[std::size_t((j - 1) * c.p.nx + (i - 1))]) != bits(want);
    }
    EXPECT_EQ(off, 0);
    EXPECT_EQ(wrong_value, 0);
  }
}

TEST(Grib2recDecode, GridsThatCannotBeRemappedAreRefusedByName) {
  using keys = std::vector<std::pair<std::string, double>>;
  struct Case {
    const char* why;
    gribtest::grid_plan p;
    const char* refusal;
  };
  const keys lambert = {{"latitudeOfFirstGridPointInDegrees", 21.0}, {"longitudeOfFirstGridPointInDegrees", 250.0},
                        {"LoVInDegrees", 265.0}, {"LaDInDegrees", 25.0}, {"Latin1InDegrees", 25.0},
                        {"Latin2InDegrees", 25.0}, {"DxInMetres", 10000.0}, {"DyInMetres", 10000.0}};
  const Case cases[] = {
      {"a projected grid on WGS84", {30, 20, 10, 64, 5, lambert, false},
       "earthIsOblate=1 (shapeOfTheEarth=5): a projected grid on an oblate earth is not supported"},
      {"a rotated lat-lon grid", {1, 20, 10, 64, 6, {}, false}, "gridType=rotated_ll: not a grid that can be remapped"},
      {"a Gaussian grid", {40, 20, 10, 64, 6, {}, false}, "gridType=regular_gg: not a grid that can be remapped"},
      {"a space view", {90, 20, 10, 64, 6, {}, false}, "gridType=space_view: not a grid that can be remapped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string msg;
    try {
      msg = gribtest::make_grid_message(c.p, std::vector<double>(std::size_t(c.p.nx * c.p.ny), 1.0));
    } catch (const std::exception& e) {
      // GTEST_SKIP returns from the whole test, so the cases after it and the WGS84 check below
      // are skipped as well.
      GTEST_SKIP() << "ecCodes cannot write this grid: " << e.what();
    }
    source_field f;
    const std::string r = decode_any(msg, f);
    EXPECT_NE(r.find(c.refusal), std::string::npos) << r;
  }
  // A latitude-longitude grid needs no earth: the same grid on WGS84 is taken.
  source_field f;
  // A 20 x 10 grid at 1-degree steps from 20 N 250 E to 29 N 269 E, on shapeOfTheEarth 5, the
  // earth that is refused for projected grids above.
  gribtest::grid_plan ll{0, 20, 10, 64, 5,
                         keys{{"latitudeOfFirstGridPointInDegrees", 20.0}, {"longitudeOfFirstGridPointInDegrees", 250.0},
                              {"latitudeOfLastGridPointInDegrees", 29.0}, {"longitudeOfLastGridPointInDegrees", 269.0},
                              {"iDirectionIncrementInDegrees", 1.0}, {"jDirectionIncrementInDegrees", 1.0}},
                         false};
  // 200 values, one for each of the 20 x 10 points.
  EXPECT_EQ(decode_any(gribtest::make_grid_message(ll, std::vector<double>(200, 1.0)), f), "");
  EXPECT_EQ(f.grid.kind, source_kind::latlon);
}

TEST(Grib2recDecode, SuiteGridWithinTheTolerancesIsTheSuitesOwn) {
  // With any grid taken, a message on a suite grid keeps the suite's own placement; the same
  // grid 3 m coarser is placed from its keys.
  message_plan s;
  s.grid = grid_kind::observation;
  source_field f;
  ASSERT_EQ(decode_any(gribtest::make_message(s), f), "");
  // On a suite grid within the tolerances, the tool takes the suite's own placement and the grid
  // pointer names that suite grid.
  EXPECT_EQ(f.grid.kind, source_kind::suite);
  EXPECT_EQ(f.grid.suite, &suite_grid_of(grid_kind::observation));
  // 4766 m is 3 m over the suite's 4763 m, outside the 4762 to 4764 m range tested above. The grid
  // is then placed as polar stereographic from its own keys.
  s.keys = {{"DxInMetres", 4766.0}, {"DyInMetres", 4766.0}};
  ASSERT_EQ(decode_any(gribtest::make_message(s), f), "");
  EXPECT_EQ(f.grid.kind, source_kind::polar);
  EXPECT_EQ(f.grid.dx, 4766.0);
  EXPECT_EQ(f.grid.radius, 6371200.0);
}

}  // namespace
