// atomic_test.cpp: what the library promises about files when a run ends well, stops or meets
// a pipe: outputs appear whole under their real names at the end and never earlier, a stop
// leaves every earlier file as it was and no temporary file, inputs are only read, and a pipe's
// end of file reaches its reader.
//
// Stops are taken in process through the stop hook where the process goes on afterwards, and
// as death tests where the normal end (which ends the process) is the point.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "io.hpp"
#include "testkit.hpp"

namespace {

using testkit::in_scratch;

struct stopped {
  std::string line;
};
void throw_stop(const char* line) { throw stopped{line}; }

// Runs f with stops taken as exceptions; returns the stop's line, or "" when f ended normally.
template <class F>
std::string stop_of(F f) {
  set_io_stop_hook(throw_stop);
  std::string line;
  try {
    f();
  } catch (const stopped& s) {
    line = s.line;
  }
  set_io_stop_hook(nullptr);
  return line;
}

// The names in the working directory, hidden ones (temporary outputs) included.
std::set<std::string> names() {
  std::set<std::string> v;
  DIR* d = opendir(".");
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) v.insert(e->d_name);
  closedir(d);
  return v;
}

const std::vector<float> three = {1.5f, -2.0f, 3.25f};

TEST(outputs, a_written_file_replaces_the_earlier_one_only_when_the_unit_closes) {
  in_scratch d;
  testkit::write_file("obsprec.dat", std::string(5000, 'z'));
  ASSERT_EQ(chmod("obsprec.dat", 0640), 0);
  open_unit(10, "obsprec.dat", form::records);
  write_record(10, three.data(), 3);
  write_record(10, three.data(), 3);
  EXPECT_EQ(testkit::read_file("obsprec.dat"), std::string(5000, 'z')) << "untouched while written";
  EXPECT_EQ(names().size(), 2u) << "the temporary file sits beside it";
  close_unit(10);
  EXPECT_EQ(testkit::read_file("obsprec.dat"),
            testkit::record_bytes(three) + testkit::record_bytes(three))
      << "exactly what was written, the older longer file's rest gone";
  EXPECT_EQ(names(), std::set<std::string>{"obsprec.dat"});
  struct stat st;
  ASSERT_EQ(stat("obsprec.dat", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the earlier file's permissions are kept";
}

TEST(outputs, a_symbolic_link_keeps_pointing_at_the_replaced_file) {
  in_scratch d;
  ASSERT_EQ(mkdir("store", 0755), 0);
  testkit::write_file("store/fort.51", "old");
  ASSERT_EQ(symlink("store/fort.51", "fort.51"), 0);
  ASSERT_EQ(symlink("store/new.dat", "dangling.dat"), 0);
  write_record(51, three.data(), 3);  // the default name of unit 51
  open_unit(52, "dangling.dat", form::records);
  write_record(52, three.data(), 1);
  close_unit(51);
  close_unit(52);
  struct stat st;
  ASSERT_EQ(lstat("fort.51", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testkit::read_file("store/fort.51"), testkit::record_bytes(three));
  ASSERT_EQ(lstat("dangling.dat", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testkit::read_file("store/new.dat"), testkit::record_bytes({1.5f}));
}

TEST(outputs, reads_then_a_write_keep_what_the_reads_passed_over) {
  in_scratch d;
  testkit::write_records("m.dat", {{1, 2}, {3, 4}, {5, 6}});
  open_unit(12, "m.dat", form::records);
  float v[2];
  read_record(12, v, 2);
  write_record(12, three.data(), 3);  // where the reads stopped
  close_unit(12);
  EXPECT_EQ(testkit::read_file("m.dat"),
            testkit::record_bytes({1, 2}) + testkit::record_bytes(three));
}

// Each case writes the two units as tallyreset does and then meets its failure; neither file
// may change and no temporary file may stay.
TEST(outputs, a_stop_leaves_every_earlier_file_as_it_was) {
  struct Case {
    const char* why;
    bool full_device;      // hit.txt is a link to /dev/full
    bool stop_before_end;  // a read of a missing unit stops the run before its end
  };
  const Case cases[] = {
      {"one output on a full device: the other is not replaced either", true, false},
      {"a stop elsewhere after both were written", false, true},
  };
  const float zeros[8] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    in_scratch d;
    if (c.full_device)
      ASSERT_EQ(symlink("/dev/full", "hit.txt"), 0);
    else
      testkit::write_file("hit.txt", "earlier hit\n");
    testkit::write_file("miss.txt", "earlier miss\n");
    const std::set<std::string> before = names();
    const std::string line = stop_of([&] {
      open_unit(31, "hit.txt", form::text);
      open_unit(32, "miss.txt", form::text);
      for (int k = 0; k < 2000; ++k) {  // more than a buffer's worth
        write_tally_line(31, zeros);
        write_tally_line(32, zeros);
      }
      if (c.stop_before_end) {
        float v[1];
        read_record(9, v, 1);
      }
      stop_run();
    });
    if (c.full_device)
      EXPECT_NE(line.find("unit 31 (hit.txt): No space left on device"), std::string::npos) << line;
    else
      EXPECT_NE(line.find("read_record unit 9 (fort.9): missing (created empty)"),
                std::string::npos)
          << line;
    EXPECT_EQ(testkit::read_file("miss.txt"), "earlier miss\n");
    if (!c.full_device) {
      EXPECT_EQ(testkit::read_file("hit.txt"), "earlier hit\n");
    }
    std::set<std::string> after = names();
    after.erase("fort.9");
    EXPECT_EQ(after, before) << "no temporary file stays";
    // Every unit is unbound after the stop, as after a process's end.
    EXPECT_EQ(stop_of([] {
                open_unit(31, "again.txt", form::text);
                close_unit(31);
              }),
              "");
  }
}

TEST(outputs, the_normal_end_replaces_both_files_and_creates_an_unused_missing_one_empty) {
  in_scratch d;
  testkit::write_file("miss.txt", std::string(100000, 'x'));
  auto run = [] {
    const float zeros[8] = {};
    open_unit(31, "hit.txt", form::text);
    open_unit(32, "miss.txt", form::text);
    open_unit(69, "roc.txt", form::text);  // connected, never written
    write_tally_line(31, zeros);
    write_tally_line(32, zeros);
    if (testkit::exists("hit.txt") || testkit::exists("roc.txt")) std::exit(3);  // not yet
    stop_run();
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(testkit::read_file("hit.txt").size(), 80u);
  EXPECT_EQ(testkit::read_file("miss.txt"), testkit::read_file("hit.txt"));
  EXPECT_EQ(testkit::read_file("roc.txt"), "");
  EXPECT_EQ(names(), (std::set<std::string>{"hit.txt", "miss.txt", "roc.txt"}));
}

// Permissions bind root only as another user: the children run as nobody.
TEST(outputs, a_file_or_directory_that_may_not_be_written_stops_the_write) {
  struct Case {
    const char* why;
    mode_t dir_mode, file_mode;
  };
  const Case cases[] = {
      {"a read-only file in a writable directory", 0777, 0444},
      {"a writable file in a read-only directory: it cannot be replaced", 0555, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    in_scratch d;
    ASSERT_EQ(chmod(".", 0755), 0);
    ASSERT_EQ(mkdir("w", 0777), 0);
    testkit::write_file("w/out.dat", "earlier");
    ASSERT_EQ(chmod("w/out.dat", c.file_mode), 0);
    ASSERT_EQ(chmod("w", c.dir_mode), 0);
    auto write_it = [] {
      if (!testkit::drop_root()) std::exit(3);
      open_unit(10, "w/out.dat", form::records);
      write_record(10, three.data(), 3);
      stop_run();
    };
    EXPECT_EXIT(write_it(), testing::ExitedWithCode(2),
                "^[^\n]*: write_record unit 10 \\(w/out.dat\\): Permission denied\n$");
    ASSERT_EQ(chmod("w", 0777), 0);
    EXPECT_EQ(testkit::read_file("w/out.dat"), "earlier");
  }
}

TEST(inputs, a_pipe_ends_where_its_writer_stops) {
  in_scratch d;
  ASSERT_EQ(mkfifo("degrib1d.dat", 0600), 0);
  const std::string part = testkit::record_bytes(three).substr(0, 9);  // length word and 5 bytes
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    alarm(20);
    testkit::write_file("degrib1d.dat", part);  // waits for the reader, writes, closes
    _exit(0);
  }
  auto read_it = [] {
    alarm(20);  // a reader that holds a write end itself would wait here for ever
    open_unit(9, "degrib1d.dat", form::records);
    float v[3];
    read_record(9, v, 3);
    std::exit(0);
  };
  EXPECT_EXIT(read_it(), testing::ExitedWithCode(2),
              "read_record unit 9 \\(degrib1d.dat\\): file ends inside record 1");
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
}

TEST(inputs, reading_changes_nothing_and_a_last_line_without_its_end_counts) {
  in_scratch d;
  const std::string one = std::string(7, ' ') + "5.";
  testkit::write_file("hit.txt", one);  // the only line, without its line end
  testkit::write_records("r.dat", {{1, 2}});
  const std::string line = stop_of([] {
    float v[8];
    open_unit(12, "r.dat", form::records);
    read_record(12, nullptr, 0);  // an empty read with no destination
    close_unit(12);
    open_unit(90, "hit.txt", form::text);
    read_tally_line(90, v);
    if (v[0] != 5.0f) std::abort();
    read_tally_line(90, v);
  });
  EXPECT_NE(line.find("read_tally_line unit 90 (hit.txt): file ends before line 2"),
            std::string::npos)
      << line;
  EXPECT_EQ(testkit::read_file("hit.txt"), one);
  EXPECT_EQ(testkit::read_file("r.dat"), testkit::record_bytes({1, 2}));
  EXPECT_EQ(names(), (std::set<std::string>{"hit.txt", "r.dat"}));
}

}  // namespace
