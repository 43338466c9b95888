// tally_fuzz.cpp: Tally lines read from any bytes, line after line to the end of the file.
//
// Each read fills 8 reals or stops with one promised line; the stop at the end names the line
// after the last one read, whether or not that line had its line end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzkit.hpp"
#include "io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzkit::memfile file("tally");
  static const bool hooked = (fuzzkit::take_stops(), true);
  (void)hooked;
  file.fill(data, size);
  float v[8];
  int lines = 0;
  try {
    open_unit(90, file.path.c_str(), form::text);
    for (;; ++lines) read_tally_line(90, v);
  } catch (const fuzzkit::stopped& s) {
    const std::size_t at = s.line.find("file ends before line ");
    if (at != std::string::npos &&
        std::atoll(s.line.c_str() + at + 22) != lines + 1)  // the line numbers count every line
      std::abort();
  }
  return 0;
}
