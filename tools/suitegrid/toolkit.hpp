// toolkit.hpp: what every tool of the project does alike at its boundary.
//
// A tool names itself once (tool_start), and from then on:
//  - descriptors 0, 1 and 2 are open (on /dev/null, read-only, where they were closed), so no
//    file the tool opens can become its standard output by accident, and writing a closed
//    standard output still fails and is reported;
//  - a failure ends the tool with one line on standard error, "TOOL: OPERATION FILE: CAUSE",
//    and status 2 (tool_fail), after removing every unfinished output;
//  - an output is written under a temporary name beside its real name and renamed over it only
//    when whole (output_file), so a failed or killed run never leaves a half-written file under
//    the real name; SIGINT, SIGTERM and SIGHUP remove unfinished outputs before the tool dies;
//  - the normal end checks that standard output was written (tool_finish).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Names the tool for its messages and makes sure descriptors 0 to 2 are open. Call first.
void tool_start(const char* name);
const char* tool_name();

// For a tool that will use some megabytes of small and large allocations in one short run:
// the allocator's heap is grown once by `bytes` and advised for huge pages, and large blocks
// come from it instead of mappings of their own. Each first touch of a fresh page is a fault,
// and on virtual machines a fault costs more than drawing into the page; a run that faults
// 2 MB at a time spends a fraction of that. Advice only: nothing changes where it is refused.
void reserve_heap(std::size_t bytes);

// Ends the tool: "TOOL: OP FILE: CAUSE" (or "TOOL: OP: CAUSE" when file is empty) on standard
// error, unfinished outputs removed, status 2. When a stop hook is set (fuzz harnesses and
// in-process tests), the hook gets the line instead and must not return (it throws).
[[noreturn]] void tool_fail(std::string_view op, std::string_view file, std::string_view cause);

// A wrong argument: "TOOL: WHAT; usage: USAGE", one line on standard error, status 2.
[[noreturn]] void tool_usage_fail(std::string_view what, std::string_view usage);

// A tool's options, read one at a time in the order given, the way the scoring tools take them:
// "--NAME VALUE" or "--NAME=VALUE" for an option that takes a value, "--NAME" alone for a flag.
// "--help" prints `help` on standard output and ends the tool (status 0, tool_finish); anything
// that is not one of the names given ("--help=x" and "--FLAG=x" too), and a value that is missing
// or empty, end it with the usage line and status 2 (tool_usage_fail). An option given twice is
// read twice. The texts (arguments, usage, help, names) are kept, not copied: they must outlive
// the reader, as argv and string literals do.
class option_reader {
 public:
  option_reader(int argc, char** argv, const char* usage, const char* help,
                std::initializer_list<std::string_view> valued,
                std::initializer_list<std::string_view> flags = {});
  // Reads the next option; false after the last argument.
  bool next();
  std::string_view name() const { return name_; }    // as listed, "--out"
  std::string_view value() const { return value_; }  // not empty; empty for a flag
  // A value the option does not take: "NAME 'VALUE': RULE" with the usage line, status 2.
  [[noreturn]] void bad_value(std::string_view rule) const;

 private:
  int argc_, k_ = 0;
  char** argv_;
  const char *usage_, *help_;
  std::vector<std::string_view> valued_, flags_;
  std::string_view name_, value_;
};

// A whole number written as decimal digits alone (leading zeros allowed, no sign or blank), at
// most max_digits of them, into v. False, v untouched, for anything else and above 2^64 - 1.
bool parse_whole(std::string_view text, std::uint64_t& v,
                 std::size_t max_digits = std::string_view::npos);

using stop_hook = void (*)(const std::string& line);
void set_stop_hook(stop_hook h);

// The normal end: flushes standard output, reports a failure to write it (status 2), else
// returns 0 for main to return.
int tool_finish();

// The cause of the last failed system call, in the system's words.
std::string errno_text();

// Reads n bytes at offset `at` of fd with pread (the position of fd is not used), however many
// calls that takes. False when the file ends first (errno untouched) or a read fails (errno set).
bool read_at(int fd, void* buf, std::size_t n, std::int64_t at);

// Writes n bytes to fd at its position, however many calls that takes (an interrupted call is
// retried). False when a write fails (errno set) or writes nothing.
bool write_all(int fd, const void* buf, std::size_t n);

// One output of a tool. The file is written at temp() and becomes `path` at commit(). When the
// path names a symbolic link, the file it points to is replaced and the link kept. When it names
// something that is not a regular file (a device, a pipe), temp() is that path itself and is
// written directly. An output not committed is removed when it goes out of scope or when the
// tool fails. Not copyable.
class output_file {
 public:
  explicit output_file(std::string path);
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  const std::string& path() const { return path_; }  // the name as given, for messages
  const std::string& temp() const { return temp_; }  // where to write
  // Renames the written file over its real name; a failure stops the tool.
  void commit();

 private:
  std::string path_, target_, temp_;
  bool direct_ = false;
  int slot_ = -1;
};

// Makes the directory `dir` when missing (one level) and stops the tool when it cannot be made or
// is not a directory; returns dir.
std::string make_output_dir(const std::string& dir);

// Writes `text` whole at f.temp(); a failed write or close stops the tool naming f.path().
void write_output_text(output_file& f, std::string_view text);

// Caches (remap tables, projected coastlines) share where they live and how an entry is written.
// A cache never fails a run: every step below answers false or empty instead of stopping.

// The directory of the user's cache `name`: $XDG_CACHE_HOME/NAME when that is an absolute path,
// else $HOME/.cache/NAME; empty (no cache) when neither is.
std::string user_cache_dir(std::string_view name);

// Closes fd, when it is one (>= 0), at the end of its scope.
struct fd_closer {
  int fd;
  ~fd_closer();
};

// Bytes of a cache entry, in the order they are written.
struct byte_span {
  const void* data;
  std::size_t size;
};

// Writes the parts one after another as the cache entry `path`: into a temporary file of its own
// beside it (mkstemp), renamed over `path` when whole, so that a reader never sees a half-written
// entry and two writers of one entry leave one whole file. The entry's directory and its parent
// are made first when missing ($HOME/.cache may not exist yet). False, with nothing left behind,
// when any step fails.
bool write_cache_entry(const std::string& path, std::initializer_list<byte_span> parts);
