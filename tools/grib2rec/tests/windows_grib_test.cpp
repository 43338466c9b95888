// windows_grib_test.cpp: the time keys of accumulation messages read through ecCodes: steps
// counted in hours, minutes or six-hour units and edition 1's P1/P2 all land on one minute
// scale; messages that are no accumulation, or whose steps cannot be read in minutes, are
// refused by name; and the real Stage IV analysis.
#include "windows_grib.hpp"

#include <eccodes.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "toolkit.hpp"

#ifndef GRIB2REC_TEST_DATA
// Without a definition from the build, the Stage IV file is looked up relative to the working
// directory.
#define GRIB2REC_TEST_DATA "."
#endif

namespace {

// A dedicated exception type, so read_part catches only lines passed to the stop hook. Any other
// exception from window_part_of propagates to the test.
struct stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct handle_free {
  void operator()(codes_handle* h) const { codes_handle_delete(h); }
};
using handle_ptr = std::unique_ptr<codes_handle, handle_free>;

// window_part_of in this process; the stop line, or "" with the part filled.
std::string read_part(codes_handle* h, window_part& p) {
  // The hook turns the stop line into a stopped exception. This lets a refusal be read as a string
  // within this process.
  set_stop_hook([](const std::string& line) { throw stopped(line); });
  std::string r;
  try {
    // This place is what the expected refusals quote, e.g. "t.grb: message 4 (byte 1234)". It also
    // appears as p.where "t.grb message 4 (byte 1234)".
    p = window_part_of(h, grib_place{"t.grb", 4, 1234});
  } catch (const stopped& e) {
    r = e.what();
  }
  // The hook is cleared after a stop line or a clean read, so later code in the process does not
  // throw stopped.
  set_stop_hook(nullptr);
  return r;
}

// A message from ecCodes' own sample of the edition, with the keys set in order.
handle_ptr message(int edition, const std::vector<std::pair<const char*, long>>& keys) {
  // Keys are set in the given order. productDefinitionTemplateNumber 8 must come before the
  // statistical keys that template carries, and a later pair overrides an earlier one. The first
  // key ecCodes refuses throws, naming that key.
  handle_ptr h(codes_handle_new_from_samples(nullptr, edition == 1 ? "GRIB1" : "GRIB2"));
  if (!h) throw std::runtime_error("no sample");
  for (const auto& [k, v] : keys)
    if (codes_set_long(h.get(), k, v) != 0) throw std::runtime_error(std::string("set ") + k);
  return h;
}

TEST(WindowsKeys, StepsOfEveryUnitLandInMinutes) {
  using keys = std::vector<std::pair<const char*, long>>;
  // Shared keys of an accumulation of total precipitation under template 4.8, with reference
  // 2024-07-01 12:00. Each case appends its own time keys.
  const keys tp2 = {{"centre", 7},
                    {"productDefinitionTemplateNumber", 8},
                    {"discipline", 0},
                    {"parameterCategory", 1},
                    {"parameterNumber", 8},
                    {"typeOfFirstFixedSurface", 1},
                    {"typeOfStatisticalProcessing", 1},
                    {"dataDate", 20240701},
                    {"dataTime", 1200}};
  // Takes a by copy and appends b. Because message sets keys in order, b's entries override tp2's,
  // e.g. typeOfStatisticalProcessing 2 in the maximum case.
  auto with = [](keys a, const keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* why;
    int edition;
    keys set;
    // Worked: hours 12-18 give 12*60 = 720 and 18*60 = 1080. The six-hour case gives forecastTime
    // 2*360 = 720 and length 1*360, ending at 1080.
    std::int64_t start, end;  // minutes after the reference time
    const char* says;         // the refusal, or nullptr
  };
  const Case cases[] = {
      {"hours 12-18", 2,
       with(tp2, {{"indicatorOfUnitOfTimeRange", 1},
                  {"forecastTime", 12},
                  {"indicatorOfUnitForTimeRange", 1},
                  {"lengthOfTimeRange", 6}}),
       720, 1080, nullptr},
      {"minutes 90-120: not read as hours", 2,
       with(tp2, {{"indicatorOfUnitOfTimeRange", 0},
                  {"forecastTime", 90},
                  {"indicatorOfUnitForTimeRange", 0},
                  {"lengthOfTimeRange", 30}}),
       90, 120, nullptr},
      {"six-hour units: steps 2 to 3 are hours 12-18", 2,
       with(tp2, {{"indicatorOfUnitOfTimeRange", 11},
                  {"forecastTime", 2},
                  {"indicatorOfUnitForTimeRange", 11},
                  {"lengthOfTimeRange", 1}}),
       720, 1080, nullptr},
      {"a start in hours and a length in minutes", 2,
       with(tp2, {{"indicatorOfUnitOfTimeRange", 1},
                  {"forecastTime", 12},
                  {"indicatorOfUnitForTimeRange", 0},
                  {"lengthOfTimeRange", 30}}),
       720, 750, nullptr},
      {"edition 1: P1 3, P2 6 hours, accumulation",
       1,
       {{"dataDate", 20240701},
        {"dataTime", 1200},
        {"timeRangeIndicator", 4},
        {"unitOfTimeRange", 1},
        {"P1", 3},
        {"P2", 6}},
       180,
       360,
       nullptr},
      {"edition 1 in minutes",
       1,
       {{"dataDate", 20240701},
        {"dataTime", 1200},
        {"timeRangeIndicator", 4},
        {"unitOfTimeRange", 0},
        {"P1", 30},
        {"P2", 90}},
       30,
       90,
       nullptr},
      {"an instantaneous field (template 4.0)",
       2,
       {{"productDefinitionTemplateNumber", 0}},
       0,
       0,
       "t.grb: message 4 (byte 1234): productDefinitionTemplateNumber=0: not an accumulation"},
      {"a maximum over the interval", 2,
       with(tp2, {{"typeOfStatisticalProcessing", 2}, {"lengthOfTimeRange", 6}}), 0, 0,
       "typeOfStatisticalProcessing=2: not an accumulation (1)"},
      {"edition 1, an average",
       1,
       {{"timeRangeIndicator", 3}, {"P1", 0}, {"P2", 6}},
       0,
       0,
       "timeRangeIndicator=3: not an accumulation (4)"},
      {"seconds that are no whole minutes", 2,
       with(tp2, {{"indicatorOfUnitOfTimeRange", 13},
                  {"forecastTime", 90},
                  {"indicatorOfUnitForTimeRange", 13},
                  {"lengthOfTimeRange", 30}}),
       0, 0, "seconds: not whole minutes"},
      {"an accumulation over no time", 2,
       with(tp2, {{"indicatorOfUnitOfTimeRange", 1},
                  {"forecastTime", 12},
                  {"indicatorOfUnitForTimeRange", 1},
                  {"lengthOfTimeRange", 0}}),
       0, 0, "startStep=720 endStep=720 minutes: an accumulation over no time"},
      {"a reference date not in the calendar", 2,
       with(tp2, {{"lengthOfTimeRange", 6}, {"day", 31}, {"month", 2}}), 0, 0,
       "dataDate=20240231 dataTime=1200: not a date and time"},
  };
  // A refusal case only requires `says` to appear somewhere in the stop line. A reading case
  // requires no stop line and checks the reference time and both ends in minutes after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    handle_ptr h = message(c.edition, c.set);
    window_part p;
    const std::string r = read_part(h.get(), p);
    if (c.says) {
      EXPECT_NE(r.find(c.says), std::string::npos) << r;
      continue;
    }
    ASSERT_EQ(r, "");
    EXPECT_EQ(utc_text(p.ref), "2024-07-01T12");
    EXPECT_EQ(p.start - p.ref, c.start);
    EXPECT_EQ(p.end - p.ref, c.end);
    EXPECT_EQ(p.where, "t.grb message 4 (byte 1234)");
    // Parameter and units are checked only for edition 2 cases, the only ones built from tp2's
    // parameter keys.
    if (c.edition == 2) {
      EXPECT_EQ(p.param, "tp (paramId 228228)");
      EXPECT_EQ(p.units, "kg m**-2");
    }
  }
}

// part_of builds tp2-like keys with a one-hour length and throws the stop line if reading fails.
// Every call here is expected to read.
TEST(WindowsKeys, WhatAMessageHoldsTellsParametersApart) {
  auto part_of = [](const std::vector<std::pair<const char*, long>>& extra) {
    std::vector<std::pair<const char*, long>> k = {{"centre", 7},
                                                   {"productDefinitionTemplateNumber", 8},
                                                   {"discipline", 0},
                                                   {"parameterCategory", 1},
                                                   {"parameterNumber", 8},
                                                   {"typeOfFirstFixedSurface", 1},
                                                   {"typeOfStatisticalProcessing", 1},
                                                   {"lengthOfTimeRange", 1}};
    k.insert(k.end(), extra.begin(), extra.end());
    handle_ptr h = message(2, k);
    window_part p;
    const std::string r = read_part(h.get(), p);
    if (!r.empty()) throw std::runtime_error(r);
    return p;
  };
  // Changing only forecastTime must leave the parameter name and units as they are, so time keys
  // do not enter the parameter.
  const window_part a = part_of({}), same = part_of({{"forecastTime", 5}});
  EXPECT_EQ(a.param, same.param);
  EXPECT_EQ(a.units, same.units);
  EXPECT_EQ(part_of({{"parameterNumber", 10}}).param, "acpcp (paramId 3063)") << "convective";
  // An unnamed parameter is described by its three numbers instead of a name.
  EXPECT_EQ(part_of({{"parameterNumber", 150}}).param, "discipline 0 category 1 number 150")
      << "a parameter ecCodes has no name for";
  // The same discipline, category and number under centre 98 must give a different description, so
  // the centre is part of what names a parameter.
  EXPECT_NE(a.param, part_of({{"centre", 98}}).param) << "0/1/8 is tp in one centre's table only";
}

TEST(WindowsKeys, RealAnalysisIsTheDayBeforeItsEnd) {
  const std::string path = std::string(GRIB2REC_TEST_DATA) + "/st4_conus.2022080512.24h.grb2";
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int err = 0;
  // Only the file's first message is read into the handle.
  handle_ptr h(codes_handle_new_from_file(nullptr, f, PRODUCT_GRIB, &err));
  std::fclose(f);
  ASSERT_TRUE(h);
  window_part p;
  ASSERT_EQ(read_part(h.get(), p), "");
  // The file name carries the end time 2022080512 and 24h. The reading places the reference at the
  // start, one day earlier, with the accumulation running 24 hours to the name's time.
  EXPECT_EQ(utc_text(p.ref), "2022-08-04T12") << "an analysis's reference time is its start";
  EXPECT_EQ(utc_text(p.start), "2022-08-04T12");
  EXPECT_EQ(utc_text(p.end), "2022-08-05T12");
  EXPECT_EQ(p.param, "tp (paramId 228228)");
  EXPECT_EQ(p.units, "kg m**-2");
}

}  // namespace
