// report.hpp: the season's page and the comparison of systems, as the tool writes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tables.hpp"

namespace seasonreport {

// One season's output directory as one self-contained HTML page, named `name` in its title
// and heading (the directory when empty).
std::string season_page(const std::string& dir, const std::string& name = "");

struct compare_options {
  std::vector<std::string> dirs;  // the reference first
  int replicates = 1000;
  std::uint64_t seed = 1;
  std::string csv_name = "compare.csv";  // the table's file, as the page names it
};

// The first difference that makes two seasons incomparable (their dates, or their Observation
// files ST4.dat), empty when there is none.
std::string incomparable(const std::string& a, const std::string& b);

// The comparison as a page and as compare.csv's text. The seasons must be comparable.
struct comparison {
  std::string html, csv;
};
comparison compare_seasons(const compare_options& o);

// --- pieces the two pages share (page.cpp) ---

// The page's beginning up to <body>, with its style and a policy that lets nothing load from
// outside and no script run but the page's own (marked with `nonce`).
std::string page_head(const std::string& title, const std::string& nonce);
// The page's small script (sorting tables, switching days and thresholds) and its end.
std::string page_tail(const std::string& nonce);
// A nonce that is a function of the page's own content (a 128-bit hash of it, not a
// cryptographic one): the same outputs give the same bytes, and text placed in the page would
// have to foresee the hash of the page holding it (outside text is escaped in any case).
std::string content_nonce(std::string_view content);

// A table cell holding a CSV field: the exact text in data-v (for sorting and reading back),
// the number shown with 4 significant digits.
std::string num_cell(const std::string& col, const std::string& field);

// A chart on a vector canvas inlined as SVG (ids prefixed with `id`).
std::string figure_svg(const std::string& svg_doc, const std::string& id, const std::string& caption);

}  // namespace seasonreport
