// windows_grib.cpp: the time keys of an accumulation message, read through ecCodes.
//
// Steps are asked for in minutes (stepUnits 0), so that messages counted in hours, in minutes or
// in units of 3, 6 or 12 hours all line up. ecCodes answers a step it cannot express in the unit
// asked for with the message's own number unconverted, so the steps are asked for in seconds too
// and must agree: a message in seconds that are not whole minutes is refused rather than misread.
// The reference time is dataDate and dataTime; an interval in absolute time is the reference
// time plus the steps.
//
// A window reads its inputs twice, so that it holds one field and one sum in double however many
// messages the inputs carry: first the keys of every message selected (its values are not
// decoded), to plan; then the values of the messages planned only, each added as it comes.
#include "windows_grib.hpp"

#include <eccodes.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "toolkit.hpp"

namespace {

constexpr long largest_step = 100000000;  // minutes, about 190 years: beyond is a damaged key

// startStep and endStep of the message in the unit asked for (ecCodes' stepUnits code).
void steps(grib_handle* h, long unit, long& start, long& end, int& error) {
  error = codes_set_long(h, "stepUnits", unit);
  if (error == 0) error = codes_get_long(h, "startStep", &start);
  if (error == 0) error = codes_get_long(h, "endStep", &end);
}

}  // namespace

window_part window_part_of(grib_handle* h, const grib_place& place) {
  const message_keys m{h, place};
  const long edition = m.get_long("edition");
  if (edition == 2) {
    if (!m.has("typeOfStatisticalProcessing"))
      fail_at(place,
              "productDefinitionTemplateNumber=" + m.get_string("productDefinitionTemplateNumber") +
                  ": not an accumulation (no statistical processing); a window takes accumulations "
                  "only");
    const long t = m.get_long("typeOfStatisticalProcessing");
    if (t != 1)
      fail_at(place, "typeOfStatisticalProcessing=" + std::to_string(t) +
                         ": not an accumulation (1); a window takes accumulations only");
  } else {
    const long t = m.get_long("timeRangeIndicator");
    if (t != 4)
      fail_at(place, "timeRangeIndicator=" + std::to_string(t) +
                         ": not an accumulation (4); a window takes accumulations only");
  }

  long s_min = 0, e_min = 0, s_sec = 0, e_sec = 0;
  int e1 = 0, e2 = 0;
  steps(h, 0, s_min, e_min, e1);
  steps(h, 13, s_sec, e_sec, e2);
  if (e1 != 0 || e2 != 0)
    fail_at(place, std::string("startStep/endStep: ") + codes_get_error_message(e1 != 0 ? e1 : e2) +
                       " (read in minutes and in seconds)");
  if (std::labs(s_min) > largest_step || std::labs(e_min) > largest_step)
    fail_at(place, "startStep=" + std::to_string(s_min) + " endStep=" + std::to_string(e_min) +
                       " minutes: beyond " + std::to_string(largest_step) + " minutes");
  if (s_sec != s_min * 60 || e_sec != e_min * 60)
    fail_at(place, "startStep=" + std::to_string(s_sec) + " endStep=" + std::to_string(e_sec) +
                       " seconds: not whole minutes");
  if (e_min <= s_min)
    fail_at(place, "startStep=" + std::to_string(s_min) + " endStep=" + std::to_string(e_min) +
                       " minutes: an accumulation over no time");

  const long date = m.get_long("dataDate"), time = m.get_long("dataTime");
  const auto ref = utc_minutes(date, time);
  if (!ref)
    fail_at(place, "dataDate=" + std::to_string(date) + " dataTime=" + std::to_string(time) +
                       ": not a date and time (YYYYMMDD, HHMM)");

  window_part p;
  p.ref = *ref;
  p.start = *ref + s_min;
  p.end = *ref + e_min;
  const long id = m.has("paramId") ? m.get_long("paramId") : 0;
  if (id != 0)
    p.param = m.get_string("shortName") + " (paramId " + std::to_string(id) + ")";
  else if (edition == 2)
    p.param = "discipline " + m.get_string("discipline") + " category " +
              m.get_string("parameterCategory") + " number " + m.get_string("parameterNumber");
  else
    p.param = "centre " + m.get_string("centre") + " table " + m.get_string("table2Version") +
              " parameter " + m.get_string("indicatorOfParameter");
  p.units = m.get_string("units");
  p.where = place.file + " " + message_where(place);
  return p;
}

source_field combine_window(const grib2rec_args& a, const grib_filter& filter) {
  const window_request& w = *a.window;
  grib_filter keys_only = filter;
  keys_only.decode_values = [](const grib_place&) { return false; };
  struct origin {
    std::size_t input;   // which of a.in
    std::int64_t index;  // the message's number in it
  };
  std::vector<window_part> parts;
  std::vector<origin> from;
  for (std::size_t k = 0; k < a.in.size(); ++k)
    read_fields(a.in[k], a, keys_only, [&](source_field& f) {
      if (!f.handle)
        tool_fail("read", f.place.file,
                  "record " + std::to_string(f.place.index) + ": a record carries no time keys; " +
                      w.text + " takes GRIB messages");
      window_part p = window_part_of(f.handle.get(), f.place);
      p.grid = describe_source(f.grid);
      parts.push_back(std::move(p));
      from.push_back({k, f.place.index});
    });
  const window_plan plan = plan_window(w, parts);
  if (!plan.refusal.empty()) tool_fail(w.text, "", plan.refusal);

  // The plan's messages by input and number, sorted for lookup as the values pass goes by.
  std::vector<std::pair<std::pair<std::size_t, std::int64_t>, int>> signs;
  for (const window_term& t : plan.terms)
    signs.push_back({{from[t.part].input, from[t.part].index}, t.sign});
  std::sort(signs.begin(), signs.end());
  std::size_t input = 0;  // the input being read
  auto sign_of = [&](std::int64_t index) {
    const std::pair<std::size_t, std::int64_t> at{input, index};
    const auto it = std::lower_bound(signs.begin(), signs.end(), std::pair(at, -1));
    return it != signs.end() && it->first == at ? it->second : 0;
  };
  grib_filter planned = filter;
  planned.decode_values = [&](const grib_place& p) { return sign_of(p.index) != 0; };
  source_field out;
  std::vector<double> sum;
  std::size_t added = 0;
  for (input = 0; input < a.in.size(); ++input)
    read_fields(a.in[input], a, planned, [&](source_field& f) {
      const int sign = sign_of(f.place.index);
      if (sign == 0) return;
      if (added == 0) {
        out.grid = f.grid;
        out.place = f.place;
        sum.assign(f.values.size(), 0.0);
      }
      if (f.values.size() != sum.size() || describe_source(f.grid) != describe_source(out.grid))
        tool_fail("read", f.place.file, "changed while read: its grid is not the one planned");
      window_add(sum, f.values, sign);
      ++added;
    });
  if (added != plan.terms.size())
    tool_fail(w.text, "",
              "the inputs changed while read: " + std::to_string(added) + " of the " +
                  std::to_string(plan.terms.size()) + " messages planned were found");
  out.values.resize(sum.size());
  const std::string r = window_round(sum, out.grid.nx, plan.difference(), out.values);
  if (!r.empty()) tool_fail(w.text, "", describe_plan(w, parts, plan) + ": " + r);
  return out;
}
