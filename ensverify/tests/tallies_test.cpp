// tallies_test.cpp: the hit and miss tallies: where each count lands, how many lines are read,
// and which failure stops the read when both files are bad (a stop ends the process, so those
// run as death tests).
#include "tallies.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "io.hpp"
#include "testkit.hpp"

namespace {

constexpr int hit_unit = 90, miss_unit = 91;

using testkit::in_scratch;

// A Tally line whose field t holds sign x (10 x line + t): every count says where it came from.
std::string tally_line(int line, int sign) {
  std::string s;
  for (int t = 1; t <= nthresholds; ++t) {
    char field[16];
    std::snprintf(field, sizeof field, "%8d.", sign * (10 * line + t));
    if (t > 1) s += ' ';
    s += field;
  }
  return s + '\n';
}

// Lines 1 to count; line `letter_at` (if any) has a letter in its fourth field.
std::string tally_file(int count, int sign, int letter_at = 0) {
  std::string s;
  for (int line = 1; line <= count; ++line) {
    std::string l = tally_line(line, sign);
    if (line == letter_at) l[34] = 'x';
    s += l;
  }
  return s;
}

TEST(tallies, counts_land_at_bin_threshold_day_subset) {
  struct Case {
    const char* why;
    int nsubsets;
  };
  const Case cases[] = {
      {"one subset: the first 360 lines", 1},
      {"two subsets: the second starts at line 361", 2},
      {"the run's nine subsets: the 3240 lines of the first radius block", 9},
  };
  const float unset = std::numeric_limits<float>::quiet_NaN();
  constexpr int guard = 64;  // reals past the end that must stay untouched
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    in_scratch d;
    const int lines = c.nsubsets * days * nbins;
    // The line after the last one read stands for the next radius block: a letter there shows
    // it is never read.
    testkit::write_file("hit.txt", tally_file(lines + 1, +1, lines + 1));
    testkit::write_file("miss.txt", tally_file(lines + 1, -1, lines + 1));
    std::vector<float> hit(std::size_t(c.nsubsets) * tally_block + guard, unset);
    std::vector<float> miss(hit);
    open_unit(hit_unit, "hit.txt", form::text);
    open_unit(miss_unit, "miss.txt", form::text);
    read_tallies(hit_unit, miss_unit, c.nsubsets, hit.data(), miss.data());
    close_unit(hit_unit);
    close_unit(miss_unit);

    int wrong = 0;
    for (int s = 1; s <= c.nsubsets; ++s)
      for (int day = 1; day <= days; ++day)
        for (int bin = 1; bin <= nbins; ++bin)
          for (int t = 1; t <= nthresholds; ++t) {
            // The file's order: subset, day, bin, one line each; the threshold is the field.
            const int line = (s - 1) * 360 + (day - 1) * 12 + bin;
            const std::size_t at = std::size_t(((s - 1) * 30 + day - 1) * 96 + (t - 1) * 12 + bin - 1);
            const float want = float(10 * line + t);
            if (hit[at] != want || miss[at] != -want) {
              if (++wrong <= 5)
                ADD_FAILURE() << "subset " << s << " day " << day << " bin " << bin
                              << " threshold " << t << ": hit " << hit[at] << " miss " << miss[at]
                              << ", want " << want;
            }
          }
    EXPECT_EQ(wrong, 0);
    for (std::size_t k = hit.size() - guard; k < hit.size(); ++k) {
      EXPECT_EQ(testkit::bits(hit[k]), testkit::bits(unset)) << "hit written past its end at " << k;
      EXPECT_EQ(testkit::bits(miss[k]), testkit::bits(unset)) << "miss written past its end at " << k;
    }
  }
}

// The files are read line for line in step, hit before miss: of two faults the one whose read
// comes first in that order stops the run, whichever file it is in.
TEST(tallies, of_two_bad_files_the_first_read_in_step_stops) {
  struct Case {
    const char* why;
    std::string hit, miss;
    const char* msg;  // regular expression on standard error
  };
  const Case cases[] = {
      {"miss ends after line 50, hit has a letter at line 100: miss's read of line 51 comes first",
       tally_file(3240, +1, 100), tally_file(50, -1),
       "read_tally_line unit 91 \\(miss.txt\\): file ends before line 51\n"},
      {"hit ends after line 50, miss has a letter at line 100: hit's read of line 51 comes first",
       tally_file(50, +1), tally_file(3240, -1, 100),
       "read_tally_line unit 90 \\(hit.txt\\): file ends before line 51\n"},
      {"a letter on line 7 of both: hit's line is read first", tally_file(3240, +1, 7),
       tally_file(3240, -1, 7), "read_tally_line unit 90 \\(hit.txt\\): line 7 field 4"},
      {"a letter on line 7 of miss, hit ends after line 7: miss line 7 precedes hit line 8",
       tally_file(7, +1), tally_file(3240, -1, 7),
       "read_tally_line unit 91 \\(miss.txt\\): line 7 field 4"},
      {"hit of 3239 lines: stops at the last hit read, before miss line 3240 (bad too) is read",
       tally_file(3239, +1), tally_file(3240, -1, 3240),
       "read_tally_line unit 90 \\(hit.txt\\): file ends before line 3240\n"},
      {"an empty miss file: stops at its first line, before hit line 2 (bad too) is read",
       tally_file(3240, +1, 2), "", "read_tally_line unit 91 \\(miss.txt\\): file ends before line 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    in_scratch d;
    testkit::write_file("hit.txt", c.hit);
    testkit::write_file("miss.txt", c.miss);
    auto read_nine = [] {
      open_unit(hit_unit, "hit.txt", form::text);
      open_unit(miss_unit, "miss.txt", form::text);
      std::vector<float> hit(std::size_t(9) * tally_block);
      std::vector<float> miss(hit.size());
      read_tallies(hit_unit, miss_unit, 9, hit.data(), miss.data());
      std::exit(0);
    };
    EXPECT_EXIT(read_nine(), testing::ExitedWithCode(2), c.msg);
  }
}

}  // namespace
