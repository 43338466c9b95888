// windows.hpp: accumulation windows: which messages make up one window, and their sum.
//
// A window is a span of forecast hours of one run (--hours H1-H2) or a span of absolute time in
// UTC (--period START/END). Every accumulation message taken is a part: the interval it
// accumulates over (start and end, minutes since 1970-01-01 UTC: the run's reference time plus
// the message's start and end steps), its run's reference time, and what it holds (parameter,
// units, grid). plan_window picks the parts that make up the window exactly, by the first of
// these rules that applies:
//   1. one part's interval is the window;
//   2. the parts whose intervals lie inside the window follow one another from its start to its
//      end, with no gap and no overlap (24 hourly or 4 six-hourly amounts): their sum;
//   3. two running totals of one run start at the same time and end at the window's end and at
//      its start (0-36 and 0-12 for hours 12-36): their difference; of several such pairs, the
//      one with the latest common start (the smallest totals, the least packing noise).
// Parts that take no part in the chosen rule are ignored: a file of 48 hourly amounts gives
// hours 13 to 36 to --hours 12-36.
//
// Refused, with one line naming the interval that is missing or doubled: two parts with the
// interval one rule needs; inside parts that overlap or leave a gap, when rule 3 does not apply
// either; a running total to the window's end without its partner; no part for the window at
// all (named as the whole window missing). Before any of
// that, every part must hold one parameter, in one unit, on one grid, and with --hours come from
// one run (one reference time): the first two parts that differ are named.
//
// The combination is formed in double over the parts' 32-bit values, each added with the sign
// its term carries, and rounded once to float. A point missing (above 1e10, or NaN) in any part
// is missing (9.999e20, as grib2rec writes it) in the result. In a difference of running totals
// a result from -0.1 kg m-2 to 0 (packing noise where no rain fell) becomes 0.0; one below -0.1
// refuses the window, naming the point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One window asked for. Hours: `from` and `to` are minutes after the run's reference time;
// period: minutes since 1970-01-01 UTC. Always from < to.
struct window_request {
  enum class kind { hours, period };
  kind k = kind::hours;
  std::int64_t from = 0, to = 0;
  std::string text;  // the option as given, for messages: "--hours 12-36"
};

// "H1-H2", whole hours with 0 <= H1 < H2 <= 1000000; nullopt and `why` otherwise.
std::optional<window_request> parse_hours(std::string_view s, std::string& why);

// "START/END", each YYYY-MM-DDTHH or YYYY-MM-DDTHH:MM, UTC, an optional trailing Z; END after
// START; nullopt and `why` otherwise.
std::optional<window_request> parse_period(std::string_view s, std::string& why);

// Minutes since 1970-01-01 UTC of GRIB's dataDate (YYYYMMDD) and dataTime (HHMM); nullopt for a
// date that is not in the calendar (years 1 to 9999) or a time outside 0000 to 2359.
std::optional<std::int64_t> utc_minutes(long date, long time);

// "2024-07-01T12", or "2024-07-01T12:30" when the minutes are not zero.
std::string utc_text(std::int64_t minutes);

// One message taken for a window.
struct window_part {
  std::int64_t ref = 0;             // the run's reference time, minutes since 1970-01-01 UTC
  std::int64_t start = 0, end = 0;  // the interval accumulated over, same scale, start < end
  std::string param, units, grid;   // what it holds; equal texts mean the same
  std::string where;                // "FILE message N (byte B)", for messages
};

struct window_term {
  std::size_t part;  // index into the parts planned over
  int sign;          // +1 added, -1 subtracted
};

// The parts that make up a window, in the order they are added; or, when the window cannot be
// made, the refusal (one line, no terms).
struct window_plan {
  std::vector<window_term> terms;
  std::string refusal;
  bool difference() const;  // a term is subtracted
};

window_plan plan_window(const window_request& w, const std::vector<window_part>& parts);

// What a plan combines, for messages: "hours 0-36 (a.grb2 message 36 (byte 0)) minus hours 0-12
// (a.grb2 message 12 (byte 0))".
std::string describe_plan(const window_request& w, const std::vector<window_part>& parts,
                          const window_plan& p);

// Adds one part's values, times sign (+1 or -1), into the running sum (same length; start from
// zeros). A value above 1e10 or NaN makes its point missing for good.
void window_add(std::span<double> sum, std::span<const float> values, int sign);

// Rounds the sum once to float into out (same length): a missing point becomes 9.999e20.
// With `difference`, a point from -0.1 to 0 becomes 0.0, and a point below -0.1 stops the
// rounding: the answer is the refusal naming the point (i, j), counted from 1 along rows of nx
// points, and its value; "" when every point was written.
std::string window_round(std::span<const double> sum, int nx, bool difference,
                         std::span<float> out);
