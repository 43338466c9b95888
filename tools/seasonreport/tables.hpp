// tables.hpp: the season's text files as the report reads them: the scoring tools' CSV tables
// and the workflow's season.json.
//
// Both readers take a file of at most 64 MB (a season's tables are well under 1 MB), never
// crash or recurse without bound on a damaged file, and say what is wrong in `why`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace seasonreport {

inline constexpr std::int64_t max_text_bytes = 64 << 20;

// Reads a whole text file of at most max_text_bytes; false with `why` set (the system's words,
// or "larger than ...") otherwise.
bool read_text(const std::string& path, std::string& out, std::string& why);

// A CSV table as the scoring tools write it: a header line, then rows of as many
// comma-separated fields (no quoting; a line of another field count is a damaged table).
struct table {
  std::vector<std::string> head;
  std::vector<std::vector<std::string>> rows;
  // The column of that name, -1 when absent.
  int col(std::string_view name) const;
};
bool parse_csv(std::string_view text, table& t, std::string& why);
bool read_csv(const std::string& path, table& t, std::string& why);

// A field as a number: the shortest-form numbers the tools write, NaN for "NA", an empty field
// or anything that is not a number.
double number(std::string_view field);

// A JSON value (RFC 8259), objects keeping their members in order.
struct json {
  enum class kind { null, boolean, number, string, array, object } k = kind::null;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<json> items;                          // array
  std::vector<std::pair<std::string, json>> members;  // object
  // The member of an object, or a null value when absent (or not an object).
  const json& operator[](std::string_view key) const;
  bool is(kind w) const { return k == w; }
  // The value as text: a string as it is, a number in shortest form, true/false, "" otherwise.
  std::string text() const;
};
// Nesting deeper than 64 levels is refused.
bool parse_json(std::string_view text, json& out, std::string& why);

}  // namespace seasonreport
