// html.cpp: escaping, numbers, base64 and inline SVG.
#include "html.hpp"

#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdio>

namespace seasonreport {

namespace {

// Length of the valid UTF-8 sequence at s[at], 0 when it is not one.
std::size_t utf8_len(std::string_view s, std::size_t at) {
  // Reads byte k of the sequence as unsigned, so lead and continuation bytes compare as
  // 0x80..0xff.
  const auto b = [&](std::size_t k) { return std::uint8_t(s[at + k]); };
  const std::uint8_t c = b(0);
  std::size_t n;
  std::uint32_t v;
  if (c < 0x80) return 1;
  // Lead bytes 0xc0 and 0xc1 are refused because they could only start overlong two-byte forms;
  // bytes 0xf5 and above would lie past U+10FFFF.
  if (c >= 0xc2 && c <= 0xdf) n = 2, v = c & 0x1f;
  else if (c >= 0xe0 && c <= 0xef) n = 3, v = c & 0x0f;
  else if (c >= 0xf0 && c <= 0xf4) n = 4, v = c & 0x07;
  else return 0;
  // A sequence cut off by the end of the text is not valid.
  if (at + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    v = v << 6 | (b(k) & 0x3f);
  }
  // Overlong three- and four-byte forms, UTF-16 surrogates and values past U+10FFFF are refused;
  // for example, 0xe0 0x80 0x80 decodes to 0, which is below 0x800.
  if ((n == 3 && (v < 0x800 || (v >= 0xd800 && v < 0xe000))) || (n == 4 && (v < 0x10000 || v > 0x10ffff)))
    return 0;
  return n;
}

}  // namespace

// Walks the text one code point at a time: an invalid byte becomes U+FFFD and the walk moves on
// one byte, a valid multi-byte sequence is copied whole, and only single bytes are escaped or
// checked for control characters.
std::string esc(std::string_view s) {
  std::string o;
  // Reserves an eighth more than the input to make room for the entities.
  o.reserve(s.size() + s.size() / 8);
  for (std::size_t at = 0; at < s.size();) {
    const char c = s[at];
    const std::size_t n = utf8_len(s, at);
    if (n == 0) {
      o += "\uFFFD";
      ++at;
      continue;
    }
    if (n > 1) {
      o.append(s.substr(at, n));
      at += n;
      continue;
    }
    ++at;
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      default:
        if ((std::uint8_t(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
          o += "\uFFFD";
        else
          o += c;
    }
  }
  return o;
}

std::string shown(double v, int digits) {
  if (std::isnan(v)) return "NA";
  char buf[40];
  // %.*g drops trailing zeros and may switch to exponent form: shown(0.123456) is "0.1235", and
  // shown(123456.0) is "1.235e+05".
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

std::string base64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string o;
  // Every started group of three bytes yields four characters.
  o.reserve((in.size() + 2) / 3 * 4);
  std::size_t k = 0;
  // Each full group of three bytes is split into four 6-bit indices into abc.
  for (; k + 3 <= in.size(); k += 3) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(in[k])) << 16 |
                            std::uint32_t(std::uint8_t(in[k + 1])) << 8 | std::uint8_t(in[k + 2]);
    o += abc[v >> 18];
    o += abc[v >> 12 & 63];
    o += abc[v >> 6 & 63];
    o += abc[v & 63];
  }
  // One byte left over gives two characters and "=="; two bytes left over give three characters
  // and "=". Example: "M" encodes as "TQ==".
  if (k < in.size()) {
    std::uint32_t v = std::uint32_t(std::uint8_t(in[k])) << 16;
    if (k + 1 < in.size()) v |= std::uint32_t(std::uint8_t(in[k + 1])) << 8;
    o += abc[v >> 18];
    o += abc[v >> 12 & 63];
    o += k + 1 < in.size() ? abc[v >> 6 & 63] : '=';
    o += '=';
  }
  return o;
}

namespace {

// Searches s for w without regard to case; w must be lower case, because only the text's bytes are
// lowered.
bool has_ci(std::string_view s, std::string_view w) {
  for (std::size_t at = 0; at + w.size() <= s.size(); ++at) {
    std::size_t k = 0;
    while (k < w.size() && std::tolower(std::uint8_t(s[at + k])) == w[k]) ++k;
    if (k == w.size()) return true;
  }
  return false;
}

// An attribute whose name starts with "on" (an event handler): " on...=" anywhere in a tag.
bool has_event_attribute(std::string_view s) {
  for (std::size_t at = 0; at + 3 < s.size(); ++at) {
    const char c = s[at];
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/')) continue;
    if (std::tolower(std::uint8_t(s[at + 1])) != 'o' || std::tolower(std::uint8_t(s[at + 2])) != 'n')
      continue;
    std::size_t e = at + 3;
    while (e < s.size() && (std::isalnum(std::uint8_t(s[e])) || s[e] == '-' || s[e] == '_')) ++e;
    while (e < s.size() && (s[e] == ' ' || s[e] == '\t')) ++e;
    // At least one name character must follow "on": " onclick =" counts, but a bare " on=" does
    // not.
    if (e < s.size() && s[e] == '=' && e > at + 3) return true;
  }
  return false;
}

// Every reference of the document stays inside it: each href is "#..." or an embedded PNG,
// each url( is url(#...), and nothing is loaded through src.
bool self_contained(std::string_view s) {
  // Scans every position without regard to case. An href that is not followed by '=' (after
  // blanks) is plain text and is passed over, while any src= fails at once.
  for (std::size_t at = 0; at + 4 <= s.size(); ++at) {
    const auto is = [&](std::string_view w) { return has_ci(s.substr(at, w.size()), w); };
    if (is("href")) {
      std::size_t e = at + 4;
      while (e < s.size() && (s[e] == ' ' || s[e] == '\t' || s[e] == '\n' || s[e] == '\r')) ++e;
      if (e >= s.size() || s[e] != '=') continue;
      const std::string_view v = s.substr(e + 1);
      // The value must be double-quoted and start with '#' or an embedded PNG data URI;
      // single-quoted values fail.
      if (!(v.substr(0, 2) == "\"#" || v.substr(0, 23) == "\"data:image/png;base64,")) return false;
    } else if (is("url(")) {
      if (s.substr(at + 4, 1) != "#") return false;
    } else if (is("src=") || is("src =")) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool inline_svg(std::string_view doc, std::string_view prefix, std::string& out, std::string& why) {
  // Everything before the first "<svg", such as the XML declaration, is dropped.
  const std::size_t start = doc.find("<svg");
  if (start == std::string_view::npos) {
    why = "no <svg> element";
    return false;
  }
  std::string_view body = doc.substr(start);
  while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.remove_suffix(1);
  // The words are lower case because has_ci lowers only the text.
  for (const char* bad : {"<script", "<foreignobject", "javascript:", "<iframe", "<!entity", "<!doctype",
                          "<style", "<a ", "<animate", "<set "})
    if (has_ci(body, bad)) {
      why = std::string("holds ") + bad;
      return false;
    }
  if (has_event_attribute(body)) {
    why = "holds an event attribute";
    return false;
  }
  if (!self_contained(body)) {
    why = "refers to something outside it";
    return false;
  }
  out.clear();
  out.reserve(body.size() + body.size() / 16);
  std::size_t at = 0;
  while (at < body.size()) {
    // Jumps to the next byte that could start "id=", "href=" or "(#"; the text in between is
    // copied unchanged.
    const std::size_t next = body.find_first_of("ih(", at);
    if (next == std::string_view::npos) {
      out.append(body.substr(at));
      break;
    }
    out.append(body.substr(at, next - at));
    at = next;
    const std::string_view rest = body.substr(at);
    // Only attributes count: "id=" after a blank (or "xlink:"), not inside a path's data.
    const bool after_blank = at > 0 && (body[at - 1] == ' ' || body[at - 1] == '\n' ||
                                        body[at - 1] == '\t' || body[at - 1] == ':');
    // With the prefix "c1-": id="g0" becomes id="c1-g0", xlink:href="#g0" becomes
    // xlink:href="#c1-g0", and url(#clip1) becomes url(#c1-clip1).
    if (after_blank && rest.substr(0, 4) == "id=\"") {
      out += "id=\"";
      out += prefix;
      at += 4;
    } else if (after_blank && rest.substr(0, 6) == "href=\"") {
      if (rest.substr(6, 1) == "#") {
        out += "href=\"#";
        out += prefix;
        at += 7;
      } else {
        out += "href=\"";  // an embedded PNG
        at += 6;
      }
    } else if (rest.substr(0, 2) == "(#" && at >= 3 && body.substr(at - 3, 3) == "url") {
      out += "(#";
      out += prefix;
      at += 2;
    } else {
      // Any other i, h or ( is copied, and the scan moves on by one byte.
      out += body[at];
      ++at;
    }
  }
  // The root's size in pixels becomes the largest it may take; the page lets it shrink.
  {
    // body begins at "<svg", so the first '>' closes the root tag.
    const std::size_t tag_end = out.find('>');
    const std::string tag = out.substr(0, tag_end);
    std::string repl = tag;
    const std::size_t w = repl.find(" width=\"");
    if (w != std::string::npos) {
      const std::size_t e = repl.find('"', w + 8);
      const std::string width = repl.substr(w + 8, e - (w + 8));
      // Example: width="400pt" height="300pt" becomes
      // style="max-width:100%;height:auto;width:400pt", and the height is removed; the height is
      // removed only when a width was found.
      repl.replace(w, e + 1 - w, " style=\"max-width:100%;height:auto;width:" + width + "\"");
      const std::size_t h = repl.find(" height=\"");
      if (h != std::string::npos) repl.erase(h, repl.find('"', h + 9) + 1 - h);
    }
    // role="img" is appended to the root tag in every case.
    repl += " role=\"img\"";
    out.replace(0, tag.size(), repl);
  }
  return true;
}

}  // namespace seasonreport
