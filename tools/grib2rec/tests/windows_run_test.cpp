// windows_run_test.cpp: the built grib2rec with --hours and --period in scratch directories:
// hourly amounts summed and running totals subtracted, each against the sums done here from the
// values the messages were made with; analyses of four reference times; the missing and noise
// rules; and every refusal, with OUT left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "grib_messages.hpp"
#include "testkit.hpp"

namespace {

using gribtest::message_plan;
using testkit::bits;

// An accumulation of precipitation (NCEP's parameter 0/1/8, tp) from hour s to hour e of the run
// at date/time, on the Verification grid.
message_plan accum(long date, long time, long s, long e, float scale = 1.0f, float add = 0.0f) {
  // The key order matters: the refusal test edits keys[1] (template number) and keys[4]
  // (parameterNumber) by index. Example: accum(20240701, 0, 6, 18) sets forecastTime 6 and
  // lengthOfTimeRange 12 in hours.
  message_plan p;
  p.grid = grid_kind::verification;
  p.scale = scale;
  p.add = add;
  p.keys = {{"centre", 7},
            {"productDefinitionTemplateNumber", 8},
            {"discipline", 0},
            {"parameterCategory", 1},
            {"parameterNumber", 8},
            {"typeOfFirstFixedSurface", 1},
            {"typeOfStatisticalProcessing", 1},
            {"dataDate", double(date)},
            {"dataTime", double(time)},
            {"indicatorOfUnitOfTimeRange", 1},
            {"forecastTime", double(s)},
            {"indicatorOfUnitForTimeRange", 1},
            {"lengthOfTimeRange", double(e - s)}};
  return p;
}

// The window's field as the tests expect it: the parts' planned values summed in double with
// their signs, rounded once; missing where any part is; a difference from -0.1 to 0 is 0.
std::vector<float> expected(const std::vector<std::pair<message_plan, int>>& parts) {
  // The grid comes from the first part, so an empty list throws std::out_of_range. All parts are
  // assumed to be on that grid.
  const suite_grid& g = suite_grid_of(parts.at(0).first.grid);
  std::vector<float> f(std::size_t(g.points));
  // The noise rule applies only when some part is subtracted, so a plain sum of hours is never
  // clamped.
  bool difference = false;
  for (const auto& p : parts) difference |= p.second < 0;
  // The result is row-major from point (1, 1), j outer and i inner, matching the records grib2rec
  // writes. This holds whatever the messages' scanning mode was.
  for (int j = 1; j <= g.ny; ++j)
    for (int i = 1; i <= g.nx; ++i) {
      double s = 0;
      bool missing = false;
      for (const auto& [plan, sign] : parts) {
        const float v = gribtest::expected_at(plan, i, j);
        // Only the 9.999e20 absent value exceeds 1e10, so a planted 9999 is summed like any other
        // value.
        missing |= v > 1e10f;
        // Summed in double with the part's sign and rounded to float once at the end, so the order
        // of parts cannot change the bits.
        s += sign * double(v);
      }
      // Example: s = -0.05 becomes +0.0, while s = -0.2 is kept. grib2rec refuses that second
      // case, as the refusal test shows.
      if (difference && s < 0 && s >= -0.1) s = 0;
      f[std::size_t(j - 1) * g.nx + (i - 1)] = missing ? 9.999e20f : float(s);
    }
  return f;
}

// Compares bit patterns, so -0.0 against +0.0 fails. The hexfloat output shows both numbers
// exactly.
testing::AssertionResult same(const std::vector<float>& got, const std::vector<float>& want) {
  if (got.size() != want.size())
    return testing::AssertionFailure() << got.size() << " values, " << want.size() << " expected";
  for (std::size_t k = 0; k < got.size(); ++k)
    if (bits(got[k]) != bits(want[k])) {
      std::ostringstream o;
      o << std::hexfloat << "point " << k << ": " << got[k] << ", expected " << want[k];
      return testing::AssertionFailure() << o.str();
    }
  return testing::AssertionSuccess();
}

// Runs grib2rec; the records of OUT ("out.dat") when it succeeded.
std::vector<std::vector<float>> run_ok(const testkit::scratch& dir,
                                       const std::vector<std::string>& args) {
  // OUT is always "out.dat" and goes last, after the options and inputs.
  std::vector<std::string> all = args;
  all.push_back("out.dat");
  const auto r = testkit::run("grib2rec", dir.dir, all);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // On failure an empty list comes back, so the caller's size assertion fails after the status has
  // been reported.
  if (r.status != 0) return {};
  auto recs = testkit::read_records(dir.path("out.dat"));
  // Removing OUT means each call reads only the records of its own run.
  std::remove(dir.path("out.dat").c_str());
  return recs;
}

// 24 hourly amounts of one run, each of its own scale and offset, hour 10 with absent points.
std::vector<message_plan> hourly_run() {
  std::vector<message_plan> v;
  for (long h = 0; h < 24; ++h) {
    // Hour h gets scale 1 + 0.25h and add 0.125h, e.g. h = 10 gets 3.5 and 1.25. Every message is
    // thus distinct, and a misplaced one changes the sum.
    v.push_back(accum(20240701, 0, h, h + 1, 1.0f + 0.25f * float(h), 0.125f * float(h)));
    v.back().bitmap = h == 10;
  }
  return v;
}

TEST(WindowsRun, HourlyAmountsSummedOverTheWindow) {
  testkit::scratch dir;
  const auto hours = hourly_run();
  std::string file;
  for (const auto& p : hours) file += gribtest::make_message(p);
  testkit::write_file(dir.path("run.grb2"), file);

  std::vector<std::pair<message_plan, int>> want;  // hours 7 to 18
  // Messages 6 to 17 cover hours 6-7 up to 17-18, the window "6-18". Hour 10's bitmap falls inside
  // it.
  for (long h = 6; h < 18; ++h) want.push_back({hours[std::size_t(h)], 1});
  const std::vector<float> sum = expected(want);
  long absent = 0;
  for (float v : sum) absent += v > 1e10f;
  EXPECT_GT(absent, 0) << "hour 10's absent points are absent in the window";

  struct Case {
    const char* why;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"--hours: hours 7 to 18 of 24", {"--hours", "6-18", "run.grb2"}},
      {"--period: the same hours in UTC", {"--period", "2024-07-01T06/2024-07-01T18", "run.grb2"}},
      {"the messages spread over two files in another order",
       {"--hours", "6-18", "late.grb2", "early.grb2"}},
  };
  // early holds hours 0-11 and late holds 12-23. The third case lists late first, so neither file
  // order nor message order may matter.
  std::string early, late;
  for (long h = 0; h < 24; ++h)
    (h < 12 ? early : late) += gribtest::make_message(hours[std::size_t(h)]);
  testkit::write_file(dir.path("early.grb2"), early);
  testkit::write_file(dir.path("late.grb2"), late);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto recs = run_ok(dir, c.args);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(same(recs[0], sum));
  }
  // Without --hours or --period each of the 24 messages becomes its own record.
  EXPECT_EQ(run_ok(dir, {"run.grb2"}).size(), 24u) << "without a window, one record a message";

  // With --to the window's one field is remapped: as its record would be on its own.
  const auto onto = run_ok(dir, {"--hours", "6-18", "--to", "listing", "--no-cache", "run.grb2"});
  testkit::write_records(dir.path("sum.dat"), {sum});
  const auto alone = run_ok(dir, {"--to", "listing", "--no-cache", "sum.dat"});
  ASSERT_EQ(onto.size(), 1u);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_TRUE(same(onto[0], alone[0]));
}

TEST(WindowsRun, RunningTotalsSubtracted) {
  testkit::scratch dir;
  // Totals since the run's start, growing with time at every point.
  std::vector<message_plan> totals;
  // h = 6, 12, 18, 24 gives totals 0-6, 0-12, 0-18, 0-24 with scale 1, 2, 3, 4 and add 0.5.
  // Because value_at is positive in edition 2, each total exceeds the one before at every point.
  for (long h = 6; h <= 24; h += 6)
    totals.push_back(accum(20240701, 1200, 0, h, float(h) / 6.0f, 0.5f));
  std::string file;
  for (const auto& p : totals) file += gribtest::make_message(p);
  testkit::write_file(dir.path("totals.grb2"), file);

  const auto recs = run_ok(dir, {"--hours", "6-18", "totals.grb2"});
  ASSERT_EQ(recs.size(), 1u);
  // The window 6-18 is covered by totals[2] (0-18) minus totals[0] (0-6).
  EXPECT_TRUE(same(recs[0], expected({{totals[2], 1}, {totals[0], -1}}))) << "0-18 minus 0-6";

  const auto whole = run_ok(dir, {"--hours", "0-24", "totals.grb2"});
  ASSERT_EQ(whole.size(), 1u);
  // A window equal to one total's interval is that total alone, with nothing subtracted.
  EXPECT_TRUE(same(whole[0], expected({{totals[3], 1}}))) << "hours 0-24 are the total 0-24";

  // Where no rain fell, packing noise makes the later total a little smaller: 0.0 there.
  message_plan early = accum(20240701, 1200, 0, 6), later = accum(20240701, 1200, 0, 12);
  // Both totals have scale 1, so 0-12 is 0.0625 below 0-6 at every point. That lies within the
  // -0.1 noise band and must come out as +0.0.
  early.add = 0.0625f;
  testkit::write_file(dir.path("noise.grb2"),
                      gribtest::make_message(early) + gribtest::make_message(later));
  const auto zero = run_ok(dir, {"--hours", "6-12", "noise.grb2"});
  ASSERT_EQ(zero.size(), 1u);
  // bits == 0 accepts only +0.0; a -0.0 would fail.
  EXPECT_TRUE(std::all_of(zero[0].begin(), zero[0].end(), [](float v) { return bits(v) == 0; }))
      << "every point +0.0";
}

TEST(WindowsRun, FourAnalysesOfFourReferenceTimesMakeADay) {
  testkit::scratch dir;
  std::vector<std::pair<message_plan, int>> want;
  std::vector<std::string> args = {"--period", "2024-07-01T00/2024-07-02T00"};
  // t = 0, 6, 12, 18 gives dataTime 0, 600, 1200, 1800, each with steps 0-6. The four files
  // together cover 2024-07-01T00 to 2024-07-02T00.
  for (long t = 0; t < 24; t += 6) {
    // As an analysis gives them: reference time the start of the period, steps 0-6.
    const message_plan p = accum(20240701, t * 100, 0, 6, 0.5f + float(t) / 8.0f, float(t));
    want.push_back({p, 1});
    const std::string name = "st4." + std::to_string(t) + ".grb2";
    testkit::write_file(dir.path(name), gribtest::make_message(p));
    args.push_back(name);
  }
  const auto recs = run_ok(dir, args);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(same(recs[0], expected(want)));
}

TEST(WindowsRun, EachRefusalStopsWithOneLineNamingTheInterval) {
  testkit::scratch dir;
  std::map<std::string, std::string> made;  // messages by name, made once
  // Each name is built once, so every call for the same name returns the same bytes. The substr
  // lengths below depend on that.
  auto msg = [&](const std::string& name, const message_plan& p) -> const std::string& {
    auto it = made.find(name);
    if (it == made.end()) it = made.emplace(name, gribtest::make_message(p)).first;
    return it->second;
  };
  // The run argument is dataTime, so run 600 is a 06:00 reference. For example, hour(0, 3, 4) is
  // cached as "h0.3-4".
  auto hour = [&](long run, long s, long e) {
    std::string name = "h";
    name += std::to_string(run) + "." + std::to_string(s) + "-" + std::to_string(e);
    return msg(name, accum(20240701, run, s, e));
  };
  std::string hours06;
  for (long h = 0; h < 6; ++h) hours06 += hour(0, h, h + 1);
  std::string gap;  // hours 0-6 without 3-4
  for (long h = 0; h < 6; ++h)
    if (h != 3) gap += hour(0, h, h + 1);
  message_plan listing = accum(20240701, 0, 5, 6);
  listing.grid = grid_kind::listing;
  message_plan convective = accum(20240701, 0, 5, 6);
  convective.keys[4].second = 10;  // parameterNumber 10: convective precipitation
  message_plan instant = accum(20240701, 0, 5, 6);
  // Template 4.0 has no statistical keys, so they are dropped from the list rather than set.
  instant.keys[1].second = 0;  // template 4.0, a field at one time: no statistical keys
  std::erase_if(instant.keys, [](const auto& k) {
    return k.first == "typeOfStatisticalProcessing" || k.first == "indicatorOfUnitForTimeRange" ||
           k.first == "lengthOfTimeRange";
  });
  message_plan below = accum(20240701, 0, 0, 6);
  // The earlier total 0-6 holds 9999 at (5, 7), far above the later 0-12 total there. The
  // difference is then well below the -0.1 noise band.
  below.planted = {{5, 7}};  // 9999 in the earlier total, more than in the later one
  testkit::write_file(dir.path("gap.grb2"), gap);
  testkit::write_file(dir.path("overlap.grb2"), hours06 + hour(0, 2, 4));
  testkit::write_file(dir.path("twice.grb2"), hours06 + hour(0, 4, 5));
  testkit::write_file(dir.path("runs.grb2"), hours06 + hour(600, 0, 6));
  // This cuts the last message (hours 5-6) off hours06 by its byte length and appends a 5-6
  // message on the listing grid instead. The six hours stay complete, and only the grid differs.
  testkit::write_file(
      dir.path("grids.grb2"),
      hours06.substr(0, hours06.size() - hour(0, 5, 6).size()) + msg("listing", listing));
  testkit::write_file(
      dir.path("params.grb2"),
      hours06.substr(0, hours06.size() - hour(0, 5, 6).size()) + msg("convective", convective));
  testkit::write_file(dir.path("instant.grb2"), hours06 + msg("instant", instant));
  testkit::write_file(dir.path("negative.grb2"), msg("below", below) + hour(0, 0, 12));
  // A Record file of one all-1.0 record, which carries no time keys to window.
  testkit::write_records(dir.path("records.dat"), {std::vector<float>(272586, 1.0f)});

  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* line;       // the start of the one line on standard error
    const char* also = "";  // and further on in it
  };
  // Each case gives the expected start of the line up to a byte offset where one varies. `also`
  // matches text further in.
  const Case cases[] = {
      {"a gap",
       {"--hours", "0-6", "gap.grb2"},
       "grib2rec: --hours 0-6: hours 3-4 missing: hours 0-6 has no message for it (the next is "
       "hours 4-5 (gap.grb2 message 4 (byte "},
      {"an overlap",
       {"--hours", "0-6", "overlap.grb2"},
       "grib2rec: --hours 0-6: hours 2-3 doubled: hours 2-3 (overlap.grb2 message 3 (byte "},
      {"two messages of one interval",
       {"--hours", "0-6", "twice.grb2"},
       "grib2rec: --hours 0-6: hours 4-5 doubled: hours 4-5 (twice.grb2 message 5 (byte "},
      {"the same file twice",
       {"--hours", "0-6", "twice.grb2", "twice.grb2"},
       "grib2rec: --hours 0-6: hours 0-1 doubled: hours 0-1 (twice.grb2 message 1 (byte 0)) and "
       "hours 0-1 (twice.grb2 message 1 (byte 0))"},
      {"two runs with --hours",
       {"--hours", "0-6", "runs.grb2"},
       "grib2rec: --hours 0-6: mixed reference times: 2024-07-01T00 (runs.grb2 message 1 (byte "},
      {"two grids",
       {"--hours", "0-6", "grids.grb2"},
       "grib2rec: --hours 0-6: mixed grids: suite verification (grids.grb2 message 1 (byte 0)) "
       "and suite listing (grids.grb2 message 6 (byte "},
      {"two parameters",
       {"--hours", "0-6", "params.grb2"},
       "grib2rec: --hours 0-6: mixed parameters: tp (paramId 228228) (params.grb2 message 1 "
       "(byte 0)) and acpcp (paramId 3063) (params.grb2 message 6 (byte "},
      {"a message that is no accumulation",
       {"--hours", "0-6", "instant.grb2"},
       "grib2rec: read instant.grb2: message 7 (byte ",
       "productDefinitionTemplateNumber=0: not an accumulation"},
      {"nothing covers the window",
       {"--hours", "6-12", "gap.grb2"},
       "grib2rec: --hours 6-12: hours 6-12 missing"},
      {"a running total falls by more than the noise",
       {"--hours", "6-12", "negative.grb2"},
       "grib2rec: --hours 6-12: hours 0-12 (negative.grb2 message 2 (byte ",
       "minus hours 0-6 (negative.grb2 message 1 (byte 0)): point (5, 7): the difference of "
       "running totals is -"},
      {"a Record file has no time keys",
       {"--hours", "0-6", "--to", "verification", "records.dat"},
       "grib2rec: read records.dat: record 1: a record carries no time keys"},
      {"--hours and --period together",
       {"--hours", "0-6", "--period", "2024-07-01T00/2024-07-01T06", "gap.grb2"},
       "grib2rec: --period: only one of --hours and --period; usage: "},
      {"--hours backwards",
       {"--hours", "6-0", "gap.grb2"},
       "grib2rec: --hours 6-0: expected H1-H2, whole hours with 0 <= H1 < H2"},
      {"--period without its end",
       {"--period", "2024-07-01T00", "gap.grb2"},
       "grib2rec: --period 2024-07-01T00: expected START/END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // OUT gets known text before each run. Every refusal must leave it byte for byte as it was.
    testkit::write_file(dir.path("out.dat"), "an earlier OUT\n");
    std::vector<std::string> args = c.args;
    args.push_back("out.dat");
    const auto r = testkit::run("grib2rec", dir.dir, args);
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 returns 0 only when the error text starts with the expected line.
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.also), std::string::npos) << r.err;
    // Exactly one newline, so the refusal is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(testkit::read_file(dir.path("out.dat")), "an earlier OUT\n");
  }
}

}  // namespace
