// toolkit.cpp: start, failure, finish and atomic outputs of the tools.
#include "toolkit.hpp"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "paths.hpp"

namespace {

const char* name_ = "tool";
stop_hook hook_ = nullptr;

// Unfinished outputs, kept where a signal handler can reach them without allocating.
constexpr int max_outputs = 16;
char pending[max_outputs][PATH_MAX];
volatile std::sig_atomic_t used[max_outputs];

void remove_pending() {
  for (int k = 0; k < max_outputs; ++k)
    if (used[k]) {
      ::unlink(pending[k]);
      used[k] = 0;
    }
}

extern "C" void on_signal(int sig) {
  remove_pending();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void tool_start(const char* name) {
  name_ = name;
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Read-only: a write to a closed standard output or error still fails (EBADF).
      const int got = ::open("/dev/null", O_RDONLY);
      if (got != fd && got >= 0) ::close(got);  // a lower descriptor was free: it is taken
    }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
}

const char* tool_name() { return name_; }

void reserve_heap(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
  bytes = std::min<std::size_t>(bytes, std::size_t(16) << 20);  // the allocator's largest
  mallopt(M_MMAP_THRESHOLD, int(2 * bytes));
  mallopt(M_TRIM_THRESHOLD, int(4 * bytes));
  const auto lo = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* volatile block = std::malloc(bytes);  // grows the heap, touching only a header
  std::free(block);
  const auto hi = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t a = (lo + huge - 1) & ~(huge - 1), b = hi & ~(huge - 1);
  if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

void set_stop_hook(stop_hook h) { hook_ = h; }

std::string errno_text() { return std::strerror(errno); }

bool read_at(int fd, void* buf, std::size_t n, std::int64_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= std::size_t(got);
    at += got;
  }
  return true;
}

void tool_fail(std::string_view op, std::string_view file, std::string_view cause) {
  std::string line = std::string(name_) + ": " + std::string(op);
  if (!file.empty()) line += " " + std::string(file);
  line += ": " + std::string(cause);
  // One line: a cause taken from a file or a library never breaks it.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (hook_) {
    hook_(line);
    std::abort();  // a hook that returns breaks its contract
  }
  remove_pending();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::_Exit(2);
}

void tool_usage_fail(std::string_view what, std::string_view usage) {
  if (hook_) tool_fail("usage", "", what);
  std::fprintf(stderr, "%s: %.*s; usage: %.*s\n", name_, int(what.size()), what.data(),
               int(usage.size()), usage.data());
  std::_Exit(2);
}

int tool_finish() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    tool_fail("write", "standard output", errno_text());
  return 0;
}

output_file::output_file(std::string path) : path_(std::move(path)) {
  target_ = link_target(path_);
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) tool_fail("write", path_, "is a directory");
    direct_ = true;
    temp_ = target_;
    return;
  }
  temp_ = dir_of(target_) + "/." + base_of(target_) + ".tmp" + std::to_string(::getpid());
  if (temp_.size() >= PATH_MAX) tool_fail("write", path_, "file name too long");
  for (int k = 0; k < max_outputs; ++k)
    if (!used[k]) {
      std::memcpy(pending[k], temp_.c_str(), temp_.size() + 1);
      used[k] = 1;
      slot_ = k;
      break;
    }
  if (slot_ < 0) tool_fail("write", path_, "too many outputs at once");
}

output_file::~output_file() {
  if (slot_ >= 0 && used[slot_]) {
    ::unlink(temp_.c_str());
    used[slot_] = 0;
  }
}

void output_file::commit() {
  if (direct_) return;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const std::string why = errno_text();
    tool_fail("write", path_, why);
  }
  used[slot_] = 0;
  slot_ = -1;
}

std::string make_output_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) tool_fail("write", dir, errno_text());
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) tool_fail("write", dir, errno_text());
  if (!S_ISDIR(st.st_mode)) tool_fail("write", dir, "not a directory");
  return dir;
}

void write_output_text(output_file& f, std::string_view text) {
  std::FILE* fp = std::fopen(f.temp().c_str(), "wb");
  if (!fp) tool_fail("write", f.path(), errno_text());
  const bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  const int err = errno;
  if (std::fclose(fp) != 0 || !ok) {
    if (!ok) errno = err;
    tool_fail("write", f.path(), errno_text());
  }
}
