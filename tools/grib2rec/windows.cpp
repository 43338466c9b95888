// windows.cpp: planning an accumulation window over its parts, and forming its sum.
//
// Times are whole minutes since 1970-01-01 UTC in 64-bit integers, so intervals compare
// exactly; the calendar is the proleptic Gregorian one of <chrono>.
#include "windows.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "grib2rec.hpp"

namespace {

// Minutes in one day, used to turn a day count from <chrono> into minutes and back.
constexpr std::int64_t minutes_per_day = 1440;
// The largest H2 allowed in --hours; 1000000 hours times 60 is 6e7 minutes, well inside 64 bits.
constexpr std::int64_t largest_hour = 1000000;
constexpr double noise_floor = -0.1;  // kg m-2: a difference of running totals down to here is 0

// Digits s[at .. at + n) as a number, or -1.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  // Checked before any index, so a string too short gives -1 rather than a read past its end; with
  // n at most 4 the value stays within int.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return -1;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

// Days since 1970-01-01, negative before it; ranges are checked before the casts to int and
// unsigned, and ok() then rejects dates such as 2023-02-29 or 2024-04-31.
std::optional<std::int64_t> days_of(long y, long m, long d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(int(y)), std::chrono::month(unsigned(m)),
                                        std::chrono::day(unsigned(d))};
  if (!ymd.ok()) return std::nullopt;
  return std::int64_t(std::chrono::sys_days(ymd).time_since_epoch().count());
}

// YYYY-MM-DDTHH or YYYY-MM-DDTHH:MM, an optional Z.
std::optional<std::int64_t> parse_utc(std::string_view s) {
  // The Z goes first, so the length test below sees only the date and time.
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.remove_suffix(1);
  // 13 characters for YYYY-MM-DDTHH, 16 when :MM follows.
  if (s.size() != 13 && s.size() != 16) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't')) return std::nullopt;
  const int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2), h = digits(s, 11, 2);
  int mi = 0;
  if (s.size() == 16) {
    if (s[13] != ':') return std::nullopt;
    mi = digits(s, 14, 2);
  }
  // digits gives -1 for anything not a digit, so the negative tests catch bad text; month and day
  // ranges are left to days_of.
  if (y < 0 || m < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  const auto days = days_of(y, m, d);
  if (!days) return std::nullopt;
  // For example 1970-01-02T03:30 gives 1 * 1440 + 180 + 30 = 1650.
  return *days * minutes_per_day + h * 60 + mi;
}

// Forecast hours of a step in minutes: "12", "-6", "12:30".
std::string hours_text(std::int64_t m) {
  // Works on the magnitude so that -390 prints as "-6:30" rather than mixing signs in hours and
  // minutes.
  const std::int64_t a = m < 0 ? -m : m;
  std::string s = m < 0 ? "-" : "";
  s += std::to_string(a / 60);
  if (a % 60 != 0) {
    char b[8];
    std::snprintf(b, sizeof b, ":%02d", int(a % 60));
    s += b;
  }
  return s;
}

// An interval as the window names it: "hours 12-36" after the run, or "START/END" in UTC.
std::string interval_text(const window_request& w, std::int64_t ref, std::int64_t start,
                          std::int64_t end) {
  // Hours windows print offsets from the run's reference time, so ref must be that run's; period
  // windows print absolute UTC and ignore ref.
  if (w.k == window_request::kind::hours)
    return "hours " + hours_text(start - ref) + "-" + hours_text(end - ref);
  return utc_text(start) + "/" + utc_text(end);
}

std::string part_text(const window_request& w, const window_part& p) {
  return interval_text(w, p.ref, p.start, p.end) + " (" + p.where + ")";
}

// A plan with a refusal and no terms.
window_plan refused(std::string why) {
  window_plan p;
  p.refusal = std::move(why);
  return p;
}

// The first two parts that differ in one respect, or "".
template <class F>
std::string mixed(const std::vector<window_part>& parts, const char* what, F key) {
  // Each part is compared with the first only, so the message names the first part and the first
  // that differs from it.
  for (std::size_t k = 1; k < parts.size(); ++k)
    if (key(parts[k]) != key(parts[0]))
      return std::string("mixed ") + what + ": " + key(parts[0]) + " (" + parts[0].where +
             ") and " + key(parts[k]) + " (" + parts[k].where + ")";
  return "";
}

}  // namespace

std::optional<window_request> parse_hours(std::string_view s, std::string& why) {
  // The message is set up front and cleared only on success, so every early return leaves it in
  // why.
  why = "--hours " + std::string(s) +
        ": expected H1-H2, whole hours with 0 <= H1 < H2 <= " + std::to_string(largest_hour);
  const std::size_t dash = s.find('-');
  // A dash at 0 would mean a leading minus sign, which is refused here.
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::int64_t h1 = -1, h2 = -1;
  const char* b = s.data();
  const auto r1 = std::from_chars(b, b + dash, h1);
  const auto r2 = std::from_chars(b + dash + 1, b + s.size(), h2);
  // Each number must fill its side exactly: "12-36x" stops r2 short of the end, and "12-" leaves
  // nothing after the dash.
  if (r1.ec != std::errc() || r1.ptr != b + dash || r2.ec != std::errc() ||
      r2.ptr != b + s.size() || dash + 1 == s.size())
    return std::nullopt;
  if (h1 < 0 || h1 >= h2 || h2 > largest_hour) return std::nullopt;
  why.clear();
  // Stored in minutes: "12-36" gives from 720 and to 2160.
  return window_request{window_request::kind::hours, h1 * 60, h2 * 60, "--hours " + std::string(s)};
}

std::optional<window_request> parse_period(std::string_view s, std::string& why) {
  why = "--period " + std::string(s) +
        ": expected START/END, each YYYY-MM-DDTHH or YYYY-MM-DDTHH:MM (UTC), END after START";
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto a = parse_utc(s.substr(0, slash)), b = parse_utc(s.substr(slash + 1));
  // An END equal to or before START is refused.
  if (!a || !b || *b <= *a) return std::nullopt;
  why.clear();
  return window_request{window_request::kind::period, *a, *b, "--period " + std::string(s)};
}

std::optional<std::int64_t> utc_minutes(long date, long time) {
  // time is HHMM, so 1260 fails the minutes test and 2400 fails the hours test.
  if (date < 0 || date > 99991231 || time < 0 || time % 100 > 59 || time / 100 > 23)
    return std::nullopt;
  // For example 20240701 splits into year 2024, month 7, day 1.
  const auto days = days_of(date / 10000, date / 100 % 100, date % 100);
  if (!days) return std::nullopt;
  return *days * minutes_per_day + time / 100 * 60 + time % 100;
}

std::string utc_text(std::int64_t minutes) {
  // Division truncates toward zero, so a negative minute count leaves a negative rest; moving one
  // day back makes -1 print as 1969-12-31T23:59.
  std::int64_t days = minutes / minutes_per_day, rest = minutes % minutes_per_day;
  if (rest < 0) {
    rest += minutes_per_day;
    --days;
  }
  const std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(days))};
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(rest / 60));
  std::string s = b;
  if (rest % 60 != 0) {
    std::snprintf(b, sizeof b, ":%02d", int(rest % 60));
    s += b;
  }
  return s;
}

bool window_plan::difference() const {
  // Only rule 3 gives a term of sign -1.
  return std::any_of(terms.begin(), terms.end(), [](const window_term& t) { return t.sign < 0; });
}

window_plan plan_window(const window_request& w, const std::vector<window_part>& parts) {
  if (parts.empty()) return refused("no message taken");
  // All four checks are formed before any is looked at; the first message that is not empty is the
  // refusal, and reference times are compared only for --hours.
  for (const std::string& m :
       {mixed(parts, "parameters", [](const window_part& p) { return p.param; }),
        mixed(parts, "units", [](const window_part& p) { return p.units; }),
        mixed(parts, "grids", [](const window_part& p) { return p.grid; }),
        w.k == window_request::kind::hours
            ? mixed(parts, "reference times", [](const window_part& p) { return utc_text(p.ref); })
            : std::string()})
    if (!m.empty()) return refused(m);

  const bool hours = w.k == window_request::kind::hours;
  // With --hours the check above makes every part share this ref; with --period it only feeds
  // interval_text, which ignores it.
  const std::int64_t ref = parts[0].ref;  // with --hours the one run's
  // For --hours 12-36 on a run at R, lo is R + 720 and hi is R + 2160.
  const std::int64_t lo = hours ? ref + w.from : w.from, hi = hours ? ref + w.to : w.to;
  const std::string whole = interval_text(w, ref, lo, hi);
  // Builds the refusal that names an interval two parts both cover.
  auto doubled = [&](std::int64_t s, std::int64_t e, const window_part& a, const window_part& b) {
    return refused(interval_text(w, ref, s, e) + " doubled: " + part_text(w, a) + " and " +
                   part_text(w, b));
  };

  // 1. One part is the window.
  std::vector<std::size_t> exact;
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (parts[k].start == lo && parts[k].end == hi) exact.push_back(k);
  // Two parts with exactly the window's interval are refused rather than one picked.
  if (exact.size() > 1) return doubled(lo, hi, parts[exact[0]], parts[exact[1]]);
  if (exact.size() == 1) {
    window_plan p;
    p.terms.push_back({exact[0], 1});
    return p;
  }

  // 2. The parts inside the window follow one another from its start to its end.
  std::vector<std::size_t> inside;
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (parts[k].start >= lo && parts[k].end <= hi) inside.push_back(k);
  // Ordered by start, then end, then index, so equal intervals sit next to each other and the
  // order does not depend on the sort.
  std::sort(inside.begin(), inside.end(), [&](std::size_t a, std::size_t b) {
    const window_part &x = parts[a], &y = parts[b];
    return x.start != y.start ? x.start < y.start : x.end != y.end ? x.end < y.end : a < b;
  });
  window_plan chain;
  std::int64_t reached = lo;
  // Walks the sorted parts keeping reached, the end of the chain so far; the first overlap or gap
  // ends the walk with a refusal.
  for (std::size_t n = 0; n < inside.size() && chain.refusal.empty(); ++n) {
    const window_part& p = parts[inside[n]];
    // An overlap: after 0-6, a part 3-9 gives the doubled span 3-6.
    if (p.start < reached) {  // n > 0 here: the first inside part starts at lo or later
      const window_part& q = parts[inside[n - 1]];
      chain = doubled(p.start, std::min(p.end, reached), q, p);
    } else if (p.start > reached) {
      chain = refused(interval_text(w, ref, reached, p.start) + " missing: " + whole +
                      " has no message for it (the next is " + part_text(w, p) + ")");
    } else {
      chain.terms.push_back({inside[n], 1});
      reached = p.end;
    }
  }
  // The chain stopped short of the window's end.
  if (chain.refusal.empty() && !inside.empty() && reached < hi)
    chain =
        refused(interval_text(w, ref, reached, hi) + " missing: " + whole +
                " has no message for it (the last is " + part_text(w, parts[inside.back()]) + ")");
  // A refused chain is kept: its refusal is reported only if rule 3 finds no pair.
  if (!inside.empty() && chain.refusal.empty()) return chain;
  chain.terms.clear();

  // 3. Two running totals of one run from one start: to the window's end minus to its start.
  // The partners (to the window's start) sorted by run and start, looked up for each total to
  // its end: n log n however many messages there are.
  std::vector<std::size_t> to_start;
  // Candidate partners: parts ending at the window's start and beginning before it.
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (parts[k].end == lo && parts[k].start < lo) to_start.push_back(k);
  // A partner must share both run and start with the total it is subtracted from.
  auto key = [&](std::size_t k) { return std::pair(parts[k].ref, parts[k].start); };
  std::sort(to_start.begin(), to_start.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::size_t best_a = parts.size(), best_b = parts.size();
  for (std::size_t a = 0; a < parts.size(); ++a) {
    if (parts[a].end != hi || parts[a].start >= lo) continue;
    // Only a later start replaces the pair already found, so of several pairs the latest common
    // start wins, and of equal starts the first part.
    if (best_a < parts.size() && parts[a].start <= parts[best_a].start) continue;
    const auto at = std::lower_bound(
        to_start.begin(), to_start.end(), key(a),
        [&](std::size_t b, const std::pair<std::int64_t, std::int64_t>& v) { return key(b) < v; });
    if (at != to_start.end() && key(*at) == key(a)) {
      best_a = a;
      best_b = *at;
    }
  }
  if (best_a < parts.size()) {
    const std::int64_t s = parts[best_a].start;
    // Both intervals the difference uses must come from one message each; for hours 12-36 from 0
    // these are 0-36 and 0-12.
    for (const std::int64_t e : {hi, lo}) {
      std::vector<std::size_t> same;
      for (std::size_t k = 0; k < parts.size(); ++k)
        if (parts[k].start == s && parts[k].end == e) same.push_back(k);
      if (same.size() > 1) return doubled(s, e, parts[same[0]], parts[same[1]]);
    }
    window_plan p;
    p.terms = {{best_a, 1}, {best_b, -1}};
    return p;
  }

  // Nothing makes the window: say what is missing.
  if (!chain.refusal.empty()) return chain;
  const window_part* to_hi = nullptr;  // a running total to the window's end, partner missing
  for (const window_part& p : parts)
    if (p.start < lo && p.end == hi && (!to_hi || p.start > to_hi->start)) to_hi = &p;
  if (to_hi)
    return refused(interval_text(w, ref, to_hi->start, lo) + " missing: the running total " +
                   part_text(w, *to_hi) + " needs it to make " + whole);
  return refused(whole + " missing: no message's interval is it, lies in it or ends with it (of " +
                 std::to_string(parts.size()) + " taken)");
}

std::string describe_plan(const window_request& w, const std::vector<window_part>& parts,
                          const window_plan& p) {
  std::string s;
  for (const window_term& t : p.terms) {
    // No sign before the first term; later terms are joined by plus or minus.
    if (!s.empty()) s += t.sign < 0 ? " minus " : " plus ";
    s += part_text(w, parts[t.part]);
  }
  return s;
}

void window_add(std::span<double> sum, std::span<const float> values, int sign) {
  // The sign as a double, so each value is widened and scaled in double before it is added.
  const double s = sign;
  const double missing = std::numeric_limits<double>::quiet_NaN();
  // Only the points both spans hold are touched.
  const std::size_t n = std::min(sum.size(), values.size());
  for (std::size_t k = 0; k < n; ++k) {
    const float v = values[k];
    // A value above 1e10 or NaN adds NaN, and NaN plus anything stays NaN, so the point stays
    // missing whatever is added later.
    sum[k] += v <= 1e10f ? s * double(v) : missing;  // NaN fails the test too
  }
}

std::string window_round(std::span<const double> sum, int nx, bool difference,
                         std::span<float> out) {
  const std::size_t n = std::min(sum.size(), out.size());
  for (std::size_t k = 0; k < n; ++k) {
    double s = sum[k];
    // Missing points are written as grib_missing and are never clamped.
    if (std::isnan(s)) {
      out[k] = grib_missing;
      continue;
    }
    // Only a difference is clamped; a negative sum passes through unchanged.
    if (difference && s < 0.0) {
      if (s < noise_floor) {
        char b[160];
        std::snprintf(b, sizeof b,
                      "point (%lld, %lld): the difference of running totals is %.9g, below "
                      "%g kg m-2",
                      static_cast<long long>(k % std::size_t(nx) + 1),
                      static_cast<long long>(k / std::size_t(nx) + 1), s, noise_floor);
        // The first point below the floor ends the loop; points after it are left unwritten.
        return b;
      }
      s = 0.0;
    }
    out[k] = float(s);
  }
  return "";
}
