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

// The name stays "tool" until tool_start; only the pointer is kept, so the name given there must
// outlive the tool.
const char* name_ = "tool";
// Null means tool_fail prints its line and exits; when set, the hook receives the line and
// tool_fail aborts if it returns.
stop_hook hook_ = nullptr;

// Unfinished outputs, kept where a signal handler can reach them without allocating.
constexpr int max_outputs = 16;
char pending[max_outputs][PATH_MAX];
// A slot is live while its flag is 1; the constructor copies the path before setting the flag, so
// the handler never unlinks a half-copied name.
volatile std::sig_atomic_t used[max_outputs];

// Shared by the signal handler and tool_fail: each live temporary output is unlinked and its slot
// freed.
void remove_pending() {
  for (int k = 0; k < max_outputs; ++k)
    if (used[k]) {
      ::unlink(pending[k]);
      used[k] = 0;
    }
}

extern "C" void on_signal(int sig) {
  remove_pending();
  // The default action is restored and the signal raised again, so the tool still dies by that
  // signal, but only after its unfinished outputs are gone.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void tool_start(const char* name) {
  name_ = name;
  // Descriptors are checked upward, so every lower one is already open when fd is checked, and
  // open, which takes the lowest free number, returns fd itself.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Read-only: a write to a closed standard output or error still fails (EBADF).
      const int got = ::open("/dev/null", O_RDONLY);
      if (got != fd && got >= 0) ::close(got);  // a lower descriptor was free: it is taken
    }
  // From here on, an interrupt removes every output still registered in the slots.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
}

const char* tool_name() { return name_; }

void reserve_heap(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  // The size of one huge page: 2 MiB.
  constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
  bytes = std::min<std::size_t>(bytes, std::size_t(16) << 20);  // the allocator's largest
  // Blocks up to twice the reserve now come from the heap; the trim threshold of four times keeps
  // the free below from handing the grown heap back. With 8 MiB, these are 16 MiB and 32 MiB.
  mallopt(M_MMAP_THRESHOLD, int(2 * bytes));
  mallopt(M_TRIM_THRESHOLD, int(4 * bytes));
  // Reading the break before and after the malloc/free pair measures the span the heap grew.
  const auto lo = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* volatile block = std::malloc(bytes);  // grows the heap, touching only a header
  std::free(block);
  const auto hi = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // Only whole huge pages inside that span are advised. With lo 0x601000 and hi 0x1601000, a is
  // 0x800000, b is 0x1600000, and 14 MiB is advised.
  const std::uintptr_t a = (lo + huge - 1) & ~(huge - 1), b = hi & ~(huge - 1);
  if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

void set_stop_hook(stop_hook h) { hook_ = h; }

std::string errno_text() { return std::strerror(errno); }

// Each partial read advances the buffer, the count and the offset together. A return of 0 means
// end of file, and the function returns false.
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
  // With a hook set, pending outputs are left alone and the hook decides what follows.
  if (hook_) {
    hook_(line);
    std::abort();  // a hook that returns breaks its contract
  }
  remove_pending();
  // _Exit skips the stdio flush, so standard output is flushed here, before the error line.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::_Exit(2);
}

void tool_usage_fail(std::string_view what, std::string_view usage) {
  // Through a hook, only "usage" and WHAT reach it; the usage text is dropped.
  if (hook_) tool_fail("usage", "", what);
  std::fprintf(stderr, "%s: %.*s; usage: %.*s\n", name_, int(what.size()), what.data(),
               int(usage.size()), usage.data());
  std::_Exit(2);
}

int tool_finish() {
  // ferror also catches an earlier failed write whose error the flush alone would not report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    tool_fail("write", "standard output", errno_text());
  return 0;
}

output_file::output_file(std::string path) : path_(std::move(path)) {
  target_ = link_target(path_);
  struct stat st;
  // When stat fails, as for a name that does not exist yet, the output goes through a temporary
  // file.
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) tool_fail("write", path_, "is a directory");
    direct_ = true;
    temp_ = target_;
    return;
  }
  // For example, with directory out, base a.png and pid 412, this gives out/.a.png.tmp412.
  temp_ = dir_of(target_) + "/." + base_of(target_) + ".tmp" + std::to_string(::getpid());
  // The copy below takes size + 1 bytes, so a name of PATH_MAX or more cannot fit in a slot.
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
  // Direct and committed outputs have slot_ -1, so a device or pipe is never unlinked.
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
  // Once the rename succeeds, the temporary name no longer exists, so the slot is freed.
  used[slot_] = 0;
  slot_ = -1;
}

std::string make_output_dir(const std::string& dir) {
  // EEXIST also comes from an existing file of that name, which the stat below then rejects.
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
  // fclose may change errno; a short fwrite reports its own cause instead.
  const int err = errno;
  if (std::fclose(fp) != 0 || !ok) {
    if (!ok) errno = err;
    tool_fail("write", f.path(), errno_text());
  }
}

std::string user_cache_dir(std::string_view name) {
  const char* x = std::getenv("XDG_CACHE_HOME");
  if (x && *x == '/') return std::string(x) + "/" + std::string(name);
  const char* h = std::getenv("HOME");
  if (h && *h == '/') return std::string(h) + "/.cache/" + std::string(name);
  return "";
}

fd_closer::~fd_closer() {
  if (fd >= 0) ::close(fd);
}

// A write of 0 bytes counts as failure, so the loop cannot spin forever.
bool write_all(int fd, const void* p, std::size_t n) {
  const auto* b = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t put = ::write(fd, b, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    b += put;
    n -= std::size_t(put);
  }
  return true;
}

bool write_cache_entry(const std::string& path, std::initializer_list<byte_span> parts) {
  // The directory and its parent, when the path names them; a failure to make one shows at
  // mkstemp.
  const std::size_t slash = path.rfind('/');
  // For /h/.cache/t/e, the dir is /h/.cache/t and its parent is /h/.cache. A path with no slash,
  // or one whose only slash is the first character, makes nothing.
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = path.substr(0, slash);
    const std::size_t up = dir.rfind('/');
    if (up != std::string::npos && up > 0) ::mkdir(dir.substr(0, up).c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
  }
  std::string tmp = path + ".XXXXXX";
  // mkstemp fills the six X's with a unique suffix and creates the file, so two writers never
  // share a temporary file.
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  // After the first failed part, nothing more is written.
  for (const byte_span& b : parts) ok = ok && write_all(fd, b.data, b.size);
  // The file is always closed, and a failed close also fails the entry.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

option_reader::option_reader(int argc, char** argv, const char* usage, const char* help,
                             std::initializer_list<std::string_view> valued,
                             std::initializer_list<std::string_view> flags)
    : argc_(argc), argv_(argv), usage_(usage), help_(help), valued_(valued), flags_(flags) {}

bool option_reader::next() {
  if (k_ + 1 >= argc_) return false;
  // k_ starts at 0, so the first argument read is argv[1].
  const char* arg = argv_[++k_];
  std::string_view a = arg, value;
  const std::size_t eq = a.find('=');
  // The split is at the first '=': "--out=a=b" gives name "--out" and value "a=b".
  const bool has_eq = a.starts_with("--") && eq != std::string_view::npos;
  if (has_eq) {
    value = a.substr(eq + 1);
    a = a.substr(0, eq);
  }
  if (a == "--help" && !has_eq) {
    std::fputs(help_, stdout);
    std::exit(tool_finish());
  }
  auto listed = [a](const std::vector<std::string_view>& names) {
    for (std::string_view n : names)
      if (n == a) return true;
    return false;
  };
  // "--FLAG=x" skips this test and fails below unless the name is also a valued option.
  if (!has_eq && listed(flags_)) {
    name_ = a;
    value_ = {};
    return true;
  }
  if (!listed(valued_)) tool_usage_fail("unknown argument '" + std::string(arg) + "'", usage_);
  if (!has_eq) {
    if (k_ + 1 >= argc_) tool_usage_fail(std::string(a) + " needs a value", usage_);
    // The next argument is taken even when it starts with "--".
    value = argv_[++k_];
  }
  if (value.empty()) tool_usage_fail(std::string(a) + " needs a value", usage_);
  name_ = a;
  value_ = value;
  return true;
}

// Names the option and value read last by next.
void option_reader::bad_value(std::string_view rule) const {
  tool_usage_fail(std::string(name_) + " '" + std::string(value_) + "': " + std::string(rule),
                  usage_);
}

bool parse_whole(std::string_view text, std::uint64_t& v, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return false;
  std::uint64_t x = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = std::uint64_t(c - '0');
    // 10x + d fits exactly when x ≤ (UINT64_MAX − d) / 10. For ...1616, x is 1844674407370955161
    // and the bound is ...160, so it fails.
    if (x > (UINT64_MAX - d) / 10) return false;
    x = 10 * x + d;
  }
  v = x;
  return true;
}
