// windows_test.cpp: accumulation windows without GRIB: the options' syntax, the plan over parts
// (every rule, every refusal, and for random parts that whatever is planned covers the window
// exactly once), and the sum with its missing and noise rules against sums done here.
#include "windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.hpp"

namespace {

using testkit::bits;

// utc_minutes counts minutes from 1970-01-01T00, as ReferenceTimesAndTheirText checks, so every
// start, end, ref and period bound below is in these minutes and the tests subtract base to speak
// in hours.
const std::int64_t base = *utc_minutes(20240701, 0);  // 2024-07-01T00

// A part of run `ref` (hours after base) accumulating from step s to step e (hours).
window_part part(double ref, double s, double e, const char* param = "tp (paramId 228228)",
                 const char* units = "kg m**-2", const char* grid = "lambert 502 x 543") {
  // Hours become minutes through llround, so a half hour is exactly 30 minutes. For example,
  // part(12, 0, 6) gives ref base+720, start base+720 and end base+1080.
  window_part p;
  p.ref = base + std::int64_t(std::llround(ref * 60));
  // start and end are absolute, measured from the part's own run, so the same steps of two runs
  // give different intervals.
  p.start = p.ref + std::int64_t(std::llround(s * 60));
  p.end = p.ref + std::int64_t(std::llround(e * 60));
  p.param = param;
  p.units = units;
  p.grid = grid;
  return p;
}

// Parts of run `ref`: consecutive amounts of `step` hours from h0 to h1, or running totals 0-h.
std::vector<window_part> amounts(double ref, int h0, int h1, int step) {
  // amounts(0, 0, 24, 6) gives 0-6, 6-12, 12-18 and 18-24 in that order. If step does not divide
  // h1-h0, the last amount ends past h1.
  std::vector<window_part> v;
  for (int h = h0; h < h1; h += step) v.push_back(part(ref, h, h + step));
  return v;
}
// The argument order differs from amounts: step comes before h1. totals(0, 6, 48) gives the eight
// totals 0-6, 0-12 and so on up to 0-48.
std::vector<window_part> totals(double ref, int step, int h1) {
  std::vector<window_part> v;
  for (int h = step; h <= h1; h += step) v.push_back(part(ref, 0, h));
  return v;
}
// Order is kept: a's parts first, then b's. Expected plans refer to parts by index, so cases rely
// on it.
std::vector<window_part> join(std::vector<window_part> a, const std::vector<window_part>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The optional is dereferenced without a check and the reason is dropped, so only text that parses
// may be passed.
window_request hours(int h1, int h2) {
  std::string why;
  return *parse_hours(std::to_string(h1) + "-" + std::to_string(h2), why);
}
// This works like hours: period expects a valid START/END text.
window_request period(const char* s) {
  std::string why;
  return *parse_period(s, why);
}

// The index of the part with that interval in hours after base, for expected plans.
std::size_t at(const std::vector<window_part>& parts, double s, double e) {
  // The search compares absolute minutes whatever the part's run and returns the lowest matching
  // index. A missing interval throws, so a mistyped expected plan fails loudly instead of naming
  // index 0.
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (parts[k].start == base + std::llround(s * 60) &&
        parts[k].end == base + std::llround(e * 60))
      return k;
  throw std::runtime_error("no such part");
}

// Each term is written as a sign and an interval in hours after base, for example " +0-36 -0-12",
// for failure messages.
std::string terms_text(const std::vector<window_part>& parts, const window_plan& p) {
  std::ostringstream o;
  for (const window_term& t : p.terms)
    o << (t.sign < 0 ? " -" : " +") << (parts[t.part].start - base) / 60.0 << "-"
      << (parts[t.part].end - base) / 60.0;
  return o.str();
}

// Every minute of the window covered exactly once by the plan's signed terms, none outside.
testing::AssertionResult covers_exactly(const window_request& w,
                                        const std::vector<window_part>& parts,
                                        const window_plan& p) {
  // An hours window is placed on the run of the first part. parts.at throws on an empty list, so
  // no caller passes none.
  const std::int64_t ref = parts.at(0).ref;
  const std::int64_t lo = w.k == window_request::kind::hours ? ref + w.from : w.from;
  const std::int64_t hi = w.k == window_request::kind::hours ? ref + w.to : w.to;
  // Between two consecutive sorted edges, each term either covers the whole piece or none of it.
  // Checking the first minute of each piece therefore checks every minute, including those of
  // terms reaching outside the window.
  std::vector<std::int64_t> edges = {lo, hi};
  std::vector<bool> used(parts.size(), false);
  for (const window_term& t : p.terms) {
    // Each part may appear once, with sign +1 or -1; an index past the list would make the parts
    // lookups below unsafe.
    if (t.part >= parts.size() || used[t.part] || (t.sign != 1 && t.sign != -1))
      return testing::AssertionFailure() << "bad term " << t.part << " " << t.sign;
    used[t.part] = true;
    edges.push_back(parts[t.part].start);
    edges.push_back(parts[t.part].end);
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    const std::int64_t m = edges[k];  // the piece [edges[k], edges[k + 1])
    // Equal edges bound an empty piece with nothing to count.
    if (edges[k + 1] == m) continue;
    int n = 0;
    for (const window_term& t : p.terms)
      if (parts[t.part].start <= m && m < parts[t.part].end) n += t.sign;
    // For window 12-36 with terms +0-36 and -0-12, piece 0-12 counts 1-1 = 0 and wants 0, while
    // piece 12-36 counts 1 and wants 1.
    const int want = lo <= m && m < hi ? 1 : 0;
    if (n != want)
      return testing::AssertionFailure() << "minute " << m - lo << " of the window counted " << n
                                         << " times:" << terms_text(parts, p);
  }
  return testing::AssertionSuccess();
}

TEST(WindowsParse, HoursAndPeriods) {
  struct Case {
    const char* why;
    bool period;
    const char* text;
    bool ok;
    std::int64_t from, to;  // minutes: after the run, or after base
  };
  const Case cases[] = {
      {"a day of forecast hours", false, "0-24", true, 0, 1440},
      {"a later window", false, "12-36", true, 720, 2160},
      {"H1 = H2 is no window", false, "12-12", false, 0, 0},
      {"H1 after H2", false, "36-12", false, 0, 0},
      {"a negative hour", false, "-6-12", false, 0, 0},
      {"fractions are not whole hours", false, "0-1.5", false, 0, 0},
      {"trailing text", false, "0-24h", false, 0, 0},
      {"no second hour", false, "0-", false, 0, 0},
      {"no dash", false, "24", false, 0, 0},
      {"beyond the largest hour", false, "0-1000001", false, 0, 0},
      {"a day of UTC", true, "2024-07-01T12/2024-07-02T12", true, 720, 2160},
      {"minutes and a Z", true, "2024-07-01T12:30Z/2024-07-01T13:00Z", true, 750, 780},
      {"across a month's end", true, "2024-06-30T18/2024-07-01T00", true, -360, 0},
      {"END before START", true, "2024-07-02T12/2024-07-01T12", false, 0, 0},
      {"END = START", true, "2024-07-01T12/2024-07-01T12", false, 0, 0},
      {"no slash", true, "2024-07-01T12", false, 0, 0},
      {"a date not in the calendar", true, "2023-02-29T00/2023-03-01T00", false, 0, 0},
      {"hour 24", true, "2024-07-01T00/2024-07-01T24", false, 0, 0},
      {"minute 60", true, "2024-07-01T00/2024-07-01T01:60", false, 0, 0},
      {"a date without its hour", true, "2024-07-01/2024-07-02", false, 0, 0},
      {"a space for the T", true, "2024-07-01 12/2024-07-02 12", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string why;
    // why is only filled on refusal, and it is streamed with the assertion so a wrong verdict
    // shows the reason.
    const auto w = c.period ? parse_period(c.text, why) : parse_hours(c.text, why);
    ASSERT_EQ(w.has_value(), c.ok) << why;
    if (!c.ok) {
      // Every refusal must quote the text it refused, such as "0-24h".
      EXPECT_NE(why.find(c.text), std::string::npos) << "names the value: " << why;
      continue;
    }
    EXPECT_EQ(w->k, c.period ? window_request::kind::period : window_request::kind::hours);
    const std::int64_t shift = c.period ? base : 0;
    EXPECT_EQ(w->from, shift + c.from);
    EXPECT_EQ(w->to, shift + c.to);
    // The request keeps its option and value for later messages.
    EXPECT_EQ(w->text, std::string(c.period ? "--period " : "--hours ") + c.text);
  }
}

TEST(WindowsParse, ReferenceTimesAndTheirText) {
  struct Case {
    const char* why;
    long date, time;
    // A refusal is an empty optional, so no text can be checked for it.
    const char* text;  // nullptr: refused
  };
  const Case cases[] = {
      {"the epoch", 19700101, 0, "1970-01-01T00"},
      {"a run at 12 UTC", 20240701, 1200, "2024-07-01T12"},
      {"minutes are kept", 20220809, 2130, "2022-08-09T21:30"},
      {"a leap day", 20240229, 600, "2024-02-29T06"},
      {"before the epoch", 19691231, 2300, "1969-12-31T23"},
      {"not a leap year", 20230229, 0, nullptr},
      {"month 13", 20241301, 0, nullptr},
      {"day 0", 20240700, 0, nullptr},
      {"hour 24", 20240701, 2400, nullptr},
      {"minute 60", 20240701, 1260, nullptr},
      {"a negative date", -20240701, 0, nullptr},
      {"a year past 9999", 100000101, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // time is HHMM, so 2130 is 21:30 and 2400 or 1260 are refused.
    const auto m = utc_minutes(c.date, c.time);
    ASSERT_EQ(m.has_value(), c.text != nullptr);
    if (c.text) {
      EXPECT_EQ(utc_text(*m), c.text);
    }
  }
  // 1970-01-02 at 01:00 is one day and one hour after the epoch: 1440 + 60 = 1500 minutes.
  EXPECT_EQ(*utc_minutes(19700102, 100), 1440 + 60);
  // 2024 has a 29 February, so 28 February to 1 March spans two days.
  EXPECT_EQ(*utc_minutes(20240301, 0) - *utc_minutes(20240228, 0), 2 * 1440) << "2024 leaps";
}

TEST(WindowsPlan, EachRuleMakesItsWindow) {
  const auto hourly48 = amounts(0, 0, 48, 1);
  const auto running = totals(0, 6, 48);
  const auto sixhourly = amounts(0, 0, 24, 6);
  std::vector<window_part> reversed = amounts(0, 0, 24, 1);
  std::reverse(reversed.begin(), reversed.end());
  // These are four runs 6 hours apart, each with one amount 0-6, covering the day end to end in
  // absolute time.
  const auto analyses = join(join(amounts(0, 0, 6, 6), amounts(6, 0, 6, 6)),
                             join(amounts(12, 0, 6, 6), amounts(18, 0, 6, 6)));
  // Two pairs can make 12-36: 0-36 minus 0-12, or 6-36 minus 6-12. The expected plan takes indices
  // 3 and 2, the later start.
  const auto two_starts =
      std::vector<window_part>{part(0, 0, 12), part(0, 0, 36), part(0, 6, 12), part(0, 6, 36)};
  // The run is at 2024-06-30T12, so 0-48 minus 0-24 is 2024-07-01T12 to 2024-07-02T12.
  const auto day_run = std::vector<window_part>{part(-12, 0, 24), part(-12, 0, 48)};
  // The 24 hourly amounts come first; the whole day 0-24 is index 24.
  const auto exact_and_hours = join(amounts(0, 0, 24, 1), {part(0, 0, 24)});
  // Window 12-24 can be made either by 12-18 plus 18-24 or by 0-24 minus 0-12; the chain is
  // expected.
  const auto chain_and_totals = join(amounts(0, 0, 24, 6), totals(0, 12, 24));
  // The run is at hour 36, 2024-07-02T12, so its steps 0-6 are hours 36-42 after base, which is
  // what chain looks up.
  const auto later_run = amounts(36, 0, 24, 1);

  struct Case {
    const char* why;
    window_request w;
    // A reference is enough because the vectors above outlive the cases array.
    const std::vector<window_part>& parts;
    std::vector<window_term> want;
  };
  // This builds the expected chain as positive terms in time order, each found by its interval, so
  // the given order of parts does not matter.
  auto chain = [](const std::vector<window_part>& p, int h0, int h1, int step) {
    std::vector<window_term> t;
    for (int h = h0; h < h1; h += step) t.push_back({at(p, h, h + step), 1});
    return t;
  };
  const Case cases[] = {
      {"one message of the interval", hours(0, 6), sixhourly, {{0, 1}}},
      {"4 six-hourly amounts", hours(0, 24), sixhourly, chain(sixhourly, 0, 24, 6)},
      {"24 hourly amounts, in time order whatever the order given", hours(0, 24), reversed,
       chain(reversed, 0, 24, 1)},
      {"48 hourly amounts: hours 12-36 take hours 13 to 36", hours(12, 36), hourly48,
       chain(hourly48, 12, 36, 1)},
      {"running totals: 0-36 minus 0-12",
       hours(12, 36),
       running,
       {{at(running, 0, 36), 1}, {at(running, 0, 12), -1}}},
      {"running totals from hour 0: the one total 0-24",
       hours(0, 24),
       running,
       {{at(running, 0, 24), 1}}},
      {"the whole interval is taken before the hours that make it",
       hours(0, 24),
       exact_and_hours,
       {{at(exact_and_hours, 0, 24), 1}}},
      {"a chain is taken before a difference of running totals", hours(12, 24), chain_and_totals,
       chain(chain_and_totals, 12, 24, 6)},
      {"of two pairs of running totals, the later common start",
       hours(12, 36),
       two_starts,
       {{3, 1}, {2, -1}}},
      {"--period: four six-hourly analyses of four reference times",
       period("2024-07-01T00/2024-07-02T00"),
       analyses,
       {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
      {"--period: a difference of running totals in absolute time",
       period("2024-07-01T12/2024-07-02T12"),
       day_run,
       {{1, 1}, {0, -1}}},
      {"--period: hourly amounts of one run, placed in absolute time",
       period("2024-07-02T12/2024-07-02T18"), later_run, chain(later_run, 36, 42, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const window_plan p = plan_window(c.w, c.parts);
    // An empty refusal means a plan was made.
    ASSERT_EQ(p.refusal, "");
    ASSERT_EQ(p.terms.size(), c.want.size()) << terms_text(c.parts, p);
    for (std::size_t k = 0; k < c.want.size(); ++k) {
      EXPECT_EQ(p.terms[k].part, c.want[k].part) << "term " << k << ":" << terms_text(c.parts, p);
      EXPECT_EQ(p.terms[k].sign, c.want[k].sign) << "term " << k;
    }
    // difference() must be true exactly when some term is subtracted.
    EXPECT_EQ(p.difference(), std::any_of(c.want.begin(), c.want.end(),
                                          [](const window_term& t) { return t.sign < 0; }));
    EXPECT_TRUE(covers_exactly(c.w, c.parts, p));
  }
}

TEST(WindowsPlan, EachRefusalNamesTheInterval) {
  // This returns a copy without index k. For hourly amounts from 0, index 20 is hour 20-21.
  auto without = [](std::vector<window_part> v, std::size_t k) {
    v.erase(v.begin() + std::ptrdiff_t(k));
    return v;
  };
  const auto hourly = amounts(0, 0, 48, 1);
  // 6-12 and 10-18 overlap by hours 10-12.
  const auto overlap =
      std::vector<window_part>{part(0, 0, 6), part(0, 6, 12), part(0, 10, 18), part(0, 18, 24)};
  // Each of the first six hours is also inside 0-6, and the refusal reports the first, 0-1.
  const auto nested = join(amounts(0, 0, 24, 1), amounts(0, 0, 24, 6));
  const auto hour_twice = join(amounts(0, 0, 24, 1), {part(0, 5, 6)});
  const auto day_twice = std::vector<window_part>{part(0, 0, 24), part(0, 0, 24)};
  const auto total_twice = std::vector<window_part>{part(0, 0, 12), part(0, 0, 36), part(0, 0, 36)};
  const auto no_partner = std::vector<window_part>{part(0, 0, 6), part(0, 0, 36)};
  const auto no_total = std::vector<window_part>{part(0, 0, 12), part(0, 0, 24)};
  // Hourly amounts 0-6. For window 6-12 the amount 5-6 ends at the window's start and must not be
  // taken as something to subtract.
  const auto far = amounts(0, 0, 6, 1);
  // The second run's first amount is index 2, so the refusal calls it m3.
  const auto two_runs = join(amounts(0, 0, 12, 6), amounts(12, 0, 12, 6));
  auto other = [](const char* param, const char* units, const char* grid) {
    return std::vector<window_part>{part(0, 0, 6), part(0, 6, 12, param, units, grid)};
  };
  const auto params = other("cp (paramId 228143)", "kg m**-2", "lambert 502 x 543");
  const auto units = other("tp (paramId 228228)", "m", "lambert 502 x 543");
  const auto grids = other("tp (paramId 228228)", "kg m**-2", "polar_stereographic 1121 x 881");
  // Run 6 appears at indices 1 and 2, named m2 and m3.
  const auto analysis_twice = std::vector<window_part>{part(0, 0, 6), part(6, 0, 6), part(6, 0, 6),
                                                       part(12, 0, 6), part(18, 0, 6)};
  // Run 12 is absent, so 12-18 is missing.
  const auto analysis_gap = std::vector<window_part>{part(0, 0, 6), part(6, 0, 6), part(18, 0, 6)};

  struct Case {
    const char* why;
    window_request w;
    std::vector<window_part> parts;
    const char* says;
  };
  const Case cases[] = {
      {"a gap inside the window", hours(0, 24), without(hourly, 20), "hours 20-21 missing"},
      {"a gap at the window's start", hours(12, 36), without(hourly, 12), "hours 12-13 missing"},
      {"a gap at the window's end", hours(12, 36), without(amounts(0, 0, 36, 1), 35),
       "hours 35-36 missing"},
      {"intervals that overlap: the overlap is doubled", hours(0, 24), overlap,
       "hours 10-12 doubled"},
      {"hourly and six-hourly amounts together", hours(0, 24), nested, "hours 0-1 doubled"},
      {"one hour twice", hours(0, 24), hour_twice, "hours 5-6 doubled"},
      {"the window's own interval twice", hours(0, 24), day_twice, "hours 0-24 doubled"},
      {"a running total twice", hours(12, 36), total_twice, "hours 0-36 doubled"},
      {"a running total without the one to subtract", hours(12, 36), no_partner,
       "hours 0-12 missing"},
      {"the total to subtract without the one to subtract from: the window is missing",
       hours(12, 36), no_total, "hours 12-36 missing"},
      {"an amount ending where the window starts is no partner", hours(6, 12), far,
       "hours 6-12 missing: no message's interval is it, lies in it or ends with it (of 6 taken)"},
      {"nothing near the window", hours(12, 36), far, "hours 12-36 missing"},
      {"--hours over two runs", hours(0, 12), two_runs,
       "mixed reference times: 2024-07-01T00 (m1) and 2024-07-01T12 (m3)"},
      {"two parameters", hours(0, 12), params,
       "mixed parameters: tp (paramId 228228) (m1) and cp (paramId 228143) (m2)"},
      {"two units", hours(0, 12), units, "mixed units: kg m**-2 (m1) and m (m2)"},
      {"two grids", hours(0, 12), grids, "mixed grids: lambert 502 x 543 (m1) and polar"},
      {"--period: one analysis twice", period("2024-07-01T00/2024-07-02T00"), analysis_twice,
       "2024-07-01T06/2024-07-01T12 doubled: 2024-07-01T06/2024-07-01T12 (m2) and "
       "2024-07-01T06/2024-07-01T12 (m3)"},
      {"--period: an analysis missing", period("2024-07-01T00/2024-07-02T00"), analysis_gap,
       "2024-07-01T12/2024-07-01T18 missing"},
      {"no message at all", hours(0, 24), {}, "no message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<window_part> parts = c.parts;
    // The where field is first set to "m", then the 1-based number is appended, so refusals name
    // messages as m1, m2 and so on.
    for (std::size_t k = 0; k < parts.size(); ++k) (parts[k].where = "m") += std::to_string(k + 1);
    const window_plan p = plan_window(c.w, parts);
    // A refusal comes with no terms at all.
    EXPECT_TRUE(p.terms.empty()) << terms_text(parts, p);
    EXPECT_NE(p.refusal.find(c.says), std::string::npos) << p.refusal;
    // The message must fit on one line.
    EXPECT_EQ(p.refusal.find('\n'), std::string::npos) << "one line";
  }
}

// Random parts: whatever the plan, it covers the window exactly once; and a window tiled by
// pieces among parts lying wholly outside it is planned as exactly those pieces in time order.
TEST(WindowsPlan, RandomPartsArePlannedExactlyOrRefused) {
  // A fixed seed makes any failing round reproducible. draw includes both bounds.
  std::mt19937 rng(20240701);
  auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int planned = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    // Boundaries on a coarse lattice, so that pieces meet often enough to make windows.
    const int h1 = 3 * draw(0, 6), h2 = h1 + 3 * draw(1, 3);
    std::vector<window_part> parts;
    const int n = draw(1, 10);
    for (int k = 0; k < n; ++k) {
      const int s = 3 * draw(0, 8), e = s + 3 * draw(1, 3);
      // With one draw in four, the part starts at step 0 and becomes a running total 0-e.
      parts.push_back(part(0, draw(0, 3) == 0 ? 0 : s, e));  // a quarter are running totals
    }
    const window_request w = hours(h1, h2);
    const window_plan p = plan_window(w, parts);
    if (p.refusal.empty()) {
      ++planned;
      // Whatever the planner chose, it must count each minute of the window once.
      ASSERT_TRUE(covers_exactly(w, parts, p)) << "round " << round;
    } else {
      ++refused;
      ASSERT_TRUE(p.terms.empty());
      // All parts share one run, parameter, unit and grid, so only a gap or an overlap may be the
      // reason.
      ASSERT_TRUE(p.refusal.find(" missing") != std::string::npos ||
                  p.refusal.find(" doubled") != std::string::npos)
          << p.refusal;
    }
  }
  std::printf("random windows: %d planned, %d refused\n", planned, refused);
  // Both counts must be large so that both branches were really exercised.
  EXPECT_GT(planned, 100) << "the random parts make windows often enough to test something";
  EXPECT_GT(refused, 100);

  for (int round = 0; round < 500; ++round) {
    const int h1 = draw(1, 20), h2 = h1 + draw(2, 30);
    std::vector<window_part> parts;
    std::vector<std::size_t> tiles;
    for (int h = h1; h < h2;) {
      // Pieces are 1 to 6 hours long, and the last is clipped at h2.
      const int e = std::min(h2, h + draw(1, 6));
      if (h == h1 && e == h2) break;  // one piece would be rule 1; want a chain
      parts.push_back(part(0, h, e));
      tiles.push_back(parts.size() - 1);
      h = e;
    }
    if (tiles.empty()) continue;
    for (int k = draw(0, 6); k > 0; --k) {  // around the window, never inside it or ending at it
      const bool before = draw(0, 1) == 0;
      const int s = before ? draw(0, h1 - 1) : draw(h2, h2 + 10);
      const int e = before ? draw(s + 1, h1) : s + draw(1, 6);
      if (before && e == h1) continue;
      parts.push_back(part(0, s, e));
    }
    // Shuffling means the planner must find the tiles and put them in time order itself.
    std::shuffle(parts.begin(), parts.end(), rng);
    const window_plan p = plan_window(hours(h1, h2), parts);
    ASSERT_EQ(p.refusal, "") << "round " << round;
    // The distractors must be ignored: the plan has only the tiles, each added, each starting
    // where the previous one ends.
    ASSERT_EQ(p.terms.size(), tiles.size());
    for (std::size_t k = 0; k < p.terms.size(); ++k) {
      EXPECT_EQ(p.terms[k].sign, 1);
      if (k > 0) {
        EXPECT_EQ(parts[p.terms[k].part].start, parts[p.terms[k - 1].part].end);
      }
    }
  }
}

TEST(WindowsPlan, DescribedForMessages) {
  // These are totals 0-12, 0-24 and 0-36, named messages 1 to 3.
  std::vector<window_part> parts = totals(0, 12, 36);
  for (std::size_t k = 0; k < parts.size(); ++k)
    parts[k].where = "f.grb2 message " + std::to_string(k + 1);
  const window_request w = hours(12, 36);
  // The plan is described term by term with hours and where, subtraction written as "minus".
  EXPECT_EQ(describe_plan(w, parts, plan_window(w, parts)),
            "hours 0-36 (f.grb2 message 3) minus hours 0-12 (f.grb2 message 1)");
}

// Hexfloat shows every bit of a failing value.
std::string hex(double v) {
  std::ostringstream o;
  o << std::hexfloat << v;
  return o.str();
}

TEST(WindowsSum, FormedInDoubleAndRoundedOnce) {
  // 24 hourly amounts of 0.1 (as float): summed in float the last bits drift, in double they
  // round once. Each point gets a different mix so that a slip between points shows.
  const std::size_t n = 5;
  std::vector<std::vector<float>> hours(24, std::vector<float>(n));
  for (std::size_t h = 0; h < 24; ++h)
    for (std::size_t k = 0; k < n; ++k)
      hours[h][k] =
          k == 0 ? 0.1f : float(double(h) * 0.37 + double(k) * 1.7 + 1e-3 * double(h * k));
  std::vector<double> sum(n, 0.0);
  // window_add accumulates each part, times its sign, into the double sums.
  for (const auto& v : hours) window_add(sum, v, 1);
  std::vector<float> out(n);
  // The empty string means no refusal. The second argument is the row width that window_round uses
  // to name points.
  ASSERT_EQ(window_round(sum, int(n), false, out), "");
  float in_float = 0.0f;
  // This is the float sum for contrast, rounding after every addition.
  for (const auto& v : hours) in_float += v[0];
  for (std::size_t k = 0; k < n; ++k) {
    double want = 0.0;
    // The expected value is summed in double from the same floats and converted to float once.
    for (const auto& v : hours) want += double(v[k]);
    EXPECT_EQ(bits(out[k]), bits(float(want))) << "point " << k << ": " << hex(out[k]);
  }
  // If 24 additions of 0.1f in float happened to round like the double sum, the test could not
  // tell the two ways apart.
  EXPECT_NE(bits(out[0]), bits(in_float)) << "the case tells double from float sums";
}

TEST(WindowsSum, MissingAndNoiseRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* why;
    std::vector<float> a, b;  // b subtracted when `difference`, else added
    bool difference;
    std::vector<float> want;
    const char* refusal;  // "" when the sum is made
  };
  // 1e20 and 9.999e20 in either part, or NaN, make the point missing, written as 9.999e20, while
  // 1e10 stays a value. In a difference, results down to -0.1, like 2.0 - 2.0999999 or 5 - 5.0625,
  // become 0, but 4 - 4.25 = -0.25 refuses the window. With width 2, index 3 is named (2, 2).
  const Case cases[] = {
      {"a missing point in either part is missing",
       {1e20f, 2, 3, 4},
       {1, 9.999e20f, 3, 4},
       false,
       {9.999e20f, 9.999e20f, 6, 8},
       ""},
      {"NaN is missing too; 1e10 itself is a value",
       {nan, 1e10f, 0, 0},
       {1, 0, 0, 0},
       false,
       {9.999e20f, 1e10f, 0, 0},
       ""},
      {"a difference: 0-36 minus 0-12",
       {10.5f, 3.25f, 0.75f, 7},
       {2.5f, 3.25f, 0.5f, 1},
       true,
       {8, 0, 0.25f, 6},
       ""},
      {"packing noise down to -0.1 becomes 0.0",
       {2.0f, 5.0f, 1.0f, 0},
       {2.0999999f, 5.0625f, 1.0f, 0},
       true,
       {0, 0, 0, 0},
       ""},
      {"missing beats the noise rule",
       {9.999e20f, 1, 1, 1},
       {3, 1, 1, 1},
       true,
       {9.999e20f, 0, 0, 0},
       ""},
      {"below -0.1 stops the window, naming the point",
       {1, 2, 3, 4},
       {1, 2, 3, 4.25f},
       true,
       {},
       "point (2, 2): the difference of running totals is -0.25, below -0.1 kg m-2"},
      {"a sum without a difference keeps a negative value",
       {-0.5f, 0, 0, 0},
       {0, 0, 0, 0},
       false,
       {-0.5f, 0, 0, 0},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<double> sum(c.a.size(), 0.0);
    window_add(sum, c.a, 1);
    window_add(sum, c.b, c.difference ? -1 : 1);
    // Prefilling with -7 makes any point left unwritten stand out.
    std::vector<float> out(c.a.size(), -7.0f);
    const std::string r = window_round(sum, 2, c.difference, out);
    EXPECT_EQ(r, c.refusal);
    // After a refusal, out is not compared.
    if (*c.refusal) continue;
    for (std::size_t k = 0; k < c.want.size(); ++k)
      EXPECT_EQ(bits(out[k]), bits(c.want[k])) << "point " << k << ": " << out[k];
  }
}

}  // namespace
