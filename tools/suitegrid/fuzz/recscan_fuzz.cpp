// recscan_fuzz.cpp: the tools' recognition of Record files, under any bytes.
//
// scan_records answers for every file: true with a framing that accounts for every byte, or
// false with a one-line reason. open_record_file then takes the same file or stops the tool with
// one promised line; when the scan said yes and the record length is a suite grid's, it takes it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzkit.hpp"
#include "recfile.hpp"
#include "toolkit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzkit::memfile file("records");
  static const bool started = (tool_start("recscan_fuzz"), set_stop_hook(fuzzkit::tool_stop), true);
  (void)started;
  file.fill(data, size);
  record_scan scan;
  std::string why;
  const bool ok = scan_records(file.fd, scan, why);
  if (ok) {
    if (scan.records < 1 || scan.values < 0 || scan.bytes != std::int64_t(size) ||
        scan.records * (4 * scan.values + 8) != scan.bytes)
      std::abort();  // a framing that does not account for the file
  } else if (why.empty() || why.find('\n') != std::string::npos) {
    std::abort();
  }
  try {
    record_file f;
    open_record_file(f, file.path);
    if (!ok) std::abort();  // taken although the scan refused it
    static float first[1121 * 881];
    read_record_at(f, 1, first);
  } catch (const fuzzkit::stopped&) {
  }
  return 0;
}
