// io.cpp: units, Record files, free-form text, Tally and Diagnostic lines, and the fatal stop.
//
// Each bound unit owns a file descriptor and one buffer, used for reading or for writing
// (switching direction flushes or drops it). Record payloads larger than the buffer move in one
// system call straight between the file and the caller's array.
//
// A unit's file is opened for reading only, so a pipe's writer alone decides where it ends and
// an input is never changed. An output is written to a temporary file beside it (in the
// directory of a symbolic link's target) and renamed over the real name only at the normal end
// (stop_run, or close_unit of a written unit): a run that stops, is killed or loses power leaves
// the earlier file whole and never a file that looks complete but is not. A stop removes its
// temporary files, and so do SIGTERM, SIGINT, SIGHUP and SIGPIPE. Devices and pipes are written
// directly. A missing file is created empty when the unit is first read, or when the run ends
// without having used the unit, as binding it always did; an output never exists half-written.
#include "io.hpp"
#include "paths.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern char* program_invocation_short_name;  // glibc: the program's name, for messages

namespace {

constexpr int max_units = 100;
constexpr std::size_t buffer_size = 1 << 16;  // small: each page first touched costs a fault
constexpr std::size_t max_token = 65536;

// Descriptors 0, 1 and 2 are taken before anything is opened, so that no file of a unit can
// become standard output (where a stop's flush would write into it). A closed one is taken by
// /dev/null opened for reading only: a write to a closed standard output still fails (EBADF)
// and is reported as it would have been.
struct std_streams {
  std_streams() {
    for (int fd = 0; fd <= 2; ++fd)
      if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
        const int got = ::open("/dev/null", O_RDONLY);
        if (got >= 0 && got != fd) ::close(got);  // a lower one was free and is taken now
      }
  }
} const take_std_streams;

struct unit_state {
  bool bound = false;
  std::string name;
  form f = form::records;
  int fd = -1;            // the input as opened, or the output being written
  int read_errno = 0;     // why the existing file could not be opened for reading, if so
  bool missing = false;   // no file of that name when bound; created at the first read
  bool created = false;   // ... and created empty by that read: its stops say so
  bool special = false;   // a pipe or device: opened at the first transfer, written directly
  bool output = false;    // fd is the output: the temporary file, or the pipe or device
  std::string target;     // the file a temporary output is renamed over (links followed)
  std::string temp;       // the temporary output ("" when written directly)
  bool regular = false;   // a regular file: its size is known
  std::int64_t size = 0;  // size of a regular file when opened (inputs do not grow)
  std::int64_t pos = 0;   // logical position: bytes read or written so far
  bool writing = false;   // the buffer holds bytes to write (else bytes read ahead)
  bool wrote = false;     // the last transfer was a write
  bool used = false;      // a transfer was made
  bool eof = false;       // a read found the end of the file
  std::unique_ptr<char[]> buf;
  std::size_t rpos = 0, rend = 0;  // unread bytes buf[rpos, rend) when reading
  std::size_t wlen = 0;            // pending bytes buf[0, wlen) when writing
  std::int64_t records = 0;        // records transferred so far
  std::int64_t line = 1;           // line of the next character, when reading text
};

unit_state units[max_units];
io_stop_hook stop_hook = nullptr;

// Temporary outputs, where a signal handler can remove them without allocating.
char temp_path[max_units][PATH_MAX];
volatile sig_atomic_t temp_live[max_units];

void remove_temps() {
  for (int u = 0; u < max_units; ++u)
    if (temp_live[u]) {
      ::unlink(temp_path[u]);
      temp_live[u] = 0;
    }
}

extern "C" void on_fatal_signal(int sig) {
  remove_temps();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void watch_signals() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);  // a file past the size limit is a failed write, not a core dump
}

const char* program() { return program_invocation_short_name; }

// Writes len bytes fully; returns 0 or an errno value.
int write_all(int fd, const char* p, std::size_t len) {
  while (len > 0) {
    const ssize_t w = ::write(fd, p, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    p += w;
    len -= std::size_t(w);
  }
  return 0;
}

// Creates the missing file of a unit empty; 0 or an errno value.
int create_empty(const unit_state& s) {
  const int fd = ::open(s.name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// What a stopped run leaves: no temporary output, pending bytes of pipes and devices written
// (best effort), and a missing file that the run bound and never used created empty, as binding
// it always did. Every unit is unbound afterwards.
void settle_units() {
  for (int u = 0; u < max_units; ++u) {
    unit_state& s = units[u];
    if (!s.bound) continue;
    if (s.output && s.temp.empty() && s.writing && s.wlen) write_all(s.fd, s.buf.get(), s.wlen);
    if (s.fd >= 0) ::close(s.fd);
    if (s.missing && !s.used) create_empty(s);
    s = unit_state{};
  }
  remove_temps();
}

[[noreturn]] void fail_unit(int u, const char* op, const std::string& cause) {
  std::fflush(stdout);
  const bool named = u >= 0 && u < max_units && units[u].bound && !units[u].name.empty();
  const std::string name = named ? units[u].name : "";
  const char* created = named && units[u].created ? "missing (created empty): " : "";
  settle_units();
  std::string line = std::string(program()) + ": " + op + " unit " + std::to_string(u);
  if (u == 6)
    line += " (standard output)";
  else if (named)
    line += " (" + name + ")";
  line += ": " + std::string(created) + cause;
  if (stop_hook) {
    stop_hook(line.c_str());
    std::abort();  // a hook that returns breaks its contract
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

std::string num(std::int64_t v) { return std::to_string(v); }

// A token as it can be shown in a one-line message: printable, at most 40 characters.
std::string shown(const char* p, std::size_t len) {
  std::string s = "'";
  for (std::size_t k = 0; k < len && k < 40; ++k) {
    const unsigned char c = static_cast<unsigned char>(p[k]);
    if (c >= 0x20 && c < 0x7f) {
      s.push_back(char(c));
    } else {
      char e[8];
      std::snprintf(e, sizeof e, "\\x%02x", c);
      s += e;
    }
  }
  if (len > 40) s += "...";
  return s + "'";
}

void check_unit_number(int u, const char* op) {
  if (u < 0 || u >= max_units) fail_unit(u, op, "unit number outside 0 to 99");
}

// Binds the unit. An existing regular file is opened for reading; a missing one must be
// creatable (its directory exists and may be written) but is not created yet; a pipe or device
// is opened at its first transfer, for reading or for writing as that transfer needs.
void bind(int u, const char* name, form f, const char* op) {
  unit_state& s = units[u];
  s = unit_state{};
  s.bound = true;  // so that a message names the file
  s.name = name;
  s.f = f;
  struct stat st;
  if (::stat(name, &st) != 0) {
    if (errno != ENOENT) fail_unit(u, op, std::strerror(errno));
    const std::string dir = dir_of(link_target(name));
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      fail_unit(u, op, std::strerror(errno));
    s.missing = true;
  } else if (S_ISDIR(st.st_mode)) {
    fail_unit(u, op, std::strerror(EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    s.special = true;
  } else {
    s.fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (s.fd < 0) {
      if (errno != EACCES) fail_unit(u, op, std::strerror(errno));
      s.read_errno = errno;  // may still be replaced by an output; a read says why not
    } else if (::fstat(s.fd, &st) == 0) {
      s.regular = S_ISREG(st.st_mode);
      s.size = st.st_size;
    }
  }
  s.buf.reset(new char[buffer_size]);
}

// The unit for a transfer of form f, bound to "fort.<u>" if it is not bound yet.
unit_state& transfer_unit(int u, form f, const char* op) {
  check_unit_number(u, op);
  if (u == 6) fail_unit(u, op, "standard output takes only diagnostic lines");
  unit_state& s = units[u];
  if (!s.bound) {
    const std::string name = "fort." + num(u);
    bind(u, name.c_str(), f, op);
  }
  if (s.f != f)
    fail_unit(u, op,
              f == form::records ? "record transfer on a unit bound for text"
                                 : "text transfer on a unit bound for records");
  s.used = true;
  return s;
}

// ---- writing ---------------------------------------------------------------------------------

void flush_write(int u, unit_state& s, const char* op) {
  if (!s.writing || s.wlen == 0) return;
  const int e = write_all(s.fd, s.buf.get(), s.wlen);
  s.wlen = 0;
  if (e) fail_unit(u, op, std::strerror(e));
}

// Makes the unit's descriptor its output: the pipe or device itself, or a new temporary file
// beside the real one holding what the reads so far passed over (a write goes where the reads
// stopped, and the file is written from its start).
void open_output(int u, unit_state& s, const char* op) {
  if (s.special) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = ::open(s.name.c_str(), O_WRONLY | O_CLOEXEC);
    if (s.fd < 0) fail_unit(u, op, std::strerror(errno));
    s.output = true;
    return;
  }
  // Replacing a file that may not be written would get round its permissions.
  if (!s.missing && ::faccessat(AT_FDCWD, s.name.c_str(), W_OK, AT_EACCESS) != 0)
    fail_unit(u, op, std::strerror(errno));
  s.target = link_target(s.name);
  s.temp = dir_of(s.target) + "/." + base_of(s.target) + ".tmp" + num(::getpid()) + "-" + num(u);
  if (s.temp.size() >= PATH_MAX) fail_unit(u, op, std::strerror(ENAMETOOLONG));
  watch_signals();
  std::memcpy(temp_path[u], s.temp.c_str(), s.temp.size() + 1);
  temp_live[u] = 1;  // before the file exists: a signal during the open still removes it
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(s.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) ::unlink(s.temp.c_str());  // left by a killed run
  }
  if (fd < 0) {
    const int e = errno;
    temp_live[u] = 0;
    s.temp.clear();
    fail_unit(u, op, std::strerror(e));
  }
  struct stat st;
  if (!s.missing && ::stat(s.target.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
  std::int64_t at = 0;
  while (at < s.pos && s.fd >= 0) {  // the bytes the reads passed over
    char* b = s.buf.get();
    const ssize_t r = ::pread(s.fd, b, std::size_t(std::min<std::int64_t>(
                                           s.pos - at, std::int64_t(buffer_size))), at);
    if (r <= 0) fail_unit(u, op, r < 0 ? std::strerror(errno) : "file shrank while it was read");
    const int e = write_all(fd, b, std::size_t(r));
    if (e) {
      ::close(fd);
      fail_unit(u, op, std::strerror(e));
    }
    at += r;
  }
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  s.output = true;
  s.regular = true;
}

void begin_write(int u, unit_state& s, const char* op) {
  if (!s.writing) {
    if (!s.output) open_output(u, s, op);
    s.rpos = s.rend = 0;  // bytes read ahead are dropped
    s.writing = true;
    s.wlen = 0;
  }
  s.wrote = true;
}

void put(int u, unit_state& s, const char* p, std::size_t len, const char* op) {
  s.pos += std::int64_t(len);
  if (s.wlen + len <= buffer_size) {
    std::memcpy(s.buf.get() + s.wlen, p, len);
    s.wlen += len;
    return;
  }
  flush_write(u, s, op);
  if (len >= buffer_size / 2) {
    const int e = write_all(s.fd, p, len);
    if (e) fail_unit(u, op, std::strerror(e));
  } else {
    std::memcpy(s.buf.get(), p, len);
    s.wlen = len;
  }
}

// Ends the writing of a unit: every byte written and the descriptor closed, both checked (a
// full disk often shows only here). The temporary output is not renamed yet.
void finish_output(int u, unit_state& s, const char* op) {
  flush_write(u, s, op);
  const int fd = s.fd;
  s.fd = -1;
  if (::close(fd) != 0) fail_unit(u, op, std::strerror(errno));
}

// Renames a finished temporary output over its real name.
void commit_output(int u, unit_state& s, const char* op) {
  if (s.temp.empty()) return;
  if (::rename(s.temp.c_str(), s.target.c_str()) != 0) fail_unit(u, op, std::strerror(errno));
  temp_live[u] = 0;
  s.temp.clear();
}

// Standard output, checked before an output is renamed: a run whose listing was lost is a
// failed run and replaces nothing.
void check_stdout(const char* op) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail_unit(6, op, std::strerror(errno ? errno : EIO));
}

// ---- reading ---------------------------------------------------------------------------------

void begin_read(int u, unit_state& s, const char* op) {
  if (s.writing) {
    flush_write(u, s, op);
    s.writing = false;
    s.size = s.pos;  // an output read back holds what was written, and no more
    s.eof = true;
  }
  s.wrote = false;
  if (s.fd >= 0 || s.output) return;
  if (s.read_errno) fail_unit(u, op, std::strerror(s.read_errno));
  if (s.missing) {
    // Created empty, as binding it has always done; the read's stop then says so, which tells
    // the user what to fix better than an end of file alone.
    s.created = true;
    const int e = create_empty(s);
    if (e) fail_unit(u, op, std::strerror(e));
    s.missing = false;
  }
  s.fd = ::open(s.name.c_str(), O_RDONLY | O_CLOEXEC);  // a pipe or device, or the new file
  if (s.fd < 0) fail_unit(u, op, std::strerror(errno));
  struct stat st;
  if (::fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode)) {
    s.regular = true;
    s.size = st.st_size;
  }
}

// Refills the buffer, keeping the unread bytes; returns the number of bytes now available.
std::size_t refill(int u, unit_state& s, const char* op) {
  if (s.rpos > 0) {
    std::memmove(s.buf.get(), s.buf.get() + s.rpos, s.rend - s.rpos);
    s.rend -= s.rpos;
    s.rpos = 0;
  }
  while (!s.eof && s.rend < buffer_size) {
    const ssize_t r = ::read(s.fd, s.buf.get() + s.rend, buffer_size - s.rend);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail_unit(u, op, std::strerror(errno));
    }
    if (r == 0) {
      s.eof = true;
      break;
    }
    s.rend += std::size_t(r);
    if (s.rend - s.rpos >= 4096) break;
  }
  return s.rend - s.rpos;
}

// Copies up to len bytes to dst; returns how many the file still held.
std::size_t take(int u, unit_state& s, char* dst, std::size_t len, const char* op) {
  if (len == 0) return 0;  // dst may be null for an empty read
  std::size_t got = std::min(len, s.rend - s.rpos);
  std::memcpy(dst, s.buf.get() + s.rpos, got);
  s.rpos += got;
  while (got < len && !s.eof) {
    // Record units read straight into the caller's array: payloads are large, and a length
    // word alone is one small read rather than a buffer's worth copied twice.
    if (len - got >= buffer_size / 2 || s.f == form::records) {
      const ssize_t r = ::read(s.fd, dst + got, len - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        fail_unit(u, op, std::strerror(errno));
      }
      if (r == 0) s.eof = true;
      got += std::size_t(r > 0 ? r : 0);
    } else {
      const std::size_t avail = refill(u, s, op);
      const std::size_t k = std::min(len - got, avail);
      std::memcpy(dst + got, s.buf.get() + s.rpos, k);
      s.rpos += k;
      got += k;
      if (avail == 0) break;
    }
  }
  s.pos += std::int64_t(got);
  return got;
}

// Skips up to len bytes; returns how many the file still held.
std::int64_t skip(int u, unit_state& s, std::int64_t len, const char* op) {
  std::int64_t done = std::min<std::int64_t>(len, std::int64_t(s.rend - s.rpos));
  s.rpos += std::size_t(done);
  if (done < len && s.regular) {
    // Past the buffer: move the descriptor instead of reading what nobody wants.
    const std::int64_t at = s.pos + done;
    const std::int64_t to = std::min(s.size, at + (len - done));
    if (::lseek(s.fd, to, SEEK_SET) < 0) fail_unit(u, op, std::strerror(errno));
    s.rpos = s.rend = 0;
    s.eof = false;
    done += to - at;
  }
  while (done < len) {
    const std::size_t avail = refill(u, s, op);
    if (avail == 0) break;
    const std::size_t k = std::size_t(std::min<std::int64_t>(len - done, std::int64_t(avail)));
    s.rpos += k;
    done += std::int64_t(k);
  }
  s.pos += done;
  return done;
}

std::int32_t le32(const unsigned char* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}

void to_host_order(float* v, std::int64_t n) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::int64_t k = 0; k < n; ++k) {
      const std::uint32_t b = std::bit_cast<std::uint32_t>(v[k]);
      v[k] = std::bit_cast<float>(__builtin_bswap32(b));
    }
  } else {
    (void)v;
    (void)n;
  }
}

// What is wrong with record `k` whose length word is `len`, when n reals are asked and `left`
// bytes follow the length word in the file (negative when unknown); empty when nothing is.
std::string bad_record(std::int64_t k, std::int64_t len, std::int64_t n, std::int64_t left) {
  if (len < 0) return "record " + num(k) + " has a negative length word (" + num(len) + ")";
  if (len < 4 * n)
    return "record " + num(k) + " holds " + num(len / 4) + " reals, " + num(n) +
           " asked (a record shorter than the read)";
  if (left >= 0 && len + 4 > left)
    return "file ends inside record " + num(k) + " (" + num(len + 8) + " bytes needed, " +
           num(left + 4) + " left)";
  return {};
}

std::string end_of_file_at(std::int64_t k) { return "end of file: there is no record " + num(k); }

// ---- free-form text ------------------------------------------------------------------------

// The next byte of a text unit without consuming it, or -1 at the end of the file.
inline int peek(int u, unit_state& s, const char* op) {
  if (s.rpos < s.rend) return static_cast<unsigned char>(s.buf[s.rpos]);
  if (refill(u, s, op) == 0) return -1;
  return static_cast<unsigned char>(s.buf[s.rpos]);
}

inline void advance(unit_state& s) {
  if (s.buf[s.rpos] == '\n') ++s.line;
  ++s.rpos;
  ++s.pos;
}

inline bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r'; }
inline bool ends_token(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '/' || c < 0;
}

// Skips the rest of the current line, its line end included. A last line without its line end
// counts as a line all the same.
void skip_line(int u, unit_state& s, const char* op) {
  for (;;) {
    if (s.rpos == s.rend && refill(u, s, op) == 0) {
      ++s.line;
      return;
    }
    const char* b = s.buf.get() + s.rpos;
    const void* nl = std::memchr(b, '\n', s.rend - s.rpos);
    if (nl) {
      const std::size_t k = std::size_t(static_cast<const char*>(nl) - b) + 1;
      s.rpos += k;
      s.pos += std::int64_t(k);
      ++s.line;
      return;
    }
    s.pos += std::int64_t(s.rend - s.rpos);
    s.rpos = s.rend;
  }
}

// A real in the free-form syntax: optional sign, digits with at most one decimal point, optional
// exponent letter E, e, D or d with an optionally signed integer. Converts to the nearest
// float; false when the text is not such a number.
bool parse_real(const char* p, std::size_t len, float& out) {
  std::size_t k = 0;
  if (k < len && (p[k] == '+' || p[k] == '-')) ++k;
  std::size_t digits = 0;
  bool point = false;
  for (; k < len; ++k) {
    if (p[k] >= '0' && p[k] <= '9') {
      ++digits;
    } else if (p[k] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  std::size_t exp_at = len;
  if (k < len) {
    if (p[k] != 'E' && p[k] != 'e' && p[k] != 'D' && p[k] != 'd') return false;
    exp_at = k++;
    if (k < len && (p[k] == '+' || p[k] == '-')) ++k;
    if (k == len) return false;
    for (; k < len; ++k)
      if (p[k] < '0' || p[k] > '9') return false;
  }
  // from_chars takes neither a plus sign nor a D exponent: hand it the text after a plus and,
  // when the exponent letter is a D, a copy with the letter made an E.
  const std::size_t from = p[0] == '+' ? 1 : 0;
  const char* first = p + from;
  std::size_t n = len - from;
  char local[128];
  std::unique_ptr<char[]> big;
  if (exp_at < len && (p[exp_at] == 'D' || p[exp_at] == 'd')) {
    char* copy = local;
    if (n > sizeof local) {
      big.reset(new char[n]);
      copy = big.get();
    }
    std::memcpy(copy, first, n);
    copy[exp_at - from] = 'E';
    first = copy;
  }
  float v = 0;
  const auto r = std::from_chars(first, first + n, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow and underflow: strtof rounds to infinity, a subnormal or zero as it should.
    std::string z(first, n);
    v = std::strtof(z.c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != first + n) {
    return false;
  }
  out = v;
  return true;
}

struct token_buffer {
  std::unique_ptr<char[]> p{new char[max_token]};
};
token_buffer& scratch_token() {
  static token_buffer t;
  return t;
}

// Passes over blanks and line ends before a value; a comma is the one separator allowed after a
// value. Returns the first character of the value, or -1 at end of file.
int next_value(int u, unit_state& s, bool after_value, const char* op) {
  bool comma = false;
  for (;;) {
    // Blanks and line ends straight from the buffer; peek only when it runs dry.
    const char* b = s.buf.get();
    std::size_t k = s.rpos;
    const std::size_t end = s.rend;
    std::int64_t lines = 0;
    while (k < end && (b[k] == ' ' || b[k] == '\n' || b[k] == '\t' || b[k] == '\r'))
      lines += b[k++] == '\n';
    s.line += lines;
    s.pos += std::int64_t(k - s.rpos);
    s.rpos = k;
    const int c = peek(u, s, op);
    if (c < 0) return -1;
    if (is_blank(c) || c == '\n') continue;
    if (c == ',') {
      if (!after_value || comma)
        fail_unit(u, op, "line " + num(s.line) + ": empty value before a comma (not accepted)");
      comma = true;
      advance(s);
      continue;
    }
    if (c == '/')
      fail_unit(u, op, "line " + num(s.line) + ": a slash ends no statement here (not accepted)");
    return c;
  }
}

void eof_in_statement(int u, unit_state& s, std::size_t item, std::size_t items, const char* op) {
  fail_unit(u, op,
            "file ends at line " + num(s.line) + " before value " + num(std::int64_t(item) + 1) +
                " of " + num(std::int64_t(items)) + " of the statement");
}

// One pass over the common short token: at most 7 significant digits and at most 10 digits
// after the point. Both operands of the division are then exact floats, and one IEEE division
// rounds the exact decimal value to the nearest float. Scans b[0, avail) from the token's
// start; k ends at the first character that is no digit, point or leading sign. True when the
// token ends there (inside the buffer, or at end of file) and v holds its value; otherwise the
// general parse decides.
inline bool short_real(const char* b, std::size_t avail, bool at_eof, std::size_t& k, float& v) {
  static constexpr float pow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                    1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  k = 0;
  const bool negative = avail > 0 && b[0] == '-';
  if (avail > 0 && (b[0] == '-' || b[0] == '+')) k = 1;
  std::uint32_t m = 0;
  int digits = 0, scale = 0;
  bool point = false, seen = false;
  for (; k < avail; ++k) {
    const unsigned c = static_cast<unsigned char>(b[k]);
    if (c - '0' <= 9) {
      seen = true;
      if (point) ++scale;
      if (m == 0 && c == '0') continue;  // leading zeros hold only their place
      ++digits;
      m = m * 10 + (c - '0');
      continue;
    }
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    break;
  }
  if (!seen || digits > 7 || scale > 10) return false;
  if (k < avail ? !ends_token(static_cast<unsigned char>(b[k])) : !at_eof) return false;
  const float f = (scale && m) ? float(m) / pow10[scale] : float(m);  // zeros need no division
  v = negative ? -f : f;
  return true;
}

// Classes of the 64 bytes p[0, 64), one bit per byte (bit i for p[i]): blanks and line ends
// (space, tab, carriage return, line feed), line feeds alone, decimal digits, decimal points.
struct classes64 {
  std::uint64_t sep = 0, nl = 0, digit = 0, point = 0;
};

inline classes64 classify64(const char* p) {
  classes64 m;
#if defined(__SSE2__)
  for (int h = 0; h < 4; ++h) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * h));
    const __m128i nl = _mm_cmpeq_epi8(c, _mm_set1_epi8('\n'));
    const __m128i sep = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), nl),
        _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\r'))));
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i point = _mm_cmpeq_epi8(c, _mm_set1_epi8('.'));
    const int shift = 16 * h;
    m.sep |= std::uint64_t(unsigned(_mm_movemask_epi8(sep))) << shift;
    m.nl |= std::uint64_t(unsigned(_mm_movemask_epi8(nl))) << shift;
    m.digit |= std::uint64_t(unsigned(_mm_movemask_epi8(digit))) << shift;
    m.point |= std::uint64_t(unsigned(_mm_movemask_epi8(point))) << shift;
  }
#else
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t(1) << i;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') m.sep |= bit;
    if (c == '\n') m.nl |= bit;
    if (c - '0' <= 9u) m.digit |= bit;
    if (c == '.') m.point |= bit;
  }
#endif
  return m;
}

// The commonest token of a listing, b[0, len) with 1 <= len <= 63, found by classify64 (`digit`
// and `point` hold its classes from bit 0): an optional sign and at most 8 digits with at most
// one decimal point, less than 10^7 once read (7 significant digits), so that one float division
// by an exact power of ten rounds the exact value to the nearest float, as short_real does.
// The 8 bytes before b[len] must be readable. True when it applies, with the value in v.
inline bool packed_real(const char* b, unsigned len, std::uint64_t digit, std::uint64_t point,
                        float& v) {
  static constexpr float pow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  const unsigned off = b[0] == '-' || b[0] == '+';
  const unsigned body = len - off;
  if (body == 0 || body > 8) return false;
  const std::uint64_t whole = (std::uint64_t(1) << body) - 1;
  if ((((digit | point) >> off) & whole) != whole) return false;  // a character of another kind
  const unsigned points = unsigned((point >> off) & whole);
  if (points & (points - 1u)) return false;  // two points: not a number, the slow path says so
  const unsigned nd = body - (points != 0);
  if (nd == 0) return false;
  // The 8 bytes that end with the token, its last character in the top byte.
  std::uint64_t w;
  std::memcpy(&w, b + len - 8, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  unsigned scale = 0;
  if (points) {  // close the gap of the point: the bytes below it move up by one
    const unsigned q = unsigned(__builtin_ctz(points)) + off;  // the point's place in the token
    const unsigned at = q + 8 - len;                           // and in w
    const std::uint64_t above = at >= 7 ? 0 : ~std::uint64_t(0) << (8 * (at + 1));
    w = (w & above) | ((w << 8) & ~above);
    scale = len - 1 - q;
  }
  const std::uint64_t zeros = 0x3030303030303030ull;
  const std::uint64_t keep = nd >= 8 ? ~std::uint64_t(0) : ~std::uint64_t(0) << (8 * (8 - nd));
  w = ((w & keep) | (zeros & ~keep)) - zeros;  // the digits as values, leading places 0
  w = ((w & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  w = ((w & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  const std::uint32_t m = std::uint32_t(((w & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
  if (m >= 10000000u) return false;
  const float f = scale && m ? float(m) / pow10[scale] : float(m);
  v = b[0] == '-' ? -f : f;
  return true;
}

// Takes values into dst[0, n) straight from b[*at, end) while they are packed_real tokens
// separated by blanks and line ends, 64 bytes classified at a time; the tokens of one block are
// read independently of one another. Stops at the first token of another kind (a comma, a long
// or exponent token, anything the general path must decide), or where fewer than 128 bytes are
// left, with *at on its first character. Returns how many values it took; line feeds passed are
// added to `lines`. b[*at - 8, *at) must be readable.
int packed_values(const char* b, std::size_t& at, std::size_t end, float* dst, int n,
                  std::int64_t& lines) {
  int k = 0;
  std::size_t base = at;
  while (k < n && end - base >= 128) {
    const classes64 m = classify64(b + base);
    const std::uint64_t tok = ~m.sep;
    std::uint64_t starts = tok & ~(tok << 1);
    const std::uint64_t ends = ~tok & (tok << 1);
    unsigned used = 64;  // bytes of this block passed over
    bool stop = false;
    while (k < n && starts) {
      const unsigned s0 = unsigned(__builtin_ctzll(starts));
      const std::uint64_t after = ends >> s0;
      if (!after) {  // runs past the block: the next block starts with it
        used = s0;
        break;
      }
      const unsigned len = unsigned(__builtin_ctzll(after));
      if (!packed_real(b + base + s0, len, m.digit >> s0, m.point >> s0, dst[k])) {
        used = s0;
        stop = true;
        break;
      }
      ++k;
      used = s0 + len;
      starts &= starts - 1;
    }
    // Every token of the block taken and the statement not done: what follows the last token
    // is blank (a token cut by the block's end keeps its start in `starts`).
    if (k < n && !stop && !starts) used = 64;
    const std::uint64_t below = used >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << used) - 1;
    for (std::uint64_t nl = m.nl & below; nl; nl &= nl - 1) ++lines;  // one or two a block
    base += used;
    if (stop) break;
    if (used == 0) break;  // a token as long as the block: the general path
  }
  at = base;
  return k;
}

// Reads one real token at the current position (a value starts here).
float read_real_token(int u, unit_state& s, const char* op) {
  if (s.rend - s.rpos < 256) refill(u, s, op);
  const char* b = s.buf.get() + s.rpos;
  const std::size_t avail = s.rend - s.rpos;
  std::size_t k;
  float v;
  if (short_real(b, avail, s.eof, k, v)) {
    s.rpos += k;
    s.pos += std::int64_t(k);
    return v;
  }
  while (k < avail && !ends_token(static_cast<unsigned char>(b[k]))) ++k;
  if (k > max_token)
    fail_unit(u, op,
              "line " + num(s.line) + ": " + shown(b, k) + " is longer than " +
                  num(std::int64_t(max_token)) + " characters");
  if (k < avail || s.eof) {
    if (!parse_real(b, k, v))
      fail_unit(u, op, "line " + num(s.line) + ": " + shown(b, k) + " is not a number");
    s.rpos += k;
    s.pos += std::int64_t(k);
    return v;
  }
  // A token longer than what the buffer holds: gather it.
  char* t = scratch_token().p.get();
  const std::int64_t line = s.line;
  std::size_t len = 0;
  for (int c = peek(u, s, op); !ends_token(c); c = peek(u, s, op)) {
    if (len == max_token)
      fail_unit(u, op,
                "line " + num(line) + ": " + shown(t, len) + " is longer than " +
                    num(std::int64_t(max_token)) + " characters");
    t[len++] = char(c);
    advance(s);
  }
  if (!parse_real(t, len, v))
    fail_unit(u, op, "line " + num(line) + ": " + shown(t, len) + " is not a number");
  return v;
}

void store_text(char* dst, int len, std::size_t& at, int c) {
  if (at < std::size_t(len)) dst[at] = char(c);
  ++at;
}

void read_text_token(int u, unit_state& s, char* dst, int len, const char* op) {
  std::size_t at = 0;
  int c = peek(u, s, op);
  if (c == '\'' || c == '"') {
    const int delim = c;
    const std::int64_t line = s.line;
    advance(s);
    for (;;) {
      c = peek(u, s, op);
      if (c < 0) fail_unit(u, op, "file ends inside the string that starts at line " + num(line));
      advance(s);
      if (c == '\n') continue;  // a line end inside a string contributes nothing
      if (c == '\r' && peek(u, s, op) == '\n') continue;
      if (c == delim) {
        if (peek(u, s, op) != delim) break;
        advance(s);
      }
      store_text(dst, len, at, c);
    }
  } else {
    for (; !ends_token(c); c = peek(u, s, op)) {
      store_text(dst, len, at, c);
      advance(s);
    }
  }
  for (std::size_t k = at; k < std::size_t(len); ++k) dst[k] = ' ';
}

// ---- diagnostic lines -----------------------------------------------------------------------

void out(const char* p, std::size_t len) { std::fwrite(p, 1, len, stdout); }

}  // namespace

void open_unit(int unit, const char* name, form f) {
  check_unit_number(unit, "open_unit");
  if (unit == 6) fail_unit(unit, "open_unit", "unit 6 is standard output");
  if (units[unit].bound) fail_unit(unit, "open_unit", "the unit is bound already");
  bind(unit, name, f, "open_unit");
}

void close_unit(int unit) {
  check_unit_number(unit, "close_unit");
  unit_state& s = units[unit];
  if (!s.bound || unit == 6) return;
  if (s.output) {
    finish_output(unit, s, "close_unit");
    if (!s.temp.empty()) check_stdout("close_unit");
    commit_output(unit, s, "close_unit");
  } else {
    if (s.fd >= 0) ::close(s.fd);  // an input: nothing of it to check
    if (s.missing && !s.used) {
      const int e = create_empty(s);
      if (e) fail_unit(unit, "close_unit", std::strerror(e));
    }
  }
  s = unit_state{};
}

void read_record(int unit, float* dst, std::int64_t n) {
  static const char* op = "read_record";
  unit_state& s = transfer_unit(unit, form::records, op);
  begin_read(unit, s, op);
  if (n < 0) fail_unit(unit, op, "read of " + num(n) + " reals");
  const std::int64_t k = s.records + 1;
  unsigned char word[4];
  const std::size_t got = take(unit, s, reinterpret_cast<char*>(word), 4, op);
  if (got == 0) fail_unit(unit, op, end_of_file_at(k));
  if (got < 4) fail_unit(unit, op, "file ends inside the length word of record " + num(k));
  const std::int64_t len = le32(word);
  const std::string bad = bad_record(k, len, n, s.regular ? s.size - s.pos : -1);
  if (!bad.empty()) fail_unit(unit, op, bad);
  // For a file whose size is unknown the reads themselves find its end.
  const std::string short_file = "file ends inside record " + num(k);
  if (take(unit, s, reinterpret_cast<char*>(dst), std::size_t(4 * n), op) < std::size_t(4 * n))
    fail_unit(unit, op, short_file);
  to_host_order(dst, n);
  if (skip(unit, s, len - 4 * n, op) < len - 4 * n) fail_unit(unit, op, short_file);
  if (take(unit, s, reinterpret_cast<char*>(word), 4, op) < 4) fail_unit(unit, op, short_file);
  s.records = k;
}

void check_records(int unit, std::int64_t n, int count) {
  static const char* op = "read_record";
  unit_state& s = transfer_unit(unit, form::records, op);
  begin_read(unit, s, op);
  if (!s.regular) return;  // a pipe cannot be looked ahead in; the reads will tell
  std::int64_t at = s.pos;
  for (int r = 1; r <= count; ++r) {
    const std::int64_t k = s.records + r;
    const std::int64_t left = s.size - at;
    if (left <= 0) fail_unit(unit, op, end_of_file_at(k));
    if (left < 4) fail_unit(unit, op, "file ends inside the length word of record " + num(k));
    unsigned char word[4];
    ssize_t got;
    do got = ::pread(s.fd, word, 4, at);
    while (got < 0 && errno == EINTR);
    if (got < 0) fail_unit(unit, op, std::strerror(errno));
    if (got < 4) fail_unit(unit, op, "file ends inside the length word of record " + num(k));
    const std::int64_t len = le32(word);
    const std::string bad = bad_record(k, len, n, left - 4);
    if (!bad.empty()) fail_unit(unit, op, bad);
    at += len + 8;
  }
}

void write_record(int unit, const float* src, std::int64_t n) {
  static const char* op = "write_record";
  unit_state& s = transfer_unit(unit, form::records, op);
  if (n < 0 || 4 * n > INT32_MAX) fail_unit(unit, op, "record of " + num(n) + " reals");
  begin_write(unit, s, op);
  unsigned char word[4];
  const std::uint32_t len = std::uint32_t(4 * n);
  for (int b = 0; b < 4; ++b) word[b] = static_cast<unsigned char>(len >> (8 * b));
  put(unit, s, reinterpret_cast<const char*>(word), 4, op);
  if constexpr (std::endian::native == std::endian::little) {
    put(unit, s, reinterpret_cast<const char*>(src), std::size_t(4 * n), op);
  } else {
    for (std::int64_t k = 0; k < n; ++k) {
      const std::uint32_t b = __builtin_bswap32(std::bit_cast<std::uint32_t>(src[k]));
      put(unit, s, reinterpret_cast<const char*>(&b), 4, op);
    }
  }
  put(unit, s, reinterpret_cast<const char*>(word), 4, op);
  ++s.records;
}

void read_list(int unit, std::span<const list_item> items) {
  static const char* op = "read_list";
  unit_state& s = transfer_unit(unit, form::text, op);
  begin_read(unit, s, op);
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (next_value(unit, s, k > 0, op) < 0) eof_in_statement(unit, s, k, items.size(), op);
    const list_item& it = items[k];
    if (it.real)
      *it.real = read_real_token(unit, s, op);
    else
      read_text_token(unit, s, it.text, it.len, op);
  }
  skip_line(unit, s, op);
}

void read_list(int unit, std::initializer_list<list_item> items) {
  read_list(unit, std::span<const list_item>(items.begin(), items.size()));
}

void read_list(int unit, float* dst, int n) {
  static const char* op = "read_list";
  unit_state& s = transfer_unit(unit, form::text, op);
  begin_read(unit, s, op);
  for (int k = 0; k < n;) {
    // The usual case straight from the buffer, many values at a time; anything else (a comma,
    // a long token, the buffer's end) takes the general path, one value, from the same place.
    if (s.rend - s.rpos < 256) refill(unit, s, op);
    if (s.rend - s.rpos >= 128 && s.rpos >= 8) {
      std::size_t at = s.rpos;
      std::int64_t lines = 0;
      const int got = packed_values(s.buf.get(), at, s.rend, dst + k, n - k, lines);
      s.line += lines;
      s.pos += std::int64_t(at - s.rpos);
      s.rpos = at;
      k += got;
      if (k == n) break;
    }
    if (next_value(unit, s, k > 0, op) < 0)
      eof_in_statement(unit, s, std::size_t(k), std::size_t(n), op);
    dst[k] = read_real_token(unit, s, op);
    ++k;
  }
  skip_line(unit, s, op);
}

void read_tally_line(int unit, float v[8]) {
  static const char* op = "read_tally_line";
  unit_state& s = transfer_unit(unit, form::text, op);
  begin_read(unit, s, op);
  char line[80];
  std::size_t len = 0;
  const std::int64_t at = s.line;
  if (s.rend - s.rpos < 128) refill(unit, s, op);
  const char* b = s.buf.get() + s.rpos;
  const void* nl = std::memchr(b, '\n', std::min<std::size_t>(s.rend - s.rpos, 80));
  if (nl) {  // the usual line, whole in the buffer
    len = std::size_t(static_cast<const char*>(nl) - b);
    std::memcpy(line, b, len);
    s.rpos += len + 1;
    s.pos += std::int64_t(len + 1);
    ++s.line;
  } else {
    int c = peek(unit, s, op);
    if (c < 0) fail_unit(unit, op, "file ends before line " + num(at));
    for (; c >= 0 && c != '\n' && len < 79; c = peek(unit, s, op)) {
      line[len++] = char(c);
      advance(s);
    }
    skip_line(unit, s, op);
  }
  if (len > 0 && line[len - 1] == '\r') --len;
  for (std::size_t k = len; k < 79; ++k) line[k] = ' ';
  for (int f = 0; f < 8; ++f) {
    char field[9];
    std::size_t n = 0;
    for (int col = 10 * f; col < 10 * f + 9; ++col)
      if (line[col] != ' ') field[n++] = line[col];  // blanks inside a field are ignored
    if (n == 0) {
      v[f] = 0.0f;
      continue;
    }
    if (!parse_real(field, n, v[f]))
      fail_unit(unit, op,
                "line " + num(at) + " field " + num(f + 1) + ": " + shown(line + 10 * f, 9) +
                    " is not a number");
  }
}

void write_tally_line(int unit, const float v[8]) {
  static const char* op = "write_tally_line";
  unit_state& s = transfer_unit(unit, form::text, op);
  begin_write(unit, s, op);
  char line[80];
  for (int f = 0; f < 8; ++f) {
    char* field = line + 10 * f;
    const double r = std::round(double(v[f]));  // halves away from zero
    char text[64];
    int len;
    if (!std::isfinite(r) || std::fabs(r) >= 1e9) {
      len = 99;
    } else if (r == 0) {
      len = std::snprintf(text, sizeof text, "0.");
    } else {
      len = std::snprintf(text, sizeof text, "%.0f.", r);
    }
    if (len > 9) {
      std::memset(field, '*', 9);
    } else {
      std::memset(field, ' ', std::size_t(9 - len));
      std::memcpy(field + 9 - len, text, std::size_t(len));
    }
    if (f < 7) field[9] = ' ';
  }
  line[79] = '\n';
  put(unit, s, line, 80, op);
}

void format_diag_real(float v, char out_text[32]) {
  const double d = v;
  if (std::isnan(d)) {
    std::snprintf(out_text, 32, "NaN");
    return;
  }
  if (std::isinf(d)) {
    std::snprintf(out_text, 32, "Infinity");
    return;
  }
  const double a = std::fabs(d);
  char t[32];  // the longest form, "d.ddddddddE+308", needs 16
  if (a == 0 || (a >= 1e-3 && a < 1e9)) {
    // Nine significant digits, trailing zeros of the fraction dropped, always a point.
    std::snprintf(t, sizeof t, "%.9g", a);
    if (std::strchr(t, 'e')) {
      // %.9g chose an exponent for a value that rounds up to 1e9; keep the fixed form.
      std::snprintf(t, sizeof t, "%.0f", a);
    }
    if (!std::strchr(t, '.')) std::strcat(t, ".");
  } else {
    std::snprintf(t, sizeof t, "%.8E", a);  // d.ddddddddE+xx
    char* e = std::strchr(t, 'E');
    char* z = e;
    while (z[-1] == '0') --z;
    std::memmove(z, e, std::strlen(e) + 1);
  }
  std::snprintf(out_text, 32, "%s", t);
}

void write_diag(std::initializer_list<diag_item> items) {
  char line[4096];
  std::string longer;
  out(" ", 1);
  for (const diag_item& it : items) {
    switch (it.k) {
      case diag_item::text:
        out(it.s.data(), it.s.size());
        break;
      case diag_item::integer: {
        const int len = std::snprintf(line, sizeof line, " %d", int(it.i));
        out(line, std::size_t(len));
        break;
      }
      case diag_item::real: {
        char t[32];
        format_diag_real(it.r, t);
        const bool neg = std::signbit(it.r) && !std::isnan(it.r);
        const int len = std::snprintf(line, sizeof line, " %c%s", neg ? '-' : ' ', t);
        out(line, std::size_t(len));
        break;
      }
    }
  }
  out("\n", 1);
  if (std::ferror(stdout)) fail_unit(6, "write_diag", std::strerror(errno));
}

void stop_run() {
  // Every output whole before any is renamed: a run that writes two files replaces both or
  // neither.
  for (int u = 0; u < max_units; ++u)
    if (units[u].bound && units[u].output) finish_output(u, units[u], "close_unit");
  check_stdout("stop_run");
  // The renames go together: SIGTERM, SIGINT, SIGHUP or SIGPIPE arriving now waits until the last
  // is done. Only SIGKILL or a power loss can fall between two renames, and then each file is
  // still whole: this run's, or the earlier one not yet replaced.
  sigset_t held, before;
  sigemptyset(&held);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before);
  for (int u = 0; u < max_units; ++u) {
    unit_state& s = units[u];
    if (!s.bound) continue;
    if (s.output) commit_output(u, s, "close_unit");
    else close_unit(u);
    s = unit_state{};
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  std::exit(0);
}

void set_io_stop_hook(io_stop_hook h) { stop_hook = h; }
