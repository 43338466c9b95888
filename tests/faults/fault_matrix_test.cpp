// fault_matrix_test.cpp: the suite's programs and tools against everything a user's machine can
// do to them, run as built in scratch directories.
//
// Inputs, each in turn: missing, empty, cut inside the first length word or line, inside the
// first record, one byte before its end (or one line short for text), a length word larger than
// the file, a negative one, bytes that are no text, and a short input through a named pipe.
// Outputs: a read-only directory (as nobody when the tests run as root), /dev/full through a
// symbolic link, a 1 MB file system that fills in the middle of the write, an earlier and longer
// file. Standard output closed and full. SIGTERM and SIGKILL in the middle of the write.
//
// Every case ends with the clear stop (status 2, one line on standard error naming the program
// and the file) or, for a kill, the signal; and then every earlier output and every input is as
// it was (same file, same size, same time of last change and the same bytes at both ends; small
// files byte for byte), no temporary file stays (except after SIGKILL, which nothing can clean
// up), and no output exists under its real name that did not before. Where a run ends well, its
// output is byte for byte that of a clean run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

// ---- running a program -------------------------------------------------------------------------

enum class out_to { pipe, closed, full };

struct outcome {
  int status = -1;  // exit status, or 128 + signal number
  bool timed_out = false;
  std::string out, err;
};

// Runs a built program in dir with standard output as asked. `watch_dir`, when given, is watched
// for new names; `on_new` gets each one with the pid and may kill it.
outcome launch(const std::string& prog, const std::string& dir,
               const std::vector<std::string>& args, out_to o = out_to::pipe,
               bool unprivileged = false, const std::string& watch_dir = "",
               const std::function<void(pid_t, const std::string&)>& on_new = {},
               double timeout_s = 300) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  int ino = -1;
  if (!watch_dir.empty()) {
    ino = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(ino, watch_dir.c_str(), IN_CREATE);
  }
  const std::string exe = testkit::bin(prog);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    if (o == out_to::pipe) dup2(out[1], 1);
    if (o == out_to::full) dup2(open("/dev/full", O_WRONLY), 1);
    dup2(err[1], 2);
    if (o == out_to::closed) close(1);
    signal(SIGPIPE, SIG_DFL);
    if (unprivileged && !testkit::drop_root()) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  outcome r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  bool open_out = true, open_err = true;
  char buf[65536];
  while (open_out || open_err) {
    pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {ino, POLLIN, 0}};
    if (!open_out) p[0].fd = -1;
    if (!open_err) p[1].fd = -1;
    poll(p, 3, 50);
    for (int k = 0; k < 2; ++k)
      if (p[k].revents) {
        const ssize_t n = read(p[k].fd, buf, sizeof buf);
        if (n > 0)
          (k == 0 ? r.out : r.err).append(buf, std::size_t(n));
        else
          (k == 0 ? open_out : open_err) = false;
      }
    if (ino >= 0 && p[2].revents) {
      alignas(inotify_event) char ev[4096];
      const ssize_t n = read(ino, ev, sizeof ev);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(ev + at);
        if (e->len && on_new) on_new(pid, e->name);
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  close(out[0]);
  close(err[0]);
  if (ino >= 0) close(ino);
  return r;
}

// ---- files ---------------------------------------------------------------------------------

// What a file is: the same inode, size and time of last change, and the same bytes at both
// ends (all of them for a file of up to 8 MB), so that any write into it or any replacement
// shows.
struct file_state {
  bool exists = false;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string ends;
  bool operator==(const file_state&) const = default;
};

file_state state_of(const std::string& path) {
  file_state s;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (!S_ISREG(st.st_mode)) return s;
  const int fd = open(path.c_str(), O_RDONLY);
  const off_t part = st.st_size <= (8 << 20) ? st.st_size : 4096;
  s.ends.resize(std::size_t(part));
  if (pread(fd, s.ends.data(), std::size_t(part), 0) != part) s.ends = "(unreadable)";
  if (st.st_size > part) {
    std::string tail(std::size_t(part), '\0');
    if (pread(fd, tail.data(), std::size_t(part), st.st_size - part) != part) tail = "(unreadable)";
    s.ends += tail;
  }
  close(fd);
  return s;
}

bool same_bytes(const std::string& a, const std::string& b) {
  const int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> x(1 << 20), y(1 << 20);
  while (same) {
    const ssize_t na = read(fa, x.data(), x.size()), nb = read(fb, y.data(), y.size());
    if (na != nb || (na > 0 && std::memcmp(x.data(), y.data(), std::size_t(na)) != 0)) same = false;
    if (na <= 0) break;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> v;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) v.push_back(e->d_name);
    closedir(d);
  }
  std::sort(v.begin(), v.end());
  return v;
}

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::string le32(std::int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

// A copy of the first n bytes of a file.
void copy_head(const std::string& from, const std::string& to, std::int64_t n) {
  fs::remove(to);
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::int64_t left = n; left > 0;) {
    const ssize_t k = copy_file_range(in, nullptr, out, nullptr, std::size_t(left), 0);
    if (k <= 0) throw std::runtime_error("copy_file_range " + from);
    left -= k;
  }
  close(in);
  close(out);
}

// ---- the programs ------------------------------------------------------------------------------

struct program {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> inputs;   // damaged in turn
  std::vector<std::string> context;  // read or connected, never damaged here
  std::vector<std::string> outputs;
  bool prints;  // writes standard output
  // The cause when the output is /dev/full, where it is not "No space left on device": a
  // NetCDF-4 file needs a file it can seek in.
  const char* device_cause = nullptr;
};

const std::vector<std::string> record_inputs = {"cn.dat", "p1.dat",  "p2.dat",      "p3.dat",
                                                "p4.dat", "n1.dat",  "n2.dat",      "n3.dat",
                                                "n4.dat", "ST4.dat", "degrib1d.dat"};
bool is_records(const std::string& name) {
  return std::find(record_inputs.begin(), record_inputs.end(), name) != record_inputs.end();
}

const program programs[] = {
    {"listgrid_full", {}, {"gempak.txt"}, {}, {"fort.51"}, false},
    {"listgrid_clip", {}, {"gempak.txt"}, {}, {"fort.51"}, false},
    {"obsremap", {}, {"degrib1d.dat"}, {}, {"obsprec.dat"}, true},
    {"ensverify",
     {},
     {"cn.dat", "p1.dat", "p2.dat", "p3.dat", "p4.dat", "n1.dat", "n2.dat", "n3.dat", "n4.dat",
      "ST4.dat", "hit.txt", "miss.txt"},
     {"roc.txt"},
     {"prob.dat"},
     true},
    {"tallyreset", {}, {}, {}, {"hit.txt", "miss.txt"}, false},
    {"sampledata", {"listing"}, {}, {}, {"gempak.txt"}, false},
    {"gridpoints", {"enumerate", "verification"}, {}, {}, {}, true},
    {"grib2rec", {"st4.grb2", "st4.dat"}, {}, {"st4.grb2"}, {"st4.dat"}, false},
    {"rec2nc", {"cn.dat", "cn.nc"}, {}, {"cn.dat"}, {"cn.nc"}, false, "not a regular file"},
    // Four pixels a point: the picture's temporary file lives long enough for a kill to land.
    {"gridview",
     {"png", "cn.dat", "--record", "3", "--zoom", "4", "-o", "map.png"},
     {},
     {"cn.dat"},
     {"map.png"},
     false},
    // The analysis as a window of one message: both passes over the input, the plan and the sum.
    {"grib2rec",
     {"--period", "2022-08-04T12/2022-08-05T12", "st4.grb2", "st4w.dat"},
     {},
     {"st4.grb2"},
     {"st4w.dat"},
     false},
    // A regional analysis on a grid of its own, remapped (its table kept in the matrix's cache).
    {"grib2rec", {"--to", "verification", "msr.grb", "msrv.dat"}, {}, {"msr.grb"}, {"msrv.dat"}, false},
};

// The inputs of every program, and each program's output from a clean run, in a directory of
// the build that every test process of this file shares: made once (under a lock, since the
// tests run in parallel processes) and again only when a program was built anew.
struct world {
  std::string dir = FAULT_WORLD_DIR;
  std::string path(const std::string& name) const { return dir + "/inputs/" + name; }
  std::string clean(const std::string& prog, const std::string& name) const {
    return dir + "/clean/" + prog + "/" + name;
  }
};
world* w = nullptr;

std::int64_t mtime_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void make_world(const world& wd) {
  fs::remove_all(wd.dir + "/inputs");
  fs::remove_all(wd.dir + "/clean");
  const std::string in = wd.dir + "/inputs";
  fs::create_directories(in);
  ASSERT_EQ(launch("sampledata", in, {"all"}).status, 0);
  ASSERT_EQ(launch("tallyreset", in, {}).status, 0);
  fs::copy_file(FAULT_GRIB_SAMPLE, in + "/st4.grb2");
  fs::copy_file(FAULT_GRIB_REGIONAL, in + "/msr.grb");
  testkit::write_file(in + "/roc.txt", "");
  for (const std::string& n : names_in(in)) chmod((in + "/" + n).c_str(), 0644);
  for (const program& p : programs) {
    const std::string c = wd.dir + "/clean/" + p.name;
    fs::create_directories(c);
    // Two entries of one program share its directory, and the inputs linked there.
    for (const std::string& n : p.inputs)
      if (!fs::exists(c + "/" + n)) fs::create_hard_link(in + "/" + n, c + "/" + n);
    for (const std::string& n : p.context)
      if (!fs::exists(c + "/" + n)) fs::create_hard_link(in + "/" + n, c + "/" + n);
    const outcome r = launch(p.name, c, p.args);
    ASSERT_EQ(r.status, 0) << p.name << ": " << r.err;
  }
  testkit::write_file(wd.dir + "/ready", "");
}

class matrix : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    w = new world;
    // rec2nc writes its writing time into the file: a fixed one makes runs comparable. gridview
    // keeps its shore lines in a cache of the test's own.
    setenv("SOURCE_DATE_EPOCH", "1720000000", 1);
    setenv("XDG_CACHE_HOME", (w->dir + "/cache").c_str(), 1);
    fs::create_directories(w->dir);
    chmod(w->dir.c_str(), 0755);
    chmod(fs::path(w->dir).parent_path().c_str(), 0755);
    const int lock = open((w->dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    flock(lock, LOCK_EX);
    std::int64_t newest = 0;
    for (const program& p : programs) newest = std::max(newest, mtime_of(testkit::bin(p.name)));
    newest = std::max(newest, mtime_of("/proc/self/exe"));  // the cases themselves changed
    if (mtime_of(w->dir + "/ready") < newest) {
      fs::remove(w->dir + "/ready");
      make_world(*w);
    }
    close(lock);  // and with it the lock
  }
  static void TearDownTestSuite() {
    delete w;
    w = nullptr;
  }
};

// A case's working directory: the program's inputs linked in from the shared ones (a write into
// one would show in its state; a replaced one would be another file), and, when asked, an earlier
// output under each output name: a line and then a hole, longer than any output the program writes.
// A fresh directory beside the shared inputs (so they can be linked in), removed afterwards.
struct beside_inputs {
  std::string dir;
  beside_inputs() {
    fs::create_directories(w->dir + "/cases");
    std::string t = w->dir + "/cases/XXXXXX";
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    dir = t;
  }
  ~beside_inputs() {
    chmod(dir.c_str(), 0755);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

struct case_dir {
  beside_inputs s;
  std::map<std::string, file_state> before;
  case_dir(const program& p, bool earlier) {
    chmod(s.dir.c_str(), 0755);
    for (const std::string& n : p.inputs) fs::create_hard_link(w->path(n), s.path(n));
    for (const std::string& n : p.context) fs::create_hard_link(w->path(n), s.path(n));
    if (earlier)
      for (const std::string& n : p.outputs) {
        testkit::write_file(s.path(n), "an earlier run's " + n + "\n");
        fs::resize_file(s.path(n), 300 << 20);
      }
  }
  void snapshot() {
    for (const std::string& n : names_in(s.dir)) before[n] = state_of(s.path(n));
  }
  // Every file as it was, except those named; no new name but hidden ones when `allow_temp`.
  void expect_unchanged(const std::vector<std::string>& except = {}, bool allow_temp = false) {
    for (const auto& [n, st] : before) {
      if (std::find(except.begin(), except.end(), n) != except.end()) continue;
      EXPECT_TRUE(state_of(s.path(n)) == st) << n << " changed";
    }
    for (const std::string& n : names_in(s.dir)) {
      if (before.count(n) || std::find(except.begin(), except.end(), n) != except.end()) continue;
      if (allow_temp && hidden(n)) continue;
      ADD_FAILURE() << "new file " << n;
    }
  }
};

void expect_clear_stop(const outcome& r, const program& p, const std::string& file,
                       const std::string& cause = "") {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  EXPECT_EQ(r.err.rfind(std::string(p.name) + ": ", 0), 0u) << "names the program: " << r.err;
  EXPECT_NE(r.err.find(file), std::string::npos) << "names " << file << ": " << r.err;
  EXPECT_NE(r.err.find(cause), std::string::npos) << "says " << cause << ": " << r.err;
}

// ---- the cases -------------------------------------------------------------------------------

// A damaged input, in a directory with earlier outputs.
enum class damage {
  missing,
  empty,
  in_length_word,
  in_first_record,
  one_byte_short,
  past_the_end,
  negative,
  not_text,
  first_line,
  half,
  one_line_short,
  fifo
};

struct damage_case {
  damage d;
  const char* why;
  bool records, text;  // applies to record inputs, to text inputs
};
const damage_case damages[] = {
    {damage::missing, "missing: created empty, then the stop says so", true, true},
    {damage::empty, "empty", true, true},
    {damage::in_length_word, "cut inside the first length word", true, false},
    {damage::in_first_record, "cut inside the first record", true, false},
    {damage::one_byte_short, "one byte before its end", true, false},
    {damage::past_the_end, "a length word larger than the file: stop, don't allocate", true, false},
    {damage::negative, "a negative length word", true, false},
    {damage::not_text, "bytes that are no text", false, true},
    {damage::first_line, "cut inside the first line", false, true},
    {damage::half, "cut in the middle", false, true},
    {damage::one_line_short, "one line short of what is read", false, true},
    {damage::fifo, "the first 1000 bytes through a named pipe", true, true},
};

// Text inputs end where the reader stops needing lines: the listing at its end, a tally file
// after the first radius block of nine subsets (3240 lines of 80 bytes).
std::int64_t lines_read(const std::string& name, std::int64_t size) {
  if (name == "hit.txt" || name == "miss.txt") return 3240 * 80;
  return size;
}

// Makes the damaged input; returns a thread that feeds a named pipe, if one is needed.
std::thread damage_input(const std::string& dir, const std::string& name, damage d) {
  const std::string src = w->path(name), dst = dir + "/" + name;
  fs::remove(dst);
  const std::int64_t size = std::int64_t(fs::file_size(src));
  switch (d) {
    case damage::missing:
      break;
    case damage::empty:
      testkit::write_file(dst, "");
      break;
    case damage::in_length_word:
      copy_head(src, dst, 2);
      break;
    case damage::in_first_record:
      copy_head(src, dst, 100);
      break;
    case damage::one_byte_short:
      copy_head(src, dst, size - 1);
      break;
    case damage::past_the_end:
      testkit::write_file(dst, le32(1 << 30) + std::string(100, 'x'));
      break;
    case damage::negative:
      testkit::write_file(dst, le32(-8) + std::string(100, 'x'));
      break;
    case damage::not_text: {
      std::string b(4096, '\0');
      std::uint64_t x = 7;
      for (char& c : b) c = char((x = x * 6364136223846793005ULL + 1442695040888963407ULL) >> 56);
      testkit::write_file(dst, b);
      break;
    }
    case damage::first_line:
      copy_head(src, dst, 1);
      break;
    case damage::half:
      copy_head(src, dst, lines_read(name, size) / 2);
      break;
    case damage::one_line_short: {
      const std::string text =
          testkit::read_file(src).substr(0, std::size_t(lines_read(name, size)));
      const std::size_t cut = text.rfind('\n', text.size() - 2);
      testkit::write_file(dst, text.substr(0, cut + 1));
      break;
    }
    case damage::fifo: {
      if (mkfifo(dst.c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
      const std::string part = testkit::read_file(src).substr(0, 1000);
      return std::thread([dst, part] {
        // The reader may stop before it opens the pipe: give up after a while.
        for (int k = 0; k < 3000; ++k) {
          const int fd = open(dst.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            if (write(fd, part.data(), part.size()) < 0) {
            }
            close(fd);
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    }
  }
  return {};
}

TEST_F(matrix, every_damaged_input_stops_the_run_clearly_and_changes_nothing) {
  for (const program& p : programs)
    for (const std::string& in : p.inputs)
      for (const damage_case& c : damages) {
        if (!(is_records(in) ? c.records : c.text)) continue;
        SCOPED_TRACE(std::string(p.name) + ", " + in + ": " + c.why);
        case_dir d(p, true);
        std::thread feeder = damage_input(d.s.dir, in, c.d);
        d.snapshot();
        const outcome r = launch(p.name, d.s.dir, p.args, out_to::pipe, false, "", {}, 60);
        if (feeder.joinable()) feeder.join();
        expect_clear_stop(r, p, "(" + in + ")",
                          c.d == damage::missing ? "missing (created empty)" : "");
        d.expect_unchanged({in});
        if (c.d == damage::missing) {
          EXPECT_EQ(testkit::read_file(d.s.path(in)), "") << "left behind empty";
        } else if (c.d == damage::fifo) {
          struct stat st;  // a pipe's time of last change is that of the feeder's write
          EXPECT_TRUE(stat(d.s.path(in).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        } else {
          EXPECT_TRUE(state_of(d.s.path(in)) == d.before[in]) << "the damaged input as it was";
        }
      }
}

// Where an output cannot be written. Earlier outputs stay as they were, whichever output fails.
TEST_F(matrix, an_output_that_cannot_be_written_stops_the_run_and_replaces_nothing) {
  // A 1 MB file system, which every output of the suite overfills.
  testkit::scratch tiny;
  const bool mounted = mount("tmpfs", tiny.dir.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (!mounted)
    std::printf("note: the 1 MB tmpfs case is skipped: mount: %s\n", std::strerror(errno));
  enum class where { read_only_dir, dev_full, tiny_fs };
  struct Case {
    where at;
    const char* why;
    const char* cause;
  };
  const Case cases[] = {
      {where::read_only_dir, "a directory that may not be written, as nobody", "Permission denied"},
      {where::dev_full, "the output a symbolic link to /dev/full", "No space left on device"},
      {where::tiny_fs, "the output a link into a 1 MB file system that fills mid-write",
       "No space left on device"},
  };
  for (const program& p : programs)
    for (const std::string& out : p.outputs)
      for (const Case& c : cases) {
        if (c.at == where::tiny_fs && !mounted) continue;
        // An output smaller than the file system cannot fill it (gridview's map).
        if (c.at == where::tiny_fs && fs::file_size(w->clean(p.name, out)) < (1 << 20)) continue;
        // A directory that may not be written refuses the first output written: one case.
        if (c.at == where::read_only_dir && out != p.outputs.front()) continue;
        SCOPED_TRACE(std::string(p.name) + ", " + out + ": " + c.why);
        case_dir d(p, true);
        std::string file = out;
        if (c.at == where::dev_full || c.at == where::tiny_fs) {
          fs::remove(d.s.path(out));
          const std::string target = c.at == where::dev_full ? "/dev/full" : tiny.path(out);
          if (c.at == where::tiny_fs) testkit::write_file(target, "an earlier run's output\n");
          fs::create_symlink(target, d.s.path(out));
        }
        d.snapshot();
        const file_state target_before = state_of(tiny.path(out));
        if (c.at == where::read_only_dir) chmod(d.s.dir.c_str(), 0555);
        const outcome r = c.at == where::read_only_dir
                              ? launch(p.name, d.s.dir, p.args, out_to::pipe, true)
                              : launch(p.name, d.s.dir, p.args);
        chmod(d.s.dir.c_str(), 0755);
        expect_clear_stop(r, p, out,
                          c.at == where::dev_full && p.device_cause ? p.device_cause : c.cause);
        d.expect_unchanged();
        if (c.at == where::tiny_fs) {
          EXPECT_TRUE(state_of(tiny.path(out)) == target_before) << "the link's target as it was";
          EXPECT_EQ(names_in(tiny.dir), std::vector<std::string>{out}) << "no temporary file";
          fs::remove(tiny.path(out));
        }
      }
  if (mounted) umount2(tiny.dir.c_str(), MNT_DETACH);
}

TEST_F(matrix, an_earlier_longer_output_is_replaced_by_exactly_this_runs_output) {
  for (const program& p : programs) {
    if (p.outputs.empty()) continue;
    SCOPED_TRACE(p.name);
    case_dir d(p, true);
    d.snapshot();
    const outcome r = launch(p.name, d.s.dir, p.args);
    EXPECT_EQ(r.status, 0) << r.err;
    d.expect_unchanged(p.outputs);
    for (const std::string& out : p.outputs)
      EXPECT_TRUE(same_bytes(d.s.path(out), w->clean(p.name, out))) << out;
  }
}

// Standard output closed or full: a program that prints stops (its listing is lost, so nothing
// is replaced); one that prints nothing runs as usual. No file becomes standard output.
TEST_F(matrix, standard_output_closed_or_full) {
  struct Case {
    out_to o;
    const char* why;
    const char* cause;
  };
  const Case cases[] = {{out_to::closed, "closed", "Bad file descriptor"},
                        {out_to::full, "on /dev/full", "No space left on device"}};
  for (const program& p : programs)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": standard output " + c.why);
      case_dir d(p, true);
      d.snapshot();
      const outcome r = launch(p.name, d.s.dir, p.args, c.o);
      if (p.prints) {
        expect_clear_stop(r, p, "standard output", c.cause);
        d.expect_unchanged();
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        d.expect_unchanged(p.outputs);
        for (const std::string& out : p.outputs)
          EXPECT_TRUE(same_bytes(d.s.path(out), w->clean(p.name, out))) << out;
      }
    }
}

// The case of the report: with standard output closed, a stop for a bad tally field used to
// flush the buffered listing into the first Member file opened.
TEST_F(matrix, a_stop_with_standard_output_closed_writes_into_no_input) {
  const program& p = programs[3];
  ASSERT_STREQ(p.name, "ensverify");
  case_dir d(p, true);
  std::string hit = testkit::read_file(w->path("hit.txt"));
  hit[80 * 6 + 34] = 'x';
  fs::remove(d.s.path("hit.txt"));
  testkit::write_file(d.s.path("hit.txt"), hit);
  d.snapshot();
  const outcome r = launch(p.name, d.s.dir, p.args, out_to::closed);
  expect_clear_stop(r, p, "(hit.txt)", "line 7");
  d.expect_unchanged();
}

// grib2rec's remap table kept between runs: whatever is found in the entry's place, or when the
// cache cannot be written, the run ends well with this run's output byte for byte.
TEST_F(matrix, a_damaged_or_unwritable_remap_cache_costs_time_never_a_result) {
  const program* p = nullptr;
  for (const program& q : programs)
    if (std::find(q.args.begin(), q.args.end(), "--to") != q.args.end()) p = &q;
  ASSERT_NE(p, nullptr);
  const std::string cache = w->dir + "/cache/precip";
  // The entry of the pair, as the clean run left it.
  std::string entry;
  for (const std::string& n : names_in(cache))
    if (n.rfind("remap-", 0) == 0) entry = cache + "/" + n;
  ASSERT_FALSE(entry.empty()) << "the clean run keeps its table";
  const std::string good = testkit::read_file(entry);
  enum class harm { missing, empty, cut_header, cut_data, flipped, directory, fifo, unreadable, dir_read_only };
  struct Case {
    harm h;
    const char* why;
  };
  const Case cases[] = {
      {harm::missing, "no entry"},
      {harm::empty, "an empty entry"},
      {harm::cut_header, "cut inside its header"},
      {harm::cut_data, "one byte short"},
      {harm::flipped, "a byte of its data changed"},
      {harm::directory, "a directory in its place"},
      {harm::fifo, "a named pipe in its place: no hang"},
      {harm::unreadable, "an entry nobody may read, as nobody"},
      {harm::dir_read_only, "a cache folder nobody may write, as nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(entry);
    switch (c.h) {
      case harm::missing: break;
      case harm::empty: testkit::write_file(entry, ""); break;
      case harm::cut_header: testkit::write_file(entry, good.substr(0, 40)); break;
      case harm::cut_data: testkit::write_file(entry, good.substr(0, good.size() - 1)); break;
      case harm::flipped: {
        std::string b = good;
        b[b.size() - 7] ^= 0x20;
        testkit::write_file(entry, b);
        break;
      }
      case harm::directory: fs::create_directories(entry); break;
      case harm::fifo: mkfifo(entry.c_str(), 0644); break;
      case harm::unreadable:
        testkit::write_file(entry, good);
        chmod(entry.c_str(), 0);
        break;
      case harm::dir_read_only: chmod(cache.c_str(), 0555); break;
    }
    const bool nobody = c.h == harm::unreadable || c.h == harm::dir_read_only;
    if (nobody) {
      chmod(w->dir.c_str(), 0755);
      chmod((w->dir + "/cache").c_str(), 0755);
      if (c.h == harm::unreadable) chmod(cache.c_str(), 0755);
    }
    case_dir d(*p, true);
    if (nobody) chmod(d.s.dir.c_str(), 0777);  // the output written as nobody
    d.snapshot();
    const outcome r = launch(p->name, d.s.dir, p->args, out_to::pipe, nobody, "", {}, 120);
    chmod(cache.c_str(), 0700);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    d.expect_unchanged(p->outputs);
    for (const std::string& out : p->outputs)
      EXPECT_TRUE(same_bytes(d.s.path(out), w->clean(p->name, out))) << out;
    fs::remove_all(entry);
    testkit::write_file(entry, good);
  }
}

TEST_F(matrix, a_run_killed_in_the_middle_of_its_write_leaves_no_output_under_the_real_name) {
  for (const program& p : programs)
    for (const int sig : {SIGTERM, SIGKILL})
      for (const bool earlier : {true, false}) {
        if (p.outputs.empty()) continue;
        SCOPED_TRACE(std::string(p.name) + (sig == SIGTERM ? ", SIGTERM" : ", SIGKILL") +
                     (earlier ? ", earlier outputs" : ", no earlier output"));
        // The signal goes as soon as a temporary output appears; a run that finishes first is
        // tried again (its outputs must then be whole).
        bool landed = false;
        for (int attempt = 0; attempt < 10 && !landed; ++attempt) {
          case_dir d(p, earlier);
          d.snapshot();
          bool sent = false;
          const outcome r = launch(p.name, d.s.dir, p.args, out_to::pipe, false, d.s.dir,
                                   [&](pid_t pid, const std::string& name) {
                                     if (!sent && hidden(name)) {
                                       kill(pid, sig);
                                       sent = true;
                                     }
                                   });
          if (r.status == 0) {  // finished before the signal: whole outputs
            for (const std::string& out : p.outputs)
              EXPECT_TRUE(same_bytes(d.s.path(out), w->clean(p.name, out))) << out;
            continue;
          }
          EXPECT_EQ(r.status, 128 + sig) << r.err;
          bool replaced = false;
          for (const std::string& out : p.outputs)
            replaced |= !(state_of(d.s.path(out)) == d.before[out]);
          if (replaced) {  // killed between its renames and its exit: whole outputs
            // Each this run's; only SIGKILL can fall between two renames and leave an earlier
            // output, whole and untouched, beside a new one.
            for (const std::string& out : p.outputs)
              EXPECT_TRUE(same_bytes(d.s.path(out), w->clean(p.name, out)) ||
                          (sig == SIGKILL && state_of(d.s.path(out)) == d.before[out]))
                  << out;
            continue;
          }
          landed = true;
          d.expect_unchanged({}, sig == SIGKILL);
        }
        EXPECT_TRUE(landed) << "no attempt was killed before its output was renamed";
      }
}

}  // namespace
