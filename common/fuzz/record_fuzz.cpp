// record_fuzz.cpp: Record-file framing under any bytes.
//
// The first 4 bytes steer the reads: how many reals each read asks (0 to 63, 0 with no
// destination at all), how many records are looked ahead in first, and how many are read; the
// rest is the file. Every read either delivers its reals or stops with one promised line, and
// looking ahead stops exactly when one of the reads it covers would.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzkit.hpp"
#include "io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzkit::memfile file("records");
  static const bool hooked = (fuzzkit::take_stops(), true);
  (void)hooked;
  std::uint8_t ctl[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; k < 4 && k < size; ++k) ctl[k] = data[k];
  const std::size_t skip = size < 4 ? size : 4;
  file.fill(data + skip, size - skip);
  const std::int64_t n = ctl[0] % 64;
  const int ahead = ctl[1] % 8;
  const int reads = std::max(ahead, 1 + ctl[2] % 8);  // every record looked ahead at is read
  const bool null_dst = n == 0 && (ctl[3] & 1);
  float dst[64];
  std::string ahead_stop;
  if (ahead > 0) {
    try {
      open_unit(12, file.path.c_str(), form::records);
      check_records(12, n, ahead);
      close_unit(12);
    } catch (const fuzzkit::stopped& s) {
      ahead_stop = s.line;
    }
  }
  std::string read_stop;
  int done = 0;
  try {
    open_unit(12, file.path.c_str(), form::records);
    for (; done < reads; ++done) read_record(12, null_dst ? nullptr : dst, n);
    close_unit(12);
  } catch (const fuzzkit::stopped& s) {
    read_stop = s.line;
  }
  // Looking ahead at `ahead` records stops with the message of the first of those reads that
  // stops, and only then; a pipe is never given here.
  if (ahead > 0) {
    const bool read_failed_within = !read_stop.empty() && done < ahead;
    if (ahead_stop.empty() == read_failed_within) std::abort();
    if (read_failed_within && ahead_stop != read_stop) std::abort();
  }
  return 0;
}
