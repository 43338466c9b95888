// gridpoints.cpp: where grid points lie, from a shell. `gridpoints MODE GRID` converts points of
// one grid between grid and earth coordinates through the dispatcher:
//   to-earth   reads lines "gx gy", prints "elon elat"
//   to-grid    reads lines "elon elat", prints "gx gy"
//   enumerate  reads nothing, prints "gx gy elon elat" for every grid point in storage order
// GRID is `verification`, `observation`, or words 1 to 13 of a description block, comma-
// separated (every other word 0). Values print as their 32-bit result with 9 significant digits;
// a point that is not converted prints -9999 in both columns. Input is converted in blocks of
// lines, one dispatcher call per block. A bad argument or input line ends the run with one line
// on standard error and status 2, after the points of the lines before it have been printed.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gdswiz.hpp"
#include "toolkit.hpp"

namespace {

constexpr float fill = -9999.0f;
constexpr int block = 4096;         // points per dispatcher call
constexpr std::size_t longest = 4096;  // characters of one input line, end of line excluded

[[noreturn]] void fail(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "gridpoints: %s\n", what.c_str());
  std::exit(2);
}

constexpr const char* usage_line =
    "gridpoints to-earth|to-grid|enumerate verification|observation|W1,W2,...,W13";

[[noreturn]] void usage(const std::string& what) { fail(what + "; usage: " + usage_line); }

// A quoted copy of text for a message: at most 40 characters, anything unprintable as '?'.
std::string quoted(std::string_view text) {
  std::string q = "\"";
  for (std::size_t k = 0; k < text.size() && k < 40; ++k)
    q += (text[k] >= ' ' && text[k] < 127) ? text[k] : '?';
  return q + (text.size() > 40 ? "...\"" : "\"");
}

griddesc parse_grid(std::string_view arg) {
  if (arg == "verification") return verification_grid();
  if (arg == "observation") return observation_grid();
  griddesc g;
  int k = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = std::min(arg.find(',', at), arg.size());
    const std::string_view word = arg.substr(at, end - at);
    if (++k > 13) usage("grid " + quoted(arg) + " has more than 13 words");
    std::int32_t v = 0;
    const auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (word.empty() || ec != std::errc() || p != word.data() + word.size())
      usage("grid word " + std::to_string(k) + " " + quoted(word) +
            " is not a 32-bit integer (GRID is verification, observation or 13 integers)");
    g.set(k, v);
    if (end == arg.size()) break;
    at = end + 1;
  }
  if (k != 13) usage("grid " + quoted(arg) + " has " + std::to_string(k) + " words, not 13");
  return g;
}

// Output, gathered in a buffer and written in large pieces.
struct output {
  std::vector<char> buf = std::vector<char>(1 << 16);
  std::size_t used = 0;
  void flush() {
    if (used && std::fwrite(buf.data(), 1, used, stdout) != used)
      fail(std::string("writing standard output: ") + std::strerror(errno));
    used = 0;
  }
  void line(std::initializer_list<float> values) {
    if (buf.size() - used < 128) flush();
    char* p = buf.data() + used;
    const char* sep = "";
    for (float v : values) {
      p += std::snprintf(p, 32, "%s%.9g", sep, double(v));
      sep = " ";
    }
    *p++ = '\n';
    used = std::size_t(p - buf.data());
  }
};

// Input lines, read in large pieces. A line longer than `longest` is refused, so memory stays
// bounded whatever arrives.
struct input {
  enum result { line, end_of_input, too_long };
  std::vector<char> buf = std::vector<char>(1 << 16);
  std::size_t begin = 0, end = 0;
  bool eof = false;
  long long number = 0;  // of the last line returned or refused
  result next(std::string_view& text) {
    while (true) {
      const char* nl = static_cast<const char*>(
          std::memchr(buf.data() + begin, '\n', end - begin));
      if (nl || (eof && begin < end)) {
        const std::size_t stop = nl ? std::size_t(nl - buf.data()) : end;
        text = std::string_view(buf.data() + begin, stop - begin);
        begin = nl ? stop + 1 : stop;
        ++number;
        return text.size() > longest ? too_long : line;
      }
      if (eof) return end_of_input;
      if (end - begin > longest + 1) {
        ++number;
        return too_long;
      }
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      const std::size_t got = std::fread(buf.data() + end, 1, buf.size() - end, stdin);
      end += got;
      if (got == 0) {
        if (std::ferror(stdin))
          fail(std::string("reading standard input: ") + std::strerror(errno));
        eof = true;
      }
    }
  }
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One number of a line at text[at...]: an optional sign, then what from_chars reads as a float
// (decimal or exponent notation, inf, nan). Empty when none is there.
bool number(std::string_view text, std::size_t& at, float& v, bool& range) {
  while (at < text.size() && blank(text[at])) ++at;
  std::size_t start = at;
  if (at < text.size() && text[at] == '+') ++start;  // from_chars reads only a minus sign
  if (start < text.size() && text[start] == '-' && start != at) return false;
  const auto [p, ec] = std::from_chars(text.data() + start, text.data() + text.size(), v);
  if (p == text.data() + start) return false;
  range = ec == std::errc::result_out_of_range;
  if (range) {  // a number too small for a float rounds to 0 or a subnormal; only overflow is out
    const std::string digits(text.data() + start, p);
    const float u = std::strtof(digits.c_str(), nullptr);
    if (std::isfinite(u)) v = u, range = false;
  }
  at = std::size_t(p - text.data());
  return at == text.size() || blank(text[at]);
}

// A line of two numbers; otherwise false, with what is wrong in `why`.
bool parse_pair(std::string_view text, float& a, float& b, const char* names, std::string& why) {
  std::size_t at = 0;
  bool range_a = false, range_b = false;
  if (!number(text, at, a, range_a) || !number(text, at, b, range_b)) {
    why = std::string("expected two numbers \"") + names + "\", got " + quoted(text);
    return false;
  }
  while (at < text.size() && blank(text[at])) ++at;
  if (at != text.size()) {
    why = std::string("text after the two numbers \"") + names + "\": " + quoted(text.substr(at));
    return false;
  }
  if (range_a || range_b) {
    why = "number out of the range of a 32-bit real: " + quoted(text);
    return false;
  }
  return true;
}

// to-earth (mode 1) or to-grid (mode -1): blocks of input lines through the dispatcher.
void convert(const griddesc& g, int mode) {
  std::vector<float> gx(block), gy(block), elon(block), elat(block);
  float* in_a = mode == 1 ? gx.data() : elon.data();
  float* in_b = mode == 1 ? gy.data() : elat.data();
  const float* out_a = mode == 1 ? elon.data() : gx.data();
  const float* out_b = mode == 1 ? elat.data() : gy.data();
  const char* names = mode == 1 ? "gx gy" : "elon elat";
  input in;
  output out;
  std::string_view text;
  std::string why;
  bool more = true;
  while (more) {
    int count = 0;
    bool bad = false;
    while (count < block) {
      const input::result got = in.next(text);
      if (got == input::end_of_input) {
        more = false;
        break;
      }
      if (got == input::too_long) {
        why = "longer than " + std::to_string(longest) + " characters";
        bad = true;
        break;
      }
      if (!parse_pair(text, in_a[count], in_b[count], names, why)) {
        bad = true;
        break;
      }
      ++count;
    }
    int nvalid = 0;
    gdswiz(g, mode, count, fill, gx.data(), gy.data(), elon.data(), elat.data(), nvalid, 0,
           nullptr, nullptr);
    for (int n = 0; n < count; ++n) out.line({out_a[n], out_b[n]});
    if (bad) {
      out.flush();  // the lines before the bad one are out before the run stops
      fail("line " + std::to_string(in.number) + ": " + why);
    }
  }
  out.flush();
}

// enumerate: mode 0 of the dispatcher over the whole grid, listed and converted a block at a
// time so that no grid, however large its words say it is, needs its whole size in memory.
void enumerate(const griddesc& g) {
  const std::int64_t total = listed_points(g);
  if (total < 0 || total > INT32_MAX)
    fail("the grid has more points than one call can list (at most 2147483647)");
  std::vector<float> gx(block), gy(block), elon(block), elat(block);
  const bool converts = has_transform(g);  // mode 0 on any other type leaves all four at fill
  output out;
  for (std::int64_t first = 0; first < total; first += block) {
    const int count = int(std::min<std::int64_t>(block, total - first));
    list_points(g, first, count, gx.data(), gy.data());
    int nvalid = 0;
    gdswiz(g, converts ? 1 : 0, count, fill, gx.data(), gy.data(), elon.data(), elat.data(),
           nvalid, 0, nullptr, nullptr);
    for (int n = 0; n < count; ++n) out.line({gx[n], gy[n], elon[n], elat[n]});
  }
  out.flush();
}

}  // namespace

int main(int argc, char** argv) {
  tool_start("gridpoints");  // descriptors 0 to 2 open before anything else
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: %s\n"
        "  to-earth   reads lines \"gx gy\", prints \"elon elat\"\n"
        "  to-grid    reads lines \"elon elat\", prints \"gx gy\"\n"
        "  enumerate  prints \"gx gy elon elat\" for every point of the grid, in storage order\n"
        "GRID is verification, observation, or words 1 to 13 of a grid description block,\n"
        "comma-separated. A point that is not converted prints -9999 in both columns.\n",
        usage_line);
    return tool_finish();
  }
  if (argc != 3) usage("expected 2 arguments, got " + std::to_string(argc - 1));
  const std::string_view mode = argv[1];
  if (mode != "to-earth" && mode != "to-grid" && mode != "enumerate")
    usage("unknown mode " + quoted(mode));
  const griddesc g = parse_grid(argv[2]);
  if (mode == "enumerate") enumerate(g);
  else convert(g, mode == "to-earth" ? 1 : -1);
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(std::string("writing standard output: ") + std::strerror(errno));
  return 0;
}
