// html.hpp: pieces of a self-contained page: escaped text, numbers as shown, pictures as data
// URIs and SVG documents made fit to sit inline beside others.
#pragma once

#include <string>
#include <string_view>

namespace seasonreport {

// Text for element content and for quoted attribute values: & < > " ' escaped, bytes that are
// not valid UTF-8 and control characters other than tab and line ends replaced by U+FFFD.
std::string esc(std::string_view s);

// A number for people: `digits` significant digits, "NA" for NaN.
std::string shown(double v, int digits = 4);

// Standard base64 (RFC 4648, padded).
std::string base64(std::string_view bytes);

// An SVG document as cairo writes it, ready to be placed inside a page: the XML declaration
// dropped, every id and every reference to one (href="#...", url(#...)) given the prefix, so
// that several documents on one page do not take each other's glyphs and clips, and the size
// made to scale with the page. False with `why` set when the text holds anything a chart does
// not (a script, an event attribute, a foreign object, a reference outside the document other
// than an embedded PNG): such a file is not placed.
bool inline_svg(std::string_view doc, std::string_view prefix, std::string& out, std::string& why);

}  // namespace seasonreport
