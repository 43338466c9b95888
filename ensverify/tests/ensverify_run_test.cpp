// ensverify_run_test.cpp: ensverify run whole in scratch directories: the accepted inputs and
// what comes out of them, and each kind of bad input with the stop it gets.
//
// The Member files are full size (the record length is fixed) where a case needs the data read;
// a fault that the up-front check of the record framing finds in a file's first record is shown
// with a small crafted file. Inputs that a case does not change are hard links to files written
// once for the whole suite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "estimator.hpp"
#include "model.hpp"
#include "testkit.hpp"

namespace {

using testkit::lines;

namespace fs = std::filesystem;

constexpr std::int64_t record_size = 4 * npoints + 8;
const char* const member_names[ens_size] = {"cn.dat", "p1.dat", "p2.dat", "p3.dat", "p4.dat",
                                            "n1.dat", "n2.dat", "n3.dat", "n4.dat"};
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

std::size_t at(int i, int j) { return std::size_t(j - 1) * nx + std::size_t(i - 1); }

// Values planted on row 10 + day of member 1, from column 10 on, with the reason each is there.
struct planted {
  const char* why;
  float v;
};
const planted specials[] = {
    {"the limit itself passes screening", 100000.0f},
    {"the next float above the limit is screened to 0.0", std::nextafter(100000.0f, 2e5f)},
    {"far above the limit", 1.0e37f},
    {"infinity is above the limit", inf},
    {"NaN passes screening and gives no probability", nan},
    {"the missing code is negative: passes, reaches nothing", -9999.0f},
    {"-0.0 is dry", -0.0f},
    {"3000.0 above every threshold", 3000.0f},
    {"exactly the lowest threshold", 0.254f},
    {"exactly the highest threshold", 50.8f},
};
constexpr int special_col = 10;

// On these days member 1 holds, at row hard_row from column hard_col on, five values for each
// threshold t in turn (columns hard_col + 5 (t - 1) to hard_col + 5 (t - 1) + 4); a one-member
// subset gives each a probability known without the estimator: the member counts half, and
// the interval from 0.0 up to it counts by the share of it above the threshold.
const int hard_days[] = {2, 30};
constexpr int hard_row = 300, hard_col = 100;
struct hard_value {
  const char* why;
  float times;  // the member value in thresholds
  float want;   // the probability in percent
};
const hard_value hard_values[] = {
    {"equal to the threshold: the member alone", 1.0f, 50.0f},
    {"twice the threshold: and half the interval below", 2.0f, 75.0f},
    {"four times the threshold: and three quarters of it", 4.0f, 87.5f},
    {"dry, below the threshold: nothing", 0.0f, 0.0f},
    {"half the threshold: below it, no tail from one member", 0.5f, 0.0f},
};
constexpr int nhard = int(std::size(hard_values));

// Member 1 on day d: a mixture of dry points and amounts from -3 to 55 mm, the specials planted.
std::vector<float> member1_day(int day) {
  std::vector<float> f(static_cast<std::size_t>(npoints));
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      const int k = (i * 7 + j * 13 + day * 31) % 97;
      f[at(i, j)] = k < 50 ? 0.0f : float(k - 55) * 1.25f;
    }
  for (int s = 0; s < int(std::size(specials)); ++s) f[at(special_col + s, 10 + day)] = specials[s].v;
  for (int d : hard_days)
    if (d == day)
      for (int t = 1; t <= nthresholds; ++t)
        for (int k = 0; k < nhard; ++k)
          f[at(hard_col + nhard * (t - 1) + k, hard_row)] = hard_values[k].times * thresholds[t - 1];
  return f;
}

std::string tally_lines(int count) {
  std::string line;
  for (int k = 0; k < 8; ++k) line += k ? "        0." : "       0.";
  line += '\n';
  std::string s;
  for (int n = 0; n < count; ++n) s += line;
  return s;
}

// Files written once: member 1, every other member and the observation (one file of gentle
// rain), and Tally files of exactly the 3240 lines a run reads.
struct shared_inputs {
  testkit::scratch dir;
  shared_inputs() {
    std::string m1, other;
    for (int day = 1; day <= days; ++day) {
      m1 += testkit::record_bytes(member1_day(day));
      other += testkit::record_bytes(std::vector<float>(static_cast<std::size_t>(npoints), 1.5f * float(day)));
    }
    testkit::write_file(dir.path("member1"), m1);
    testkit::write_file(dir.path("other"), other);
    testkit::write_file(dir.path("tally"), tally_lines(3240));
  }
};
shared_inputs* shared = nullptr;

class ensverify_run : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!shared) shared = new shared_inputs;
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  // A working directory with every input in place.
  static void fill(const testkit::scratch& s) {
    fs::create_hard_link(shared->dir.path("member1"), s.path("cn.dat"));
    for (int m = 1; m < ens_size; ++m)
      fs::create_hard_link(shared->dir.path("other"), s.path(member_names[m]));
    fs::create_hard_link(shared->dir.path("other"), s.path("ST4.dat"));
    testkit::write_file(s.path("hit.txt"), tally_lines(3240));
    testkit::write_file(s.path("miss.txt"), tally_lines(3240));
  }
};

// The subset listing: nine one-member subsets and their count.
std::string subset_lines() {
  std::string s;
  for (int k = 1; k <= 9; ++k) s += "  " + std::to_string(k) + "\n";
  return s + "  9\n";
}

// A Diagnostic line of two reals holding whole numbers: a blank, then a blank, the sign
// position, the digits and a point for each.
std::string offset_line(int x, int y) {
  char line[32];
  std::snprintf(line, sizeof line, "  %c%d. %c%d.", x < 0 ? '-' : ' ', std::abs(x),
                y < 0 ? '-' : ' ', std::abs(y));
  return line;
}


std::vector<float> read_record_at(std::ifstream& in, int record) {
  std::vector<float> v(static_cast<std::size_t>(npoints));
  in.seekg(std::streamoff(record - 1) * record_size + 4);
  in.read(reinterpret_cast<char*>(v.data()), std::streamsize(4 * npoints));
  return v;
}

TEST_F(ensverify_run, accepted_inputs_give_the_listing_and_the_probability_file) {
  testkit::scratch s;
  fill(s);
  // A Member file with a 31st record: it is never read.
  fs::remove(s.path("n4.dat"));
  std::string n4 = testkit::read_file(shared->dir.path("other"));
  n4 += testkit::record_bytes(std::vector<float>(5, nan));
  testkit::write_file(s.path("n4.dat"), n4);
  testkit::write_file(s.path("roc.txt"), "kept\n");
  // An older, longer Probability file: the run's file ends after its 240 records.
  { std::ofstream(s.path("prob.dat")) << "old"; }
  fs::resize_file(s.path("prob.dat"), 300'000'000);

  const testkit::run_result r = testkit::run("ensverify", s.dir, {}, 600);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 9u + 1 + 61 + 1);
  EXPECT_EQ(r.out.substr(0, subset_lines().size()), subset_lines());
  const int head[][2] = {{0, 0}, {0, 1}, {0, -1}, {0, 2}, {0, -2}, {0, 3}, {0, -3}, {0, 4},
                         {0, -4}, {1, 0}, {-1, 0}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}, {1, 2}};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(out[10 + std::size_t(k)], offset_line(head[k][0], head[k][1]));
  const int tail[][2] = {{4, 0}, {-4, 0}, {4, 1}, {-4, 1}, {4, -1}, {-4, -1}};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out[65 + std::size_t(k)], offset_line(tail[k][0], tail[k][1]));
  EXPECT_EQ(out[71], "  1") << "the number of the subset verified";

  EXPECT_EQ(testkit::read_file(s.path("roc.txt")), "kept\n");
  EXPECT_EQ(testkit::read_file(s.path("hit.txt")), tally_lines(3240));
  EXPECT_EQ(testkit::read_file(s.path("miss.txt")), tally_lines(3240));
  ASSERT_EQ(fs::file_size(s.path("prob.dat")), std::uintmax_t(240 * record_size));

  std::ifstream in(s.path("prob.dat"), std::ios::binary);
  int border = 0, framing = 0;
  for (int rec = 1; rec <= 240; ++rec) {
    std::int32_t lead = 0, trail = 0;
    in.seekg(std::streamoff(rec - 1) * record_size);
    in.read(reinterpret_cast<char*>(&lead), 4);
    in.seekg(std::streamoff(rec) * record_size - 4);
    in.read(reinterpret_cast<char*>(&trail), 4);
    framing += lead != 4 * npoints || trail != 4 * npoints;
    const std::vector<float> p = read_record_at(in, rec);
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= nx; ++i)
        if (i < win_i0 || i > win_i1 || j < win_j0 || j > win_j1)
          border += testkit::bits(p[at(i, j)]) != testkit::bits(0.0f);
  }
  EXPECT_EQ(framing, 0);
  EXPECT_EQ(border, 0) << "points outside the window must hold 0.0";

  // Record (day - 1) x 8 + t holds threshold t of that day, from member 1 alone, screened.
  for (int day : {1, 2, 17, 30}) {
    const std::vector<float> m1 = member1_day(day);
    for (int t = 1; t <= nthresholds; ++t) {
      SCOPED_TRACE("day " + std::to_string(day) + " threshold " + std::to_string(t));
      const std::vector<float> p = read_record_at(in, (day - 1) * 8 + t);
      int differ = 0;
      for (int j = win_j0; j <= win_j1; ++j)
        for (int i = win_i0; i <= win_i1; ++i) {
          const float v = m1[at(i, j)] > limit ? 0.0f : m1[at(i, j)];
          differ += testkit::bits(p[at(i, j)]) != testkit::bits(exceed_prob(&v, 1, thresholds[t - 1]));
        }
      EXPECT_EQ(differ, 0);
      for (int k = 0; k < int(std::size(specials)); ++k) {
        SCOPED_TRACE(specials[k].why);
        const float got = p[at(special_col + k, 10 + day)];
        const float v = specials[k].v;
        if (v == 100000.0f || v == 3000.0f) {
          EXPECT_GT(got, 99.0f);  // almost the whole interval below the member
        } else if (v == thresholds[t - 1]) {
          EXPECT_EQ(testkit::bits(got), testkit::bits(50.0f));
        } else if (v == 0.254f || v == 50.8f) {
          if (v > thresholds[t - 1])
            EXPECT_GT(got, 50.0f);
          else
            EXPECT_EQ(testkit::bits(got), testkit::bits(0.0f));
        } else {
          EXPECT_EQ(testkit::bits(got), testkit::bits(0.0f));
        }
      }
    }
  }

  // The values known without the estimator, in record (day - 1) x 8 + t.
  for (int day : hard_days)
    for (int t = 1; t <= nthresholds; ++t) {
      const std::vector<float> p = read_record_at(in, (day - 1) * 8 + t);
      for (int k = 0; k < nhard; ++k) {
        SCOPED_TRACE("day " + std::to_string(day) + " threshold " + std::to_string(t) + ": " +
                     hard_values[k].why);
        EXPECT_EQ(testkit::bits(p[at(hard_col + nhard * (t - 1) + k, hard_row)]),
                  testkit::bits(hard_values[k].want));
      }
    }
}

TEST_F(ensverify_run, tally_files_written_by_tallyreset_are_read_and_left_unchanged) {
  testkit::scratch s;
  fill(s);
  fs::remove(s.path("hit.txt"));
  fs::remove(s.path("miss.txt"));
  const testkit::run_result reset = testkit::run("tallyreset", s.dir, {}, 120);
  ASSERT_EQ(reset.status, 0) << reset.err;
  const std::string hit = testkit::read_file(s.path("hit.txt"));
  const std::string miss = testkit::read_file(s.path("miss.txt"));
  // The whole layout, five radius blocks: the run reads the first 3240 lines of each.
  ASSERT_EQ(std::count(hit.begin(), hit.end(), '\n'), 16200);
  ASSERT_EQ(std::count(miss.begin(), miss.end(), '\n'), 16200);

  const testkit::run_result r = testkit::run("ensverify", s.dir, {}, 600);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out).size(), 9u + 1 + 61 + 1);
  EXPECT_TRUE(testkit::read_file(s.path("hit.txt")) == hit) << "hit.txt changed";
  EXPECT_TRUE(testkit::read_file(s.path("miss.txt")) == miss) << "miss.txt changed";
  EXPECT_EQ(fs::file_size(s.path("prob.dat")), std::uintmax_t(240 * record_size));
}

TEST_F(ensverify_run, bad_inputs_stop_with_the_library_message_and_no_probability_file) {
  const std::string ten_lines = subset_lines();
  const std::string member1 = testkit::read_file(shared->dir.path("other"));
  struct Case {
    const char* why;
    const char* file;      // the input made bad ("" for none removed)
    std::string contents;  // its new contents
    bool remove;           // remove it instead
    std::string stop;      // in the message: the unit and its file
    std::string cause;     // in the message
    std::string out;       // standard output before the stop
    bool left_empty;       // a missing input stays behind, empty
    bool directory = false;  // replace it by a directory of that name
  };
  // A record of five values, whole: its length word and trailing word say 5.
  const std::string short_record = testkit::record_bytes(std::vector<float>(5, 2.0f));
  // A length word past the end of the file, and 16 bytes after it.
  std::string claims_more(20, '\x7f');
  {
    const std::int32_t big = 0x7ffffff0;
    std::memcpy(claims_more.data(), &big, 4);
  }
  std::string letter = tally_lines(3240);
  letter[std::size_t(80 * 6 + 34)] = 'x';  // line 7, field 4
  const Case cases[] = {
      {"a Member file of 29 records: stops before any line", "p2.dat",
       member1.substr(0, std::size_t(29 * record_size)), false, "read_record unit 13 (p2.dat)",
       "record 30", "", false},
      {"a missing Member file is created empty and stops at its first record", "n1.dat", "", true,
       "read_record unit 16 (n1.dat)", "record 1", "", true},
      {"a record shorter than the read: the second member file fails, after the first passed",
       "p1.dat", short_record, false, "read_record unit 12 (p1.dat)",
       "record 1 holds 5 reals, 272586 asked (a record shorter than the read)", "", false},
      {"a length word that claims more bytes than the file holds: the observation comes last",
       "ST4.dat", claims_more, false, "read_record unit 41 (ST4.dat)",
       "file ends inside record 1 (2147483640 bytes needed, 20 left)", "", false},
      {"a hit file one line short: the subset listing stays", "hit.txt", tally_lines(3239), false,
       "read_tally_line unit 90 (hit.txt)", "3240", ten_lines, false},
      {"a letter in a tally field", "miss.txt", letter, false, "read_tally_line unit 91 (miss.txt)",
       "line 7", ten_lines, false},
      {"a missing miss file is created empty and stops at its first line", "miss.txt", "", true,
       "read_tally_line unit 91 (miss.txt)", "line 1", ten_lines, true},
      {"a directory in place of a Member file", "p3.dat", "", true, "open_unit unit 14 (p3.dat)",
       "Is a directory", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::scratch s;
    fill(s);
    fs::remove(s.path(c.file));
    if (!c.remove) testkit::write_file(s.path(c.file), c.contents);
    if (c.directory) fs::create_directory(s.path(c.file));
    const testkit::run_result r = testkit::run("ensverify", s.dir, {}, 120);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.stop), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line on standard error";
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(testkit::exists(s.path("prob.dat")));
    if (c.directory)
      EXPECT_FALSE(testkit::exists(s.path("roc.txt"))) << "the stop comes while connecting";
    else
      EXPECT_EQ(testkit::read_file(s.path("roc.txt")), "") << "connected first, left empty";
    if (c.left_empty) {
      EXPECT_EQ(testkit::read_file(s.path(c.file)), "");
    }
  }
}

TEST_F(ensverify_run, a_run_that_stops_leaves_an_earlier_probability_file_untouched) {
  // A short Member file together with a short hit file: the member file is found first, as a
  // run reading every input before it lists anything would find it.
  testkit::scratch s;
  fill(s);
  testkit::write_file(s.path("prob.dat"), "an earlier run's output");
  fs::remove(s.path("cn.dat"));
  testkit::write_file(s.path("cn.dat"), testkit::read_file(shared->dir.path("member1")).substr(0, std::size_t(3 * record_size + 100)));
  testkit::write_file(s.path("hit.txt"), tally_lines(10));
  const testkit::run_result r = testkit::run("ensverify", s.dir, {}, 120);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("read_record unit 11 (cn.dat)"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testkit::read_file(s.path("prob.dat")), "an earlier run's output");
  // Put right, the member file lets the run go on to the hit file, after the subset listing.
  fs::remove(s.path("cn.dat"));
  fs::create_hard_link(shared->dir.path("member1"), s.path("cn.dat"));
  const testkit::run_result r2 = testkit::run("ensverify", s.dir, {}, 120);
  EXPECT_EQ(r2.status, 2);
  EXPECT_NE(r2.err.find("read_tally_line unit 90 (hit.txt)"), std::string::npos) << r2.err;
  EXPECT_EQ(r2.out, subset_lines());
  EXPECT_EQ(testkit::read_file(s.path("prob.dat")), "an earlier run's output");
}

}  // namespace
