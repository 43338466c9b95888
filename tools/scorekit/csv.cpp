// csv.cpp: numbers, lines and interval columns of the scoring tools' tables.
#include "csv.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace scorekit {

// With no precision argument std::to_chars writes the shortest text that reads back as the same
// double, so 0.1 gives "0.1" rather than seventeen digits.
std::string number(double v) {
  if (std::isnan(v)) return "NA";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Taking the float overload keeps the text short: 0.254f widened to a double would need many more
// digits, while as a float its shortest text is "0.254".
std::string threshold_text(float threshold) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, threshold);
  return std::string(buf, r.ptr);
}

std::string threshold_label(float threshold) {
  char buf[48];
  // %g keeps at most six significant digits, so 2.54f, whose double value is 2.5399999618530273,
  // shows as "2.54".
  std::snprintf(buf, sizeof buf, "\u2265 %g mm", double(threshold));
  return buf;
}

std::string day_text(int day) { return day == 0 ? "all" : std::to_string(day); }

std::string csv_line(std::initializer_list<std::string> fields) {
  std::string s;
  bool first = true;
  for (const std::string& f : fields) {
    if (!first) s += ',';
    s += f;
    first = false;
  }
  s += '\n';
  return s;
}

std::string interval_header(const char* score) {
  const std::string s = score;
  return "," + s + "_low," + s + "_high," + s + "_na";
}

std::string interval_fields(const interval* ci) {
  std::string s;
  if (!ci) return s.append(",,,");
  for (const std::string& f : {number(ci->low), number(ci->high), std::to_string(ci->na)})
    s.append(",").append(f);
  return s;
}

}  // namespace scorekit
