// fuzzkit.cpp: stops as outcomes, their lines checked, inputs as files in memory.
#include "fuzzkit.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io.hpp"

// This is glibc's program name without its directory; every stop line must start with it.
extern char* program_invocation_short_name;

namespace fuzzkit {

namespace {

[[noreturn]] void broken(const std::string& line, const char* why) {
  std::fprintf(stderr, "fuzzkit: stop line breaks its promise (%s): [%s]\n", why, line.c_str());
  // The abort is what libFuzzer reports as a crash, together with the input.
  std::abort();
}

void library_stop(const char* line) {
  const std::string s(line);
  check_line(s, false);
  // Throwing out of the hook is what keeps fail_unit from reaching its abort after a hook returns.
  throw stopped{s};
}

}  // namespace

void check_line(const std::string& line, bool tool) {
  if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
    broken(line, "more than one line");
  if (line.size() > 600) broken(line, "longer than a message needs");
  const std::string prog = std::string(program_invocation_short_name) + ": ";
  if (line.rfind(prog, 0) != 0) broken(line, "does not begin with the program's name");
  // The search starts after the name, so a ": " inside the program's own prefix is never taken.
  // colon + 2 >= size means nothing follows ": ".
  const std::size_t colon = line.find(": ", prog.size());
  if (colon == std::string::npos || colon + 2 >= line.size()) broken(line, "no cause");
  // head is the part between the name and the cause, for example "read_record unit 12 (in.dat)".
  const std::string head = line.substr(prog.size(), colon - prog.size());
  if (!tool) {
    // OP unit N (FILE)
    const std::size_t at = head.find(" unit ");
    // at == 0 means no operation comes before " unit ".
    if (at == std::string::npos || at == 0) broken(line, "no operation and unit");
    if (head.find(" (") == std::string::npos || head.back() != ')') broken(line, "no file");
  } else if (head.find(' ') == std::string::npos) {
    broken(line, "no operation and file");
  }
}

// The hook must be set before any stop that should become a throw.
void take_stops() { set_io_stop_hook(library_stop); }

void tool_stop(const std::string& line) {
  check_line(line, true);
  throw stopped{line};
}

memfile::memfile(const char* label) {
  fd = memfd_create(label, 0);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  // The /proc path lets the library's open() by name reach the memory file.
  path = "/proc/self/fd/" + std::to_string(fd);
}

void memfile::fill(const std::uint8_t* data, std::size_t size) {
  // Truncating first means a shorter input never keeps the tail of the previous one.
  if (ftruncate(fd, 0) != 0) std::abort();
  std::size_t at = 0;
  while (at < size) {
    // pwrite uses explicit offsets, so the descriptor's own offset does not matter; the loop
    // retries after short writes.
    const ssize_t w = pwrite(fd, data + at, size - at, off_t(at));
    if (w <= 0) std::abort();
    at += std::size_t(w);
  }
}

}  // namespace fuzzkit
