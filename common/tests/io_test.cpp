// io_test.cpp: the I/O library: Record file framing, free-form reads, Tally and Diagnostic
// lines, and the fatal stops (run as death tests, since a stop ends the process).
#include "io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testkit.hpp"

namespace {

using testkit::bits;
using testkit::in_scratch;

std::vector<float> ramp(int n, float base) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) v[std::size_t(k)] = base + float(k) * 0.25f;
  return v;
}

std::string le32(std::int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

TEST(records, one_record_has_the_common_sequential_layout) {
  in_scratch d;
  std::vector<float> v = ramp(272586, -3.0f);
  v[5] = -0.0f;
  v[6] = std::numeric_limits<float>::quiet_NaN();
  open_unit(10, "obsprec.dat", form::records);
  write_record(10, v.data(), std::int64_t(v.size()));
  close_unit(10);
  const std::string bytes = testkit::read_file("obsprec.dat");
  ASSERT_EQ(bytes.size(), 1090352u);
  EXPECT_EQ(bytes.substr(0, 4), le32(1090344));
  EXPECT_EQ(bytes.substr(bytes.size() - 4), le32(1090344));
  // Any reader of the layout reads it back, bit for bit.
  const auto recs = testkit::read_records("obsprec.dat");
  ASSERT_EQ(recs.size(), 1u);
  for (std::size_t k = 0; k < v.size(); ++k) ASSERT_EQ(bits(recs[0][k]), bits(v[k])) << k;
}

TEST(records, joined_files_read_as_one_and_longer_records_are_cut_to_the_read) {
  in_scratch d;
  // Written by another writer of the layout, joined end to end like cat does.
  const auto a = ramp(9, 1.0f), b = ramp(5, 100.0f), c = ramp(5, 200.0f);
  testkit::write_file(
      "joined.dat", testkit::record_bytes(a) + testkit::record_bytes(b) + testkit::record_bytes(c));
  open_unit(11, "joined.dat", form::records);
  float got[9];
  read_record(11, got, 5);  // the first five of nine; the rest of the record is skipped
  for (int k = 0; k < 5; ++k) EXPECT_EQ(bits(got[k]), bits(a[std::size_t(k)]));
  read_record(11, got, 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(bits(got[k]), bits(b[std::size_t(k)]));
  read_record(11, got, 0);  // an empty read still moves past one record
  close_unit(11);
  EXPECT_EQ(testkit::read_file("joined.dat").size(), 4u * 19 + 24);  // reading changes nothing
}

TEST(records, check_records_looks_ahead_without_moving) {
  in_scratch d;
  testkit::write_records("m.dat", {ramp(4, 1), ramp(4, 2), ramp(6, 3)});
  open_unit(12, "m.dat", form::records);
  check_records(12, 4, 3);
  float got[4];
  read_record(12, got, 4);
  EXPECT_EQ(got[0], 1.0f);
  check_records(12, 4, 2);
  read_record(12, got, 4);
  EXPECT_EQ(got[0], 2.0f);
  close_unit(12);
}

// Each bad file gives the same stop from read_record and, looked at ahead, from check_records.
TEST(records, untrusted_framing_stops_the_run_before_any_copy) {
  struct Case {
    const char* why;
    std::string bytes;
    int reads;        // good reads before the failing one
    const char* msg;  // regular expression on standard error
  };
  const std::string one = testkit::record_bytes(ramp(4, 1));
  const Case cases[] = {
      {"a read after the last record", one, 1,
       "read_record unit 12 \\(m.dat\\): end of file: there is no record 2\n"},
      {"a record shorter than the read", testkit::record_bytes(ramp(3, 1)), 0,
       "record 1 holds 3 reals, 4 asked"},
      {"negative length word: stop, don't allocate", one + le32(-8) + std::string(16, 'x'), 1,
       "record 2 has a negative length word \\(-8\\)"},
      {"length word past the end: stop, don't allocate", le32(2000000000) + std::string(64, 'x'), 0,
       "file ends inside record 1 \\(2000000008 bytes needed, 68 left\\)"},
      {"trailing length word missing", one.substr(0, one.size() - 2), 0,
       "file ends inside record 1 \\(24 bytes needed, 22 left\\)"},
      {"half a length word", one + "ab", 1, "file ends inside the length word of record 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    in_scratch d;
    testkit::write_file("m.dat", c.bytes);
    EXPECT_EXIT(
        {
          open_unit(12, "m.dat", form::records);
          float v[4];
          for (int r = 0; r < c.reads; ++r) read_record(12, v, 4);
          read_record(12, v, 4);
          std::exit(0);
        },
        testing::ExitedWithCode(2), c.msg);
    EXPECT_EXIT(
        {
          open_unit(12, "m.dat", form::records);
          check_records(12, 4, c.reads + 1);
          std::exit(0);
        },
        testing::ExitedWithCode(2), c.msg);
  }
}

TEST(records, missing_input_is_created_empty_then_the_read_stops) {
  in_scratch d;
  EXPECT_EXIT(
      {
        float v[1];
        read_record(9, v, 1);  // never opened by name: bound to fort.9
        std::exit(0);
      },
      testing::ExitedWithCode(2),
      "read_record unit 9 \\(fort.9\\): missing \\(created empty\\): end of file: there is no "
      "record 1");
  EXPECT_TRUE(testkit::exists("fort.9"));
  EXPECT_EQ(testkit::read_file("fort.9").size(), 0u);
}

TEST(records, form_mismatch_stops) {
  in_scratch d;
  EXPECT_EXIT(
      {
        open_unit(70, "t.txt", form::text);
        float v[1] = {0};
        write_record(70, v, 1);
        std::exit(0);
      },
      testing::ExitedWithCode(2),
      "write_record unit 70 \\(t.txt\\): record transfer on a unit bound for text");
  testkit::write_file("r.dat", testkit::record_bytes({1, 2}));
  EXPECT_EXIT(
      {
        float v[1] = {0};
        write_record(9, v, 1);
        read_list(9, v, 1);  // fort.9 is bound for records by its first transfer
        std::exit(0);
      },
      testing::ExitedWithCode(2), "read_list unit 9 \\(fort.9\\): text transfer on a unit bound");
  EXPECT_EXIT(
      {
        open_unit(11, "r.dat", form::records);
        float v[8];
        read_tally_line(11, v);
        std::exit(0);
      },
      testing::ExitedWithCode(2),
      "read_tally_line unit 11 \\(r.dat\\): text transfer on a unit bound for records");
}

TEST(records, refused_writes_stop_and_never_look_like_success) {
  in_scratch d;
  ASSERT_EQ(symlink("/dev/full", "full.dat"), 0);
  auto write_full = [] {
    open_unit(10, "full.dat", form::records);
    const float v[4] = {1, 2, 3, 4};
    write_record(10, v, 4);  // small enough to sit in the buffer: the close must tell
    stop_run();
  };
  EXPECT_EXIT(write_full(), testing::ExitedWithCode(2),
              "unit 10 \\(full.dat\\): No space left on device");
  EXPECT_EXIT(open_unit(10, "no/such/dir/x.dat", form::records), testing::ExitedWithCode(2),
              "open_unit unit 10 \\(no/such/dir/x.dat\\): No such file or directory");
  ASSERT_EQ(mkdir("adir", 0755), 0);
  EXPECT_EXIT(open_unit(10, "adir", form::records), testing::ExitedWithCode(2),
              "open_unit unit 10 \\(adir\\): Is a directory");
  // Root writes into read-only directories regardless: the child runs as nobody.
  ASSERT_EQ(chmod(".", 0755), 0);
  ASSERT_EQ(mkdir("ro", 0555), 0);
  auto open_in_read_only = [] {
    if (!testkit::drop_root()) std::exit(3);
    open_unit(10, "ro/x.dat", form::records);
  };
  EXPECT_EXIT(open_in_read_only(), testing::ExitedWithCode(2),
              "open_unit unit 10 \\(ro/x.dat\\): Permission denied");
}

TEST(records, stop_run_cuts_an_older_longer_file_and_default_names_fort_unit) {
  in_scratch d;
  testkit::write_file("fort.51", std::string(5000, 'z'));
  auto write_default = [] {
    const float v[2] = {7, 8};
    write_record(51, v, 2);
    stop_run();
  };
  EXPECT_EXIT(write_default(), testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(testkit::read_file("fort.51"), testkit::record_bytes({7, 8}));
}

// ---- free-form reads -------------------------------------------------------------------------

TEST(read_list, statements_take_lines_as_they_come) {
  in_scratch d;
  testkit::write_file("l.txt",
                      "1 2 3 4 5 6 7 8 9 10\n"  // 8 taken, 2 lost
                      "\n\t\n"                  // empty lines are passed over
                      "11,12 , 13\t14 15\n"     // 5 values, then 3 more from the next line
                      "16 17 18 19 20\n"
                      "21\n");
  open_unit(70, "l.txt", form::text);
  float a[8], b[8], c[1];
  read_list(70, a, 8);
  read_list(70, b, 8);
  read_list(70, c, 1);
  close_unit(70);
  const float wa[8] = {1, 2, 3, 4, 5, 6, 7, 8}, wb[8] = {11, 12, 13, 14, 15, 16, 17, 18};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(a[k], wa[k]);
    EXPECT_EQ(b[k], wb[k]);
  }
  EXPECT_EQ(c[0], 21.0f);  // 19 and 20 were lost with the rest of their line
}

TEST(read_list, every_real_is_the_nearest_float) {
  const char* tokens[] = {
      "0.1",
      "-0.0",
      "+2.5",
      "1.E3",
      ".5",
      "5.",
      "1.5D2",
      "2.5d-3",
      "7e+01",
      "3E-2",
      "1e39",
      "-1e39",
      "1e-46",
      "1.4e-45",
      "16777217",
      "3.40282356779733661637539395458142568448e38",  // just below the overflow boundary
      "0.100000001490116119384765625000000000000000000000000000000000000000000001",
      "123456789012345678901234567890",
  };
  in_scratch d;
  std::string text;
  for (const char* t : tokens) text += std::string(t) + "\n";
  testkit::write_file("l.txt", text);
  open_unit(70, "l.txt", form::text);
  for (const char* t : tokens) {
    SCOPED_TRACE(t);
    std::string c = t;
    for (char& ch : c)
      if (ch == 'D' || ch == 'd') ch = 'e';
    const float want = std::strtof(c.c_str(), nullptr);
    float got = 0;
    read_list(70, &got, 1);
    EXPECT_EQ(bits(got), bits(want));
  }
  close_unit(70);
}

// Short tokens take a one-pass conversion; it must agree with the general one on every kind of
// short token: signs, leading zeros, points anywhere, 7 and 8 digits, 10 and 11 decimals, with
// and without an exponent, behind separators of every width.
TEST(read_list, short_tokens_round_like_the_general_conversion) {
  std::string text;
  std::vector<std::string> tokens;
  std::uint64_t x = 12345;
  auto next = [&x] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return unsigned(x >> 33);
  };
  for (int k = 0; k < 20000; ++k) {
    std::string t;
    const unsigned sign = next() % 3;
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    const int ndig = 1 + int(next() % 12), at = int(next() % unsigned(ndig + 1));
    for (int d = 0; d < ndig; ++d) {
      if (d == at) t += '.';
      t += char('0' + (d == 0 && next() % 2 ? 0 : next() % 10));
    }
    if (at == ndig) t += '.';
    if (next() % 16 == 0) {
      t += next() % 2 ? 'e' : 'D';
      t += std::to_string(int(next() % 7) - 3);
    }
    tokens.push_back(t);
    // Separators of every width, so that tokens fall at every place of a block of bytes the
    // reader takes at a time: blanks, tabs, a comma, line ends (CR LF too), empty lines.
    static const char* const seps[] = {" ", "  ", "\t", " , ", ",", "\n", "\r\n", "\n\n   \n",
                                       "                                                   "
                                       "                           "};
    text += t + (k % 8 == 7 ? "\n" : seps[next() % 9]);
  }
  in_scratch d;
  testkit::write_file("l.txt", text + "\n");
  std::vector<float> got(tokens.size());
  open_unit(70, "l.txt", form::text);
  read_list(70, got.data(), int(got.size()));
  close_unit(70);
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    std::string c = tokens[k];
    std::replace(c.begin(), c.end(), 'D', 'e');
    ASSERT_EQ(bits(got[k]), bits(std::strtof(c.c_str(), nullptr))) << tokens[k];
  }
}

TEST(read_list, text_items_quoted_and_plain) {
  in_scratch d;
  const std::string long_token(120, 'x');
  testkit::write_file("l.txt", "'it''s a\n string' \"q\" 4.5\n" + long_token + " 9\nplain,2 1\n");
  open_unit(70, "l.txt", form::text);
  char a[12], b[3], l[99], p[5];
  float x = 0, y = 0, z = 0;
  read_list(70, {text_item(a, 12), text_item(b, 3), real_item(x)});
  read_list(70, {text_item(l, 99), real_item(y)});
  read_list(70, {text_item(p, 5), real_item(z)});
  close_unit(70);
  EXPECT_EQ(std::string(a, 12), "it's a strin");  // a line end inside the string adds nothing
  EXPECT_EQ(std::string(b, 3), "q  ");
  EXPECT_EQ(x, 4.5f);
  EXPECT_EQ(std::string(l, 99), std::string(99, 'x'));  // a 120-character token keeps 99
  EXPECT_EQ(y, 9.0f);
  EXPECT_EQ(std::string(p, 5), "plain");
  EXPECT_EQ(z, 2.0f);  // a comma ends a plain text token
}

TEST(read_list, bad_input_stops_with_the_line_number) {
  struct Case {
    const char* why;
    const char* text;
    const char* msg;
  };
  const Case cases[] = {
      {"a word where a value belongs", "1\n\n2 abc\n", "line 3: 'abc' is not a number"},
      {"a repeat count is not accepted", "2*1.5 3\n", "line 1: '2\\*1.5' is not a number"},
      {"an empty value between commas", "1,,2\n", "line 1: empty value before a comma"},
      {"an empty value before the first", "\n , 1 2 3\n", "line 2: empty value before a comma"},
      {"a slash does not end the statement", "1 / 2\n", "line 1: a slash"},
      {"a lone exponent", "1 2 e5\n", "'e5' is not a number"},
      {"binary bytes", "\x01\x02\xff 1\n", "line 1: '\\\\x01\\\\x02\\\\xff' is not a number"},
      {"the file ends first", "1 2\n", "file ends at line 2 before value 3 of 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    in_scratch d;
    testkit::write_file("l.txt", c.text);
    EXPECT_EXIT(
        {
          open_unit(70, "l.txt", form::text);
          float v[3];
          read_list(70, v, 3);
          std::exit(0);
        },
        testing::ExitedWithCode(2), std::string("read_list unit 70 \\(l.txt\\): .*") + c.msg);
  }
}

TEST(read_list, an_endless_token_is_refused_without_unbounded_memory) {
  for (const std::size_t len : {std::size_t(70000), std::size_t(5000000)}) {
    in_scratch d;
    testkit::write_file("l.txt", std::string(len, '7') + "\n");
    EXPECT_EXIT(
        {
          open_unit(70, "l.txt", form::text);
          float v;
          read_list(70, &v, 1);
          std::exit(0);
        },
        testing::ExitedWithCode(2), "is longer than 65536 characters");
  }
}

// ---- tally lines -----------------------------------------------------------------------------

TEST(tally, written_lines_have_fixed_columns) {
  in_scratch d;
  const float zeros[8] = {};
  const float mixed[8] = {-3.6f, 12.5f, 9999999.0f, 1e8f, -9999999.0f, -1e7f, -0.3f, 2.49f};
  open_unit(31, "hit.txt", form::text);
  write_tally_line(31, zeros);
  write_tally_line(31, mixed);
  close_unit(31);
  const std::string z = std::string(7, ' ') + "0.";  // seven blanks, the digit 0 and a point
  std::string zline = z;
  for (int k = 1; k < 8; ++k) zline += " " + z;
  EXPECT_EQ(
      testkit::read_file("hit.txt"),
      zline + "\n" +
          "      -4.       13.  9999999. ********* -9999999. *********        0.        2.\n");
  EXPECT_EQ(zline.size(), 79u);
}

// A line with `text[k]` right-justified in field k.
std::string tally_line(const std::vector<std::string>& text) {
  std::string line(79, ' ');
  for (std::size_t k = 0; k < text.size(); ++k)
    line.replace(10 * k + 9 - text[k].size(), text[k].size(), text[k]);
  return line;
}

TEST(tally, lines_read_back) {
  in_scratch d;
  std::string first = tally_line({"12", "-3.5E1", "1 2", "", "", "+4.", "", ""});
  first.resize(58);  // a short line reads as padded with blanks
  testkit::write_file("hit.txt", first + "\n\n" + tally_line({"0.", "", "", "", "", "", "", "7."}) +
                                     "  and more\n");
  open_unit(90, "hit.txt", form::text);
  float a[8], b[8], c[8];
  read_tally_line(90, a);
  read_tally_line(90, b);
  read_tally_line(90, c);
  close_unit(90);
  const float wa[8] = {12, -35, 12, 0, 0, 4, 0, 0};  // blanks inside a field are ignored
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(a[k], wa[k]) << k;
    EXPECT_EQ(b[k], 0.0f);  // an empty line is a line of blank fields
  }
  EXPECT_EQ(c[7], 7.0f);  // what follows the eighth field is skipped
}

TEST(tally, bad_lines_stop) {
  struct Case {
    const char* why;
    const char* text;
    const char* msg;
  };
  const Case cases[] = {
      {"asterisks of a field too wide", "*********\n", "line 1 field 1: '\\*{9}' is not a number"},
      {"a letter in a field", "       0.       1x.\n", "line 1 field 2"},
      {"end of file", "", "file ends before line 1"},
      {"missing", nullptr, "missing \\(created empty\\): file ends before line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    in_scratch d;
    if (c.text) testkit::write_file("hit.txt", c.text);
    EXPECT_EXIT(
        {
          open_unit(90, "hit.txt", form::text);
          float v[8];
          read_tally_line(90, v);
          std::exit(0);
        },
        testing::ExitedWithCode(2), std::string("read_tally_line unit 90 \\(hit.txt\\): ") + c.msg);
  }
}

// ---- diagnostic lines ------------------------------------------------------------------------

TEST(diag, items_in_free_form) {
  testing::internal::CaptureStdout();
  write_diag({"pmax is ", 2.5f});
  write_diag({"n=", std::int32_t(-12), std::int32_t(7)});
  write_diag({"v", 100.0f, -0.125f, 1.0e10f, 0.0f, 123456789.0f, 0.0009765625f, 1.5e10f});
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " pmax is   2.5\n"
            " n= -12 7\n"
            " v  100. -0.125  1.E+10  0.  123456792.  9.765625E-04  1.50000005E+10\n");
}

}  // namespace
