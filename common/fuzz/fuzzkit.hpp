// fuzzkit.hpp: what the fuzz targets share: the stops taken as outcomes, their lines checked,
// and the input given to a reader as a file.
//
// A stop of the I/O library (or of a tool) ends a process; under a harness it throws
// fuzzkit::stopped instead, after the library has left its units as a stopped run leaves them,
// so one process runs input after input. Every stop's line is checked against what the suite
// promises its users: one line (no line end or carriage return inside), beginning with the
// program's name and the operation, naming the unit and the file, and ending with a cause. A
// line that breaks it aborts the harness, which libFuzzer reports as a finding with its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzkit {

struct stopped {
  std::string line;
};

// Sets the library's stop hook (and the tools' one) to throw `stopped` after checking the line.
void take_stops();

// The tools' stop hook (set_stop_hook(fuzzkit::tool_stop)): checks the line and throws
// `stopped`.
void tool_stop(const std::string& line);

// Aborts unless `line` is one promised stop line: "PROG: OP unit N (FILE): CAUSE" for the
// library (tool == false) or "PROG: OP FILE: CAUSE" for a tool.
void check_line(const std::string& line, bool tool);

// A file in memory holding `size` bytes of `data`, named by a path that the library opens as
// it opens any file ("/proc/self/fd/N"). The same file is reused from input to input.
struct memfile {
  int fd = -1;
  std::string path;
  explicit memfile(const char* label);
  void fill(const std::uint8_t* data, std::size_t size);
};

}  // namespace fuzzkit
