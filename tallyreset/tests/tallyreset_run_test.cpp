// tallyreset_run_test.cpp: runs the built tallyreset in scratch directories and checks the two
// Tally files it leaves: 16200 lines of eight zero fields each, identical, whatever was there
// before; and the clear stop when a file cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "testkit.hpp"

namespace {

// Eight fields of seven blanks, the digit 0 and a decimal point, joined by single blanks.
const std::string zero_line =
    "       0.        0.        0.        0.        0.        0.        0.        0.\n";

// 16200 zero lines, one per radius, subset, day and bin (5 x 9 x 30 x 12): the whole expected
// content of each Tally file.
std::string zero_file() {
  std::string s;
  for (int k = 0; k < 16200; ++k) s += zero_line;
  return s;
}

TEST(tallyreset_run, writes_two_identical_files_of_zero_lines) {
  // With 80 bytes a line, each expected file is 16200 x 80 = 1296000 bytes.
  ASSERT_EQ(zero_line.size(), 80u) << "79 characters and the line end";
  const std::string want = zero_file();
  struct Case {
    const char* why;
    const char* before;
    std::size_t length;
  };
  // 3000000 bytes is longer than the 1296000 expected, so output written over it without cutting
  // would leave trailing x's; 100 bytes is shorter than the first line block.
  const Case cases[] = {
      {"no files yet: both are created", nullptr, 0},
      {"longer files from before are cut after line 16200", "x", 3000000},
      {"shorter files from before are written over from their first line", "y", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::scratch d;
    // An earlier file is `length` copies of one character, placed under both output names.
    if (c.before)
      for (const char* name : {"hit.txt", "miss.txt"})
        testkit::write_file(d.path(name), std::string(c.length, c.before[0]));
    const testkit::run_result r = testkit::run("tallyreset", d.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (const char* name : {"hit.txt", "miss.txt"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(testkit::exists(d.path(name)));
      const std::string got = testkit::read_file(d.path(name));
      EXPECT_EQ(got.size(), want.size());
      // Comparing with == instead of EXPECT_EQ makes a failure report just the offset of the first
      // differing byte, found by std::mismatch, not both large strings.
      EXPECT_TRUE(got == want)
          << "first difference at byte "
          << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    }
  }
}

TEST(tallyreset_run, a_file_that_cannot_be_written_stops_the_run) {
  enum class how { full_device, missing_directory, read_only_directory };
  struct Case {
    const char* why;
    const char* name;  // the file made unwritable
    how h;
    const char* cause;
  };
  const Case cases[] = {
      {"hit.txt on a full device", "hit.txt", how::full_device, "No space left on device"},
      {"miss.txt on a full device", "miss.txt", how::full_device, "No space left on device"},
      {"miss.txt pointing into a missing directory", "miss.txt", how::missing_directory,
       "No such file or directory"},
      {"a working directory that cannot be written", "hit.txt", how::read_only_directory,
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::scratch d;
    testkit::run_result r;
    if (c.h == how::read_only_directory) {
      // Mode 0555 leaves the scratch directory readable but not writable, so creating hit.txt
      // there must fail.
      ASSERT_EQ(chmod(d.dir.c_str(), 0555), 0);
      r = testkit::run_unprivileged("tallyreset", d.dir, {}, 60);  // root writes there regardless
      // Status 126 means the run could not start as an unprivileged user, so the case is skipped,
      // not failed.
      if (r.status == 126) GTEST_SKIP() << "cannot run as an unprivileged user here";
    } else {
      // The output name becomes a symbolic link: writes through /dev/full fail for lack of space,
      // and a link into a directory that does not exist cannot be opened.
      const char* target = c.h == how::full_device ? "/dev/full" : "no/such/dir/x.txt";
      ASSERT_EQ(symlink(target, d.path(c.name).c_str()), 0);
      r = testkit::run("tallyreset", d.dir, {}, 60);
    }
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    // The only newline is the last character, so standard error holds exactly one line, which must
    // name the file in parentheses and the system's cause.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find(std::string("(") + c.name + ")"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
  }
}

}  // namespace
