// tables.cpp: the CSV and JSON readers.
#include "tables.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "toolkit.hpp"

namespace seasonreport {

// Reads the whole file in 64 KiB chunks. On failure why holds the errno text, the size message or
// "read error", and out may hold a partial read.
bool read_text(const std::string& path, std::string& out, std::string& why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    why = errno_text();
    return false;
  }
  out.clear();
  char buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // The limit is tested before appending, so out never grows past max_text_bytes. The message
    // shows the limit in whole MB through the shift by 20.
    if (std::int64_t(out.size() + got) > max_text_bytes) {
      std::fclose(f);
      why = "larger than " + std::to_string(max_text_bytes >> 20) + " MB";
      return false;
    }
    out.append(buf, got);
  }
  const bool bad = std::ferror(f);
  // errno is read before fclose, which could change it.
  const std::string cause = bad ? errno_text() : "";
  std::fclose(f);
  if (bad) why = cause.empty() ? "read error" : cause;
  return !bad;
}

// Linear search over the header. A repeated name returns its first column, and an absent one
// returns -1.
int table::col(std::string_view name) const {
  for (std::size_t k = 0; k < head.size(); ++k)
    if (head[k] == name) return int(k);
  return -1;
}

namespace {

// Splits at every comma with no quoting. "a,,b" gives three fields with an empty middle one, and a
// quoted field holding a comma becomes two fields.
std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  while (true) {
    const std::size_t c = line.find(',', at);
    f.emplace_back(line.substr(at, c == std::string_view::npos ? std::string_view::npos : c - at));
    if (c == std::string_view::npos) break;
    at = c + 1;
  }
  return f;
}

}  // namespace

// The first non-empty line is the header. Blank lines and trailing CRs are skipped, and every
// later row must have the header's field count. line_no also counts blank lines, so errors name
// the line as it stands in the file.
bool parse_csv(std::string_view text, table& t, std::string& why) {
  t = table{};
  std::size_t at = 0, line_no = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // On a last line with no newline, at steps one past the end, which ends the loop.
    at = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<std::string> f = split(line);
    if (t.head.empty()) {
      t.head = std::move(f);
      continue;
    }
    if (f.size() != t.head.size()) {
      why = "line " + std::to_string(line_no) + " has " + std::to_string(f.size()) +
            " fields, the header " + std::to_string(t.head.size());
      return false;
    }
    t.rows.push_back(std::move(f));
  }
  // Text that is empty or only blank lines has no header and fails.
  if (t.head.empty()) {
    why = "no header line";
    return false;
  }
  return true;
}

bool read_csv(const std::string& path, table& t, std::string& why) {
  std::string text;
  return read_text(path, text, why) && parse_csv(text, t, why);
}

// Trims spaces only, not tabs, and the rest must be one whole number. " 1.5 " gives 1.5, while
// "1.5x" and "" give NaN. from_chars also accepts "inf" and "nan".
double number(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  double v = NAN;
  const char* e = field.data() + field.size();
  const auto r = std::from_chars(field.data(), e, v);
  if (r.ec != std::errc() || r.ptr != e) return NAN;
  return v;
}

// A missing key, or a value that is not an object, gives one shared static null value, so lookups
// chain without checks. With duplicate keys the first one wins.
const json& json::operator[](std::string_view key) const {
  static const json none;
  if (k != kind::object) return none;
  for (const auto& [name, v] : members)
    if (name == key) return v;
  return none;
}

// Numbers take to_chars' shortest round-trip form, so 30 gives "30" and 0.1 gives "0.1". Null,
// arrays and objects give "".
std::string json::text() const {
  switch (k) {
    case kind::string: return str;
    case kind::boolean: return b ? "true" : "false";
    case kind::number: {
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, num);
      return std::string(buf, r.ptr);
    }
    default: return "";
  }
}

namespace {

struct json_reader {
  std::string_view s;
  std::size_t at = 0;
  std::string why;

  // Keeps only the first message with its byte offset, since a failure returns false up through
  // every enclosing call.
  bool fail(const std::string& w) {
    if (why.empty()) why = w + " at byte " + std::to_string(at);
    return false;
  }
  void space() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
      ++at;
  }
  bool literal(std::string_view w) {
    if (s.substr(at, w.size()) != w) return fail("unknown word");
    at += w.size();
    return true;
  }
  // Encodes a code point as 1 to 4 UTF-8 bytes; U+00E9, for instance, becomes C3 A9.
  static void utf8(std::string& o, std::uint32_t c) {
    if (c < 0x80) {
      o += char(c);
    } else if (c < 0x800) {
      o += char(0xc0 | c >> 6);
      o += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      o += char(0xe0 | c >> 12);
      o += char(0x80 | (c >> 6 & 0x3f));
      o += char(0x80 | (c & 0x3f));
    } else {
      o += char(0xf0 | c >> 18);
      o += char(0x80 | (c >> 12 & 0x3f));
      o += char(0x80 | (c >> 6 & 0x3f));
      o += char(0x80 | (c & 0x3f));
    }
  }
  bool hex4(std::uint32_t& c) {
    if (at + 4 > s.size()) return fail("short \\u escape");
    c = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s[at++];
      c <<= 4;
      if (h >= '0' && h <= '9') c |= std::uint32_t(h - '0');
      else if (h >= 'a' && h <= 'f') c |= std::uint32_t(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') c |= std::uint32_t(h - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return true;
  }
  bool string(std::string& o) {
    ++at;  // the opening quote
    while (at < s.size()) {
      const char c = s[at++];
      if (c == '"') return true;
      if (std::uint8_t(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        o += c;
        continue;
      }
      if (at >= s.size()) break;
      const char e = s[at++];
      switch (e) {
        case '"': o += '"'; break;
        case '\\': o += '\\'; break;
        case '/': o += '/'; break;
        case 'b': o += '\b'; break;
        case 'f': o += '\f'; break;
        case 'n': o += '\n'; break;
        case 'r': o += '\r'; break;
        case 't': o += '\t'; break;
        case 'u': {
          std::uint32_t c1 = 0;
          if (!hex4(c1)) return false;
          if (c1 >= 0xd800 && c1 < 0xdc00 && s.substr(at, 2) == "\\u") {
            at += 2;
            std::uint32_t c2 = 0;
            if (!hex4(c2)) return false;
            if (c2 >= 0xdc00 && c2 < 0xe000) c1 = 0x10000 + ((c1 - 0xd800) << 10) + (c2 - 0xdc00);
            else c1 = 0xfffd;
          } else if (c1 >= 0xd800 && c1 < 0xe000) {
            c1 = 0xfffd;  // a lone surrogate
          }
          utf8(o, c1);
          break;
        }
        default: return fail("bad escape");
      }
    }
    return fail("string not closed");
  }
  bool value(json& v, int depth) {
    // Bounds recursion, since each nested object or array calls value one level deeper.
    if (depth > 64) return fail("nested deeper than 64 levels");
    space();
    if (at >= s.size()) return fail("value expected");
    const char c = s[at];
    if (c == '{') {
      v.k = json::kind::object;
      ++at;
      space();
      // Handles an empty object directly. A trailing comma loops back, finds no quote and fails
      // with "member name expected".
      if (at < s.size() && s[at] == '}') return ++at, true;
      while (true) {
        space();
        if (at >= s.size() || s[at] != '"') return fail("member name expected");
        std::string name;
        if (!string(name)) return false;
        space();
        if (at >= s.size() || s[at] != ':') return fail("':' expected");
        ++at;
        json m;
        if (!value(m, depth + 1)) return false;
        v.members.emplace_back(std::move(name), std::move(m));
        space();
        if (at < s.size() && s[at] == ',') { ++at; continue; }
        if (at < s.size() && s[at] == '}') return ++at, true;
        return fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      v.k = json::kind::array;
      ++at;
      space();
      if (at < s.size() && s[at] == ']') return ++at, true;
      while (true) {
        json m;
        if (!value(m, depth + 1)) return false;
        v.items.push_back(std::move(m));
        space();
        if (at < s.size() && s[at] == ',') { ++at; continue; }
        if (at < s.size() && s[at] == ']') return ++at, true;
        return fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      v.k = json::kind::string;
      return string(v.str);
    }
    // The kind is set before the word is checked; a wrong word fails with "unknown word".
    if (c == 't') return v.k = json::kind::boolean, v.b = true, literal("true");
    if (c == 'f') return v.k = json::kind::boolean, v.b = false, literal("false");
    if (c == 'n') return v.k = json::kind::null, literal("null");
    std::size_t e = at;
    while (e < s.size() && std::strchr("+-0123456789.eE", s[e]) && s[e] != '\0') ++e;
    const auto r = std::from_chars(s.data() + at, s.data() + e, v.num);
    if (r.ec != std::errc() || r.ptr == s.data() + at) return fail("value expected");
    v.k = json::kind::number;
    at = std::size_t(r.ptr - s.data());
    return true;
  }
};

}  // namespace

bool parse_json(std::string_view text, json& out, std::string& why) {
  json_reader r{text, 0, {}};
  out = json{};
  if (!r.value(out, 0)) {
    why = r.why;
    return false;
  }
  // Trailing whitespace is allowed, but anything else after the first value fails.
  r.space();
  if (r.at != text.size()) {
    why = "text after the value at byte " + std::to_string(r.at);
    return false;
  }
  return true;
}

}  // namespace seasonreport
