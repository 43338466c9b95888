// listgrid_run_test.cpp: runs the built listgrid_full and listgrid_clip in scratch directories
// on listings written here, and checks "fort.51" byte for byte against the record the layout
// defines, every value the nearest float32 of its text. Also the bad inputs, each of which must
// stop the run with one line on standard error and leave no "fort.51" behind, and one run on the
// full-size sample listing of the sample-data generator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "listgrid.hpp"
#include "testkit.hpp"

namespace {

using listgrid::nx;
using listgrid::ny;

const float big = std::bit_cast<float>(0x7CF0BDC2u);  // what a negative value becomes in full

// How a listing is written: the text of value (i, j), what joins the values of a line, what
// ends a line, and what is slipped in as empty lines.
struct layout {
  std::function<std::string(int i, int j)> text;
  std::string sep = " ";
  std::string eol = "\n";
  std::string gap = {};  // before each row label, before line 50 of each block, in the header
  bool label_99_one_token = false;  // "ROW99" where rows 1..99 carry two tokens ("ROW 99")
  bool last_eol = true;             // false: the file ends right after its last value
};

// Writes a listing of the 903 x 675 grid: 120 header lines, then for rows 675 down to 1 the
// label line with 8 values, 111 lines of 8 and one of 7.
std::string listing(const layout& l) {
  std::string s;
  s.reserve(std::size_t(8) << 20);
  for (int k = 1; k <= listgrid::header_lines; ++k) {
    if (k == 4) s += l.gap;
    s += "HEADER" + std::to_string(k) + " the rest\tof the line, is 'skipped" + l.eol;
  }
  for (int j = ny; j >= 1; --j) {
    s += l.gap;
    s += j >= 100                          ? "ROW" + std::to_string(j)
         : l.label_99_one_token && j == 99 ? "ROW99"
                                           : "ROW " + std::to_string(j);
    s += ' ';
    int i = 1;
    for (int line = 1; line <= 113; ++line) {
      if (line == 50) s += l.gap;
      const int count = line == 113 ? 7 : 8;
      for (int c = 0; c < count; ++c, ++i) {
        if (c > 0) s += l.sep;
        s += l.text(i, j);
      }
      s += l.eol;
    }
  }
  if (!l.last_eol) s.resize(s.size() - l.eol.size());
  return s;
}

// The line on which value (i, j) stands in a listing without gaps.
int line_of(int i, int j) {
  const int block = listgrid::header_lines + (ny - j) * 113;
  return block + (i <= 8 ? 1 : 2 + (i - 9) / 8);
}

// The nearest float32 of a value's text: D and d exponents read as E.
float nearest(std::string t) {
  for (char& c : t)
    if (c == 'D' || c == 'd') c = 'e';
  char* end = nullptr;
  const float v = std::strtof(t.c_str(), &end);
  if (*end) ADD_FAILURE() << "reference cannot read '" << t << "'";
  return v;
}

// The record each program must write for listing `l`, values from their text.
std::vector<float> expected(const layout& l, bool full) {
  std::vector<float> v;
  const int i0 = full ? 1 : listgrid::wi0, i1 = full ? nx : listgrid::wi1;
  const int j0 = full ? 1 : listgrid::wj0, j1 = full ? ny : listgrid::wj1;
  for (int j = j0; j <= j1; ++j)
    for (int i = i0; i <= i1; ++i) {
      const float f = nearest(l.text(i, j));
      v.push_back(full && f < 0 ? big : f);
    }
  return v;
}

std::string hex(float v) {
  std::ostringstream s;
  s << std::hexfloat << v << " (0x" << std::hex << testkit::bits(v) << ")";
  return s.str();
}

// Compares a written record file with the one record `want`, byte for byte; on a difference
// names the first value that differs.
testing::AssertionResult same_record(const std::string& path, const std::vector<float>& want) {
  if (!testkit::exists(path)) return testing::AssertionFailure() << path << " missing";
  const std::string got = testkit::read_file(path), ref = testkit::record_bytes(want);
  if (got == ref) return testing::AssertionSuccess();
  if (got.size() != ref.size())
    return testing::AssertionFailure() << got.size() << " bytes instead of " << ref.size();
  std::size_t at = 0;
  while (got[at] == ref[at]) ++at;
  if (at < 4 || at >= got.size() - 4)
    return testing::AssertionFailure() << "length word differs at byte " << at;
  const std::size_t n = (at - 4) / 4;
  float g;
  std::memcpy(&g, got.data() + 4 + 4 * n, 4);
  return testing::AssertionFailure()
         << "value " << n + 1 << " is " << hex(g) << ", not " << hex(want[n]);
}

// Runs one program in `d` and checks that it ran cleanly and printed nothing.
void run_clean(const testkit::scratch& d, const char* program) {
  const testkit::run_result r = testkit::run(program, d.dir);
  EXPECT_EQ(r.status, 0) << program << ": " << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "") << program << " prints nothing";
}

void convert_and_compare(const layout& l) {
  testkit::scratch d;
  testkit::write_file(d.path("gempak.txt"), listing(l));
  for (bool full : {true, false}) {
    const char* program = full ? "listgrid_full" : "listgrid_clip";
    SCOPED_TRACE(program);
    run_clean(d, program);
    EXPECT_TRUE(same_record(d.path("fort.51"), expected(l, full)));
  }
}

std::string num(int v) { return std::to_string(v); }

TEST(listgrid_run, rows_and_columns_land_where_the_layout_says) {
  struct Case {
    const char* why;
    layout l;
  };
  const Case cases[] = {
      {"every value its row number: full starts with 903 ones and ends with 903 x 675, clip "
       "starts with 502 x 88 and ends with 502 x 630 (the listing's first row is the last)",
       {[](int, int j) { return num(j); }}},
      {"every value its column number: clip is 169..670 over and over, full 1..903",
       {[](int i, int) { return num(i); }}},
      {"every value unique, so no value can be dropped, doubled or shifted unseen",
       {[](int i, int j) { return num(j * 1000 + i); }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    convert_and_compare(c.l);
  }
  // The cases above carry the edge values the layout promises; check them outright too.
  const std::vector<float> rows = expected(cases[0].l, true), win = expected(cases[0].l, false);
  EXPECT_EQ(rows.front(), 1.0f);
  EXPECT_EQ(rows.back(), 675.0f);
  EXPECT_EQ(win.front(), 88.0f);
  EXPECT_EQ(win.back(), 630.0f);
  EXPECT_EQ(expected(cases[1].l, false)[502], 169.0f);
}

// Value texts that a free-form reader must take to the nearest float32, each with its reason.
// Every other value is a plain integer that is unique to its position.
struct form {
  const char* text;
  const char* why;
};
const form forms[] = {
    {"0", "digits without a decimal point"},
    {"0.0", "the dry value"},
    {"-0.0", "negative zero is not below zero: it stays -0.0 in both programs"},
    {"-9999.0", "missing code: 1e37 in full, unchanged in clip"},
    {"-1e-45", "the smallest negative subnormal is below zero too"},
    {"+3.25", "explicit plus sign"},
    {".5", "decimal point before the digits"},
    {"7.", "decimal point after the digits"},
    {"1.5e2", "lower-case e exponent"},
    {"1.5E+02", "upper-case E with a signed exponent"},
    {"2.5D-3", "D exponent"},
    {"2.5d3", "lower-case d exponent"},
    {"0.1000000000000000055511151231257827021181583404541015625", "long digit string"},
    {"1.00000005960464477539062500001",
     "just above the midpoint of 1 and the next float: rounding through double gives 1.0"},
    {"0.99999997019767761230468749999",
     "just below the midpoint of the float below 1 and 1: must not round up"},
    {"123456789012345678901234567890", "more integer digits than any float holds"},
    {"00000000000000000000000000000000000000001.5", "long run of leading zeros"},
    {"3.4028234e38", "the largest float"},
    {"1.4012984643e-45", "the smallest subnormal"},
    {"1e-50", "below the smallest subnormal: zero"},
};
constexpr int nforms = int(sizeof forms / sizeof forms[0]);

std::string form_text(int i, int j) {
  const int n = (j - 1) * nx + (i - 1);
  return n % 2 ? num(n) : forms[(n / 2 + j) % nforms].text;
}

TEST(listgrid_run, value_forms_and_separators_give_the_nearest_float) {
  // The reference itself: the midpoint cases that rounding through double gets wrong.
  EXPECT_EQ(testkit::bits(nearest(forms[13].text)), 0x3F800001u);
  EXPECT_EQ(testkit::bits(nearest(forms[14].text)), 0x3F7FFFFFu);
  EXPECT_EQ(testkit::bits(nearest(forms[4].text)), 0x80000001u);
  EXPECT_EQ(testkit::bits(nearest(forms[10].text)), testkit::bits(0.0025f));
  struct Case {
    const char* why;
    layout l;
  };
  const Case cases[] = {
      {"blanks between values", {form_text}},
      {"tabs between values, runs of blanks", {form_text, "\t  \t"}},
      {"commas with and without blanks around them", {form_text, " , "}},
      {"a bare comma", {form_text, ","}},
      {"empty and blank-only lines in the header and the row blocks",
       {form_text, " ", "\n", "\n  \t\n\n"}},
      {"carriage return before each line feed", {form_text, " ", "\r\n", "\r\n"}},
      {"no line end after the last value", {form_text, " ", "\n", "", false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    convert_and_compare(c.l);
  }
}

TEST(listgrid_run, one_run_after_the_other_leaves_only_the_second_result) {
  const layout l{[](int i, int j) { return num(j * 1000 + i); }};
  testkit::scratch d;
  testkit::write_file(d.path("gempak.txt"), listing(l));
  struct Case {
    const char* why;
    const char* program;
    std::size_t size;
  };
  const Case cases[] = {
      {"full: the whole grid", "listgrid_full", 2438108},
      {"clip after full: the longer file is cut", "listgrid_clip", 1090352},
      {"full after clip: the file grows to the whole grid", "listgrid_full", 2438108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    run_clean(d, c.program);
    EXPECT_EQ(testkit::read_file(d.path("fort.51")).size(), c.size);
    EXPECT_TRUE(same_record(d.path("fort.51"), expected(l, c.size == 2438108)));
  }
  // A leftover longer than anything the programs write is cut as well.
  testkit::write_file(d.path("fort.51"), std::string(3000000, 'x'));
  run_clean(d, "listgrid_clip");
  EXPECT_TRUE(same_record(d.path("fort.51"), expected(l, false)));
}

TEST(listgrid_run, bad_input_stops_and_leaves_no_output) {
  const auto rows = [](int, int j) { return num(j); };
  std::string short_one = listing({rows});
  short_one.erase(short_one.rfind(' '), 2);  // the last value of the listing, "1", is gone
  layout bad_token{[](int i, int j) { return i == 300 && j == 500 ? std::string("1.O") : num(j); }};
  std::string binary(200000, '\0');
  std::uint64_t x = 42;
  for (char& c : binary) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c = char(x >> 56);
  }
  struct Case {
    const char* why;
    bool write;  // false: no "gempak.txt" at all
    std::string text;
    std::vector<std::string> in_message;  // the message names these
  };
  const Case cases[] = {
      {"missing listing: created empty, then end of file", false, "", {"gempak.txt", "70"}},
      {"listing short by its last value: end of file", true, short_one, {"gempak.txt"}},
      {"a token that is not a number: the token and its line",
       true,
       listing(bad_token),
       {"1.O", num(line_of(300, 500))}},
      {"row 99 labelled with one token: read out of step until the label of row 98 is taken "
       "for a value",
       true,
       listing({rows, " ", "\n", "", true}),
       {"ROW", num(line_of(1, 98))}},
      {"a binary file given as the listing", true, binary, {"gempak.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::scratch d;
    if (c.write) testkit::write_file(d.path("gempak.txt"), c.text);
    for (const char* program : {"listgrid_full", "listgrid_clip"}) {
      SCOPED_TRACE(program);
      const testkit::run_result r = testkit::run(program, d.dir, {}, 60);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      EXPECT_EQ(r.err.rfind(program, 0), 0u) << "names the program: " << r.err;
      for (const std::string& s : c.in_message)
        EXPECT_NE(r.err.find(s), std::string::npos) << "'" << s << "' not in: " << r.err;
      EXPECT_FALSE(testkit::exists(d.path("fort.51")));
      ASSERT_TRUE(testkit::exists(d.path("gempak.txt")));
      EXPECT_EQ(testkit::read_file(d.path("gempak.txt")), c.text) << "input left as it was";
    }
  }
}

// A result that cannot be written stops the run clearly and never leaves a short "fort.51"
// that looks like success.
TEST(listgrid_run, a_result_that_cannot_be_written_stops_the_run) {
  const std::string text = listing({[](int, int j) { return num(j); }});
  enum class how { full_device, missing_directory, read_only_directory };
  struct Case {
    const char* why;
    how h;
    const char* cause;
  };
  const Case cases[] = {
      {"fort.51 on a full device", how::full_device, "No space left on device"},
      {"fort.51 pointing into a missing directory", how::missing_directory,
       "No such file or directory"},
      {"a working directory that cannot be written", how::read_only_directory, "Permission denied"},
  };
  for (const Case& c : cases) {
    for (const char* program : {"listgrid_full", "listgrid_clip"}) {
      SCOPED_TRACE(std::string(c.why) + ", " + program);
      testkit::scratch d;
      testkit::write_file(d.path("gempak.txt"), text);
      testkit::run_result r;
      if (c.h == how::read_only_directory) {
        ASSERT_EQ(chmod(d.dir.c_str(), 0555), 0);
        r = testkit::run_unprivileged(program, d.dir, {}, 60);  // root writes there regardless
        if (r.status == 126) GTEST_SKIP() << "cannot run as an unprivileged user here";
      } else {
        const char* target = c.h == how::full_device ? "/dev/full" : "no/such/dir/fort.51";
        ASSERT_EQ(symlink(target, d.path("fort.51").c_str()), 0);
        r = testkit::run(program, d.dir, {}, 60);
      }
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      EXPECT_EQ(r.err.rfind(program, 0), 0u) << r.err;
      EXPECT_NE(r.err.find("unit 51 (fort.51)"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
      if (c.h == how::read_only_directory) {
        EXPECT_FALSE(testkit::exists(d.path("fort.51")));
      }
    }
  }
}

TEST(listgrid_run, sampledata_help_and_wrong_arguments) {
  testkit::scratch d;
  const testkit::run_result h = testkit::run("sampledata", d.dir, {"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: sampledata [--seed N] [--dir DIR] ", 0), 0u) << h.out;
  const std::vector<std::string> wrong[] = {{"--bogus"}, {"--seed", "x", "listing"}, {"--dir"}, {}};
  for (const auto& args : wrong) {
    const testkit::run_result r = testkit::run("sampledata", d.dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("sampledata: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find("; usage: sampledata "), std::string::npos) << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(d.dir)) << "nothing written";
}

TEST(listgrid_run, sample_listing_converts_in_both_programs) {
  testkit::scratch a, b;
  for (const testkit::scratch* d : {&a, &b}) {
    const testkit::run_result r =
        testkit::run("sampledata", d->dir, {"--seed", "5", "--dir", d->dir, "listing"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  {  // a directory that cannot be made: the clear stop, and no listing
    testkit::write_file(b.path("plain"), "");
    const testkit::run_result r =
        testkit::run("sampledata", b.dir, {"--dir", b.path("plain/sub"), "listing"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("sampledata: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(testkit::exists(b.path("plain/sub/gempak.txt")));
  }
  const std::string text = testkit::read_file(a.path("gempak.txt"));
  EXPECT_EQ(text, testkit::read_file(b.path("gempak.txt"))) << "same seed, same bytes";
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 120 + 675 * 113);

  run_clean(a, "listgrid_clip");
  const auto clip = testkit::read_records(a.path("fort.51"));
  run_clean(a, "listgrid_full");
  const auto full = testkit::read_records(a.path("fort.51"));
  ASSERT_EQ(full.size(), 1u);
  ASSERT_EQ(clip.size(), 1u);
  ASSERT_EQ(full[0].size(), std::size_t(listgrid::npoints));
  ASSERT_EQ(clip[0].size(), std::size_t(listgrid::wnpoints));

  // Looks like precipitation: mostly dry, rain areas, some missing points.
  std::size_t dry = 0, wet = 0, missing = 0, negative = 0;
  for (float v : full[0]) {
    dry += v == 0.0f;
    wet += v > 0.0f && v != big;
    missing += testkit::bits(v) == testkit::bits(big);
    negative += v < 0.0f;
  }
  EXPECT_EQ(negative, 0u) << "full leaves no value below zero";
  EXPECT_GT(dry, full[0].size() / 2);
  EXPECT_GT(wet, full[0].size() / 50);
  EXPECT_GT(missing, 0u);

  // The window of the full grid is the clipped grid, with its missing values as listed.
  std::size_t clip_missing = 0;
  for (int j = listgrid::wj0; j <= listgrid::wj1; ++j)
    for (int i = listgrid::wi0; i <= listgrid::wi1; ++i) {
      const float c = clip[0][std::size_t(j - listgrid::wj0) * 502 + (i - listgrid::wi0)];
      const float f = full[0][std::size_t(j - 1) * nx + (i - 1)];
      clip_missing += c < 0;
      ASSERT_EQ(testkit::bits(f), testkit::bits(c < 0 ? big : c)) << "column " << i << " row " << j;
    }
  EXPECT_GT(clip_missing, 0u) << "the window holds missing points too";
}

}  // namespace
