// gridview.cpp: the command line, the figures of a record, the summary and the colour steps.
#include "gridview.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "recfile.hpp"
#include "toolkit.hpp"

const char* const view_usage =
    "gridview summary FILE | gridview png FILE [--record N] [-o OUT.png] "
    "[--scale precip|prob|auto] [--zoom K] [--gshhg DIR]";

const char* const view_help =
    "usage: gridview summary FILE\n"
    "       gridview png FILE [--record N] [-o OUT.png] [--scale precip|prob|auto] [--zoom K]\n"
    "                [--gshhg DIR]\n"
    "FILE is a Record file of the Verification (502 x 543), Observation (1121 x 881) or listing\n"
    "(903 x 675) grid, told apart by the record length.\n"
    "summary  per record: values, minimum, maximum and mean of the usable values, zeros and\n"
    "         missing values (above 1e10 or NaN; the NaN among them also on their own)\n"
    "png      record N (default 1) as a map, one pixel per grid point (K x K with --zoom K,\n"
    "         1 to 8), with coastlines, lakes and borders from GSHHG (DIR, default\n"
    "         /usr/share/gmt-gshhg, Debian package gmt-gshhg-low); OUT.png defaults to\n"
    "         NAME-N.png here, NAME being FILE's name without its directory and .dat. The\n"
    "         scale is probabilities in percent for a file of 240 records, precipitation in\n"
    "         mm otherwise, unless --scale says.\n";

namespace {

// The eight thresholds of a Probability file in mm, in record order within a day; record_label
// picks one with (k - 1) % 8, so record 19 gets thresholds[2] = 6.35.
constexpr float thresholds[8] = {0.254f, 2.54f, 6.35f, 12.7f, 19.05f, 25.4f, 38.1f, 50.8f};

[[noreturn]] void usage_fail(const std::string& what) { tool_usage_fail(what, view_usage); }

// Parses all of s as a base-10 integer in [lo, hi]. An empty string, a leading '+' or space,
// trailing text, a value too large for int64 and a value outside the range all stop the tool
// through usage_fail, which does not return.
std::int64_t whole_number(std::string_view s, const char* what, std::int64_t lo,
                          std::int64_t hi) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is not a digit, so comparing end with the
  // string's end is what rejects "12abc".
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi)
    usage_fail(std::string(what) + " '" + std::string(s) + "': a whole number from " +
               std::to_string(lo) + " to " + std::to_string(hi) + " is needed");
  return v;
}

}  // namespace

view_args parse_view_args(int argc, char** argv) {
  // --help is looked for in every argument before anything else is checked, so "gridview foo
  // --help" still prints the help and exits with tool_finish's status.
  for (int k = 1; k < argc; ++k)
    if (std::string_view(argv[k]) == "--help" || std::string_view(argv[k]) == "-h") {
      std::fputs(view_help, stdout);
      std::exit(tool_finish());
    }
  view_args a;
  if (argc < 2) usage_fail("a verb is needed: summary or png");
  const std::string_view verb = argv[1];
  if (verb == "summary")
    a.verb = view_verb::summary;
  else if (verb == "png")
    a.verb = view_verb::png;
  else
    usage_fail("unknown verb '" + std::string(verb) + "'");
  bool have_file = false;
  for (int k = 2; k < argc; ++k) {
    const std::string_view arg = argv[k];
    const bool takes_value = arg == "--record" || arg == "-o" || arg == "--scale" ||
                             arg == "--zoom" || arg == "--gshhg";
    // This check comes before the missing-value check, so "summary --record" is reported as a
    // png-only option, not as one that needs a value.
    if (takes_value && a.verb != view_verb::png)
      usage_fail("option " + std::string(arg) + " belongs to png");
    if (takes_value && k + 1 >= argc) usage_fail("option " + std::string(arg) + " needs a value");
    if (arg == "--record") {
      // The record is held in int64, but it is bounded to the int range here.
      a.record = whole_number(argv[++k], "record", 1, std::numeric_limits<int>::max());
    } else if (arg == "-o") {
      a.out = argv[++k];
      if (a.out.empty()) usage_fail("-o needs a file name");
    } else if (arg == "--scale") {
      const std::string_view s = argv[++k];
      if (s == "precip")
        a.scale = scale_choice::precip;
      else if (s == "prob")
        a.scale = scale_choice::prob;
      else if (s == "auto")
        a.scale = scale_choice::automatic;
      else
        usage_fail("scale '" + std::string(s) + "': precip, prob or auto");
    } else if (arg == "--zoom") {
      a.zoom = int(whole_number(argv[++k], "zoom", 1, 8));
    } else if (arg == "--gshhg") {
      a.gshhg_dir = argv[++k];
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_fail("unknown option '" + std::string(arg) + "'");
    } else if (have_file) {
      usage_fail("one FILE only ('" + std::string(arg) + "' follows '" + a.file + "')");
    } else {
      a.file = std::string(arg);
      have_file = true;
    }
  }
  if (!have_file) usage_fail("FILE is needed");
  return a;
}

record_stats stats_of(const float* v, std::int64_t n) {
  record_stats s;
  s.values = n;
  // lo and hi start at the infinities, so a usable -infinity (below -1e10) still becomes the
  // minimum; the sum is kept in double.
  double sum = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::int64_t k = 0; k < n; ++k) {
    const float x = v[k];
    // is_missing is tested first because NaN fails every comparison below; x != x is true only for
    // NaN, so nans counts the NaN within missing.
    if (is_missing(x)) {
      ++s.missing;
      s.nans += x != x;
      continue;
    }
    ++s.usable;
    s.zeros += x == 0;
    sum += double(x);
    lo = std::min(lo, double(x));
    hi = std::max(hi, double(x));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With no usable value, min, max and mean are NaN, which number() prints as "-". Example: {1,
  // NaN, 2e10, 0} gives missing 2, nans 1, usable 2, zeros 1 and mean 0.5.
  s.min = s.usable ? lo : nan;
  s.max = s.usable ? hi : nan;
  s.mean = s.usable ? sum / double(s.usable) : nan;
  return s;
}

std::string record_label(std::int64_t records, std::int64_t k) {
  // Day is (k - 1) / 8 + 1 and the threshold is (k - 1) % 8: record 19 gives day 3 and
  // thresholds[2], printed by %g as "day 3, >= 6.35 mm".
  if (records == 240 && k >= 1 && k <= 240) {
    char b[48];
    std::snprintf(b, sizeof b, "day %d, >= %g mm", int((k - 1) / 8 + 1),
                  double(thresholds[(k - 1) % 8]));
    return b;
  }
  if (records == 30 && k >= 1 && k <= 30) return "day " + std::to_string(k);
  return "";
}

namespace {

std::string number(double v) {
  if (std::isnan(v)) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

}  // namespace

void print_summary(const std::string& file, std::FILE* out) {
  record_file f;
  open_record_file(f, file);
  const suite_grid& g = *f.grid;
  std::fprintf(out, "%s: %lld record%s of %lld values, %s\n", file.c_str(),
               (long long)f.scan.records, f.scan.records == 1 ? "" : "s",
               (long long)f.scan.values, g.description);
  // The label column only for files whose records have labels.
  const int label_width = record_label(f.scan.records, 1).empty() ? 0 : 19;
  std::fprintf(out, "%6s  %-*s%8s %12s %12s %12s %8s %8s %8s\n", "record", label_width,
               label_width ? "label" : "", "values", "min", "max", "mean", "zeros", "missing",
               "nan");
  // One buffer of a record's values, reused for every record.
  std::vector<float> v(std::size_t(f.scan.values));
  for (std::int64_t k = 1; k <= f.scan.records; ++k) {
    read_record_at(f, k, v.data());
    const record_stats s = stats_of(v.data(), f.scan.values);
    std::fprintf(out, "%6lld  %-*s%8lld %12s %12s %12s %8lld %8lld %8lld\n", (long long)k,
                 label_width, record_label(f.scan.records, k).c_str(), (long long)s.values,
                 number(s.min).c_str(), number(s.max).c_str(), number(s.mean).c_str(),
                 (long long)s.zeros, (long long)s.missing, (long long)s.nans);
  }
}

draw::colour colour_scale::colour_of(float v) const {
  // The order matters. Missing is tested first, and +infinity is missing too. !(v > 0) then
  // catches zero and negative values, -infinity included. Past the third test v >= bounds[0], so
  // the downward scan stops by index 0 at the latest. Example, precip with v = 20: the scan falls
  // from 152.4 to 19.05 at index 5, giving {70, 70, 190}.
  if (is_missing(v)) return missing;
  if (!(v > 0)) return dry;
  if (v < bounds[0]) return below;
  std::size_t k = bounds.size() - 1;
  while (v < bounds[k]) --k;
  return colours[k];
}

// Precipitation on the steps of the field's daily maps, in mm: the suite's eight thresholds
// (0.01 to 2 inches) and 0.05, 3, 4 and 6 inches between and above them; a trace below 0.254
// in a pale tint so that it is not taken for a dry point.
const colour_scale& precip_scale() {
  // Built once on first call and returned by reference. The fields follow the struct's order: dry
  // is white, below is the pale tint, missing is grey, and the top label is empty because the last
  // step is open. There are twelve bounds and twelve colours.
  static const colour_scale s{
      "precip",
      "mm",
      {0.254f, 1.27f, 2.54f, 6.35f, 12.7f, 19.05f, 25.4f, 38.1f, 50.8f, 76.2f, 101.6f, 152.4f},
      {{180, 230, 160}, {120, 200, 110}, {40, 150, 60}, {110, 180, 235}, {40, 110, 215},
       {70, 70, 190}, {250, 230, 60}, {250, 160, 30}, {225, 45, 30}, {165, 25, 25},
       {225, 70, 205}, {195, 155, 235}},
      draw::white,
      {232, 242, 228},
      {150, 150, 150},
      ""};
  return s;
}

// Probabilities in percent on 10 % steps; 0 % is white like a dry point.
const colour_scale& prob_scale() {
  // The top label "100" closes the last step at 100 %. below covers 0 < v < 10.
  static const colour_scale s{
      "prob",
      "%",
      {10, 20, 30, 40, 50, 60, 70, 80, 90},
      {{170, 215, 240}, {110, 180, 230}, {120, 210, 120}, {60, 170, 60}, {250, 235, 80},
       {250, 170, 40}, {235, 95, 40}, {205, 30, 50}, {200, 75, 200}},
      draw::white,
      {222, 236, 246},
      {150, 150, 150},
      "100"};
  return s;
}

const colour_scale& scale_for(scale_choice c, std::int64_t records) {
  if (c == scale_choice::precip) return precip_scale();
  if (c == scale_choice::prob) return prob_scale();
  // In automatic mode only the record count decides: 240 records means probabilities, whatever the
  // grid.
  return records == 240 ? prob_scale() : precip_scale();
}

std::string default_png_name(const std::string& file, std::int64_t record) {
  // base is the text after the last '/', or the whole name when there is none.
  std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  // The size > 4 test leaves a bare ".dat" as it is, so it becomes ".dat-1.png".
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dat") == 0)
    base.resize(base.size() - 4);
  // A name ending in '/' leaves base empty, so it becomes "record". Example: "/data/cn.dat" with
  // record 3 gives "cn-3.png".
  if (base.empty()) base = "record";
  return base + "-" + std::to_string(record) + ".png";
}
