// testkit.cpp: scratch directories and program runs for the tests.
#include "testkit.hpp"

#include "io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef PRECIP_BIN_DIR
// When the build does not define PRECIP_BIN_DIR, bin() turns a bare name into "./name", which
// resolves against the working directory of the run.
#define PRECIP_BIN_DIR "."
#endif

namespace testkit {

scratch::scratch() {
  // mkdtemp needs the template to end in six X's; it fills them in place through the writable
  // buffer from data() and creates the directory with owner-only permissions.
  std::string tmpl = (std::filesystem::temp_directory_path() / "precip-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir = tmpl;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::size_t from = 0;
  // Each newline found ends a line, and the search resumes just past it: "a\nb" gives "a" here and
  // then "b" below, "a\n" gives only "a", and "" gives nothing.
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    v.push_back(text.substr(from, nl - from));
  if (from < text.size()) v.push_back(text.substr(from));
  return v;
}

std::vector<std::string> csv_fields(const std::string& line) {
  // Starting with one empty field means "" gives {""} and "a,," gives {"a","",""}; quotes get no
  // special handling, so a comma inside quotes still splits.
  std::vector<std::string> f(1);
  for (char c : line) {
    if (c == ',') f.emplace_back();
    else f.back() += c;
  }
  return f;
}

std::vector<csv_row> read_csv(const std::string& path) {
  const std::vector<std::string> ls = lines(read_file(path));
  std::vector<csv_row> rows;
  // An empty file yields no rows and checks nothing.
  if (ls.empty()) return rows;
  const std::vector<std::string> names = csv_fields(ls[0]);
  for (std::size_t k = 1; k < ls.size(); ++k) {
    const std::vector<std::string> f = csv_fields(ls[k]);
    // EXPECT rather than ASSERT lets the test go on; the loop below keeps only the fields that
    // have a header name.
    EXPECT_EQ(f.size(), names.size()) << path << ": " << ls[k];
    csv_row row;
    for (std::size_t c = 0; c < names.size() && c < f.size(); ++c) row[names[c]] = f[c];
    rows.push_back(row);
  }
  return rows;
}

std::vector<float> read_record(const std::string& path, int k, std::int64_t n) {
  std::ifstream f(path, std::ios::binary);
  // A record takes 4*n payload bytes plus two 4-byte length words, so this skips k-1 whole records
  // and the leading word of record k: n=3, k=2 gives 1*20+4 = 24.
  f.seekg(std::streamoff((k - 1) * (4 * n + 8) + 4));
  std::vector<float> v(static_cast<std::size_t>(n));
  f.read(reinterpret_cast<char*>(v.data()), std::streamsize(4 * n));
  // On a short file, read stops early and the rest of v keeps its zero initialisation.
  EXPECT_TRUE(f.good()) << path << " record " << k;
  return v;
}

void zero_records(const std::string& path, int nrec, std::int64_t n) {
  // O_TRUNC drops any older content, so after ftruncate the payload regions are holes that read
  // back as zeros.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::int64_t size = 4 * n + 8;
  const std::int32_t len = std::int32_t(4 * n);
  // Only the length words are written, at the start and end of each record: n=3 gives size 20,
  // with words at 0 and 16, then at 20 and 36.
  bool ok = ::ftruncate(fd, off_t(nrec * size)) == 0;
  for (int k = 0; ok && k < nrec; ++k)
    ok = ::pwrite(fd, &len, 4, off_t(k * size)) == 4 &&
         ::pwrite(fd, &len, 4, off_t(k * size + size - 4)) == 4;
  ::close(fd);
  // The descriptor is closed before the ASSERT, because a failing ASSERT returns from the
  // function.
  ASSERT_TRUE(ok) << path;
}

std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> s;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable directory yield an empty set instead of
  // throwing; only the bare file names are kept.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    s.insert(e.path().filename().string());
  return s;
}

std::pair<int, int> png_size(const std::string& path) {
  const std::string b = read_file(path);
  // After the 8-byte PNG signature come the IHDR chunk's 4-byte length and 4-byte type, so the
  // big-endian width sits at offset 16 and the height at 20; 24 bytes are needed to read both.
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be = [&](std::size_t at) {
    // Each byte is cast to unsigned char before shifting, so bytes of 0x80 and above do not
    // sign-extend into the upper bits.
    return int((unsigned char)b[at]) << 24 | int((unsigned char)b[at + 1]) << 16 |
           int((unsigned char)b[at + 2]) << 8 | int((unsigned char)b[at + 3]);
  };
  return {be(16), be(20)};
}

std::string diag_real(float v) {
  char t[32];
  format_diag_real(v, t);
  // signbit chooses the sign position, so -0.0 gets a minus sign too, which a v < 0 test would
  // miss.
  return std::string(" ") + (std::signbit(v) ? "-" : " ") + t;
}

in_scratch::in_scratch() {
  char b[4096];
  // A working directory whose path does not fit in 4096 bytes makes getcwd fail, and the
  // constructor throws.
  if (!getcwd(b, sizeof b)) throw std::runtime_error("getcwd failed");
  old = b;
  // The scratch member is already built at this point, so if chdir throws, its destructor still
  // removes the directory.
  if (chdir(dir.dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir.dir);
}

in_scratch::~in_scratch() {
  if (chdir(old.c_str()) != 0) std::abort();  // the tests that follow would run elsewhere
}

scratch::~scratch() {
  std::error_code ec;
  // A test may leave a read-only directory behind; give write permission back first.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  // The recursive iterator visits only the contents, so the top directory gets its own call before
  // remove_all.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir, ec);
}

std::string bin(const std::string& name) {
  // Any name containing a slash, such as "./x", is used as given.
  if (name.find('/') != std::string::npos) return name;
  return std::string(PRECIP_BIN_DIR) + "/" + name;
}

run_result run(const std::string& program, const std::string& dir,
               const std::vector<std::string>& args, double timeout_s) {
  // With empty input, run_child closes the write end at once, so the child reads end-of-file
  // straight away.
  return run_with_input(program, dir, args, std::string(), timeout_s);
}

bool drop_root() {
  if (geteuid() != 0) return true;
  // setgroups and setgid need root, so they must come before setuid gives root up.
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

static run_result run_child(const std::string& program, const std::string& dir,
                            const std::vector<std::string>& args, const std::string& input,
                            double timeout_s, bool unprivileged);

run_result run_with_input(const std::string& program, const std::string& dir,
                          const std::vector<std::string>& args, const std::string& input,
                          double timeout_s) {
  return run_child(program, dir, args, input, timeout_s, false);
}

run_result run_unprivileged(const std::string& program, const std::string& dir,
                            const std::vector<std::string>& args, double timeout_s) {
  return run_child(program, dir, args, std::string(), timeout_s, true);
}

static run_result run_child(const std::string& program, const std::string& dir,
                            const std::vector<std::string>& args, const std::string& input,
                            double timeout_s, bool unprivileged) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  const std::string exe = bin(program);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // After dup2, the child keeps only fds 0 to 2; any leftover write end of out or err would stop
    // the parent from ever seeing end-of-file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // Setup failures exit with 126 and a failed execv with 127, so the two show up differently in
    // status.
    if (unprivileged && !drop_root()) _exit(126);
    if (chdir(dir.c_str()) != 0 || access(exe.c_str(), X_OK) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // The parent closes the ends it does not use; keeping out[1] or err[1] open here would also
  // block end-of-file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // If the child exits without reading its input, a write would raise SIGPIPE and kill the test
  // process; ignored, the write fails instead and feeding stops. The setting stays for the whole
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Non-blocking writes return partial counts, so a large input never blocks the parent while the
  // child waits for its full stdout pipe to be drained.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  run_result r;
  std::size_t sent = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  const auto start = std::chrono::steady_clock::now();
  bool out_open = true, err_open = true;
  char buf[65536];
  // The loop ends once both output pipes report end-of-file, even if stdin is still open; that end
  // is closed after the loop.
  while (out_open || err_open) {
    pollfd fds[3];
    int nf = 0;
    if (out_open) fds[nf++] = {out[0], POLLIN, 0};
    if (err_open) fds[nf++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[nf++] = {in[1], POLLOUT, 0};
    // The remaining time is recomputed each pass, and the +1 keeps poll's timeout above zero:
    // 0.0004 s left gives int(0.4)+1 = 1 ms.
    const double left =
        timeout_s - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (left <= 0) {
      r.timed_out = true;
      // The output read so far is kept, and waitpid below reaps the killed child, so status
      // becomes 128 + SIGKILL.
      kill(pid, SIGKILL);
      break;
    }
    poll(fds, nf, int(left * 1000) + 1);
    for (int k = 0; k < nf; ++k) {
      if (!fds[k].revents) continue;
      if (fds[k].fd == in[1]) {
        ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
        if (w > 0) sent += std::size_t(w);
        // A failed write, for example when the child has closed its stdin, stops feeding just like
        // a complete write does.
        if (w < 0 || sent == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      ssize_t got = read(fds[k].fd, buf, sizeof buf);
      // A hangup or error also makes poll report the fd; the read then returns 0 or -1, which
      // marks that stream closed.
      if (got <= 0) {
        if (fds[k].fd == out[0])
          out_open = false;
        else
          err_open = false;
      } else {
        (fds[k].fd == out[0] ? r.out : r.err).append(buf, std::size_t(got));
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow the final symlink, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  // The check comes after the write, so a failed open and a failed write both throw.
  if (!f) throw std::runtime_error("cannot write " + path);
}

static void put_le32(std::string& s, std::uint32_t v) {
  // The bytes go out least significant first whatever the host's byte order.
  for (int k = 0; k < 4; ++k) s.push_back(char((v >> (8 * k)) & 0xff));
}

std::string record_bytes(const std::vector<float>& values) {
  std::string s;
  s.reserve(values.size() * 4 + 8);
  // The length word counts payload bytes: three values give 12, and the whole record is 12 + 8 =
  // 20 bytes.
  const std::uint32_t len = std::uint32_t(values.size() * 4);
  put_le32(s, len);
  for (float v : values) put_le32(s, std::bit_cast<std::uint32_t>(v));
  put_le32(s, len);
  return s;
}

void write_records(const std::string& path, const std::vector<std::vector<float>>& records) {
  std::string s;
  for (const auto& r : records) s += record_bytes(r);
  write_file(path, s);
}

static std::uint32_t get_le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= std::uint32_t(std::uint8_t(s[at + k])) << (8 * k);
  return v;
}

std::vector<std::vector<float>> read_records(const std::string& path) {
  const std::string s = read_file(path);
  std::vector<std::vector<float>> recs;
  std::size_t at = 0;
  while (at < s.size()) {
    if (s.size() - at < 8) throw std::runtime_error(path + ": truncated length word");
    const std::uint32_t len = get_le32(s, at);
    // The earlier check guarantees at least 8 bytes here, so the subtraction cannot wrap: with 30
    // bytes left and len 24, 30-8 = 22 < 24 makes the length bad.
    if (len % 4 || s.size() - at - 8 < len) throw std::runtime_error(path + ": bad length");
    // The trailing word starts right after the payload and must repeat the leading length.
    if (get_le32(s, at + 4 + len) != len) throw std::runtime_error(path + ": trailing word");
    std::vector<float> r(len / 4);
    for (std::size_t k = 0; k < r.size(); ++k)
      r[k] = std::bit_cast<float>(get_le32(s, at + 4 + 4 * k));
    recs.push_back(std::move(r));
    at += 8 + len;
  }
  return recs;
}

// -0.0 and 0.0 compare equal as floats but give different bit patterns here, 0x80000000 and 0.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace testkit
