// recfile.cpp: framing checks and record reads for the tools.
#include "recfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "toolkit.hpp"

namespace {

// Length words and reals are taken by copying file bytes straight into host integers and floats,
// so the build refuses a host whose byte order differs from the files'.
static_assert(std::endian::native == std::endian::little, "record files are little-endian");

// Prefix for a refusal, e.g. "record 3 (byte 2180708)", where at is the offset of that record's
// leading length word.
std::string at_byte(std::int64_t k, std::int64_t at) {
  return "record " + std::to_string(k) + " (byte " + std::to_string(at) + ")";
}

}  // namespace

// Walks the records by their length words alone: a record is head, head bytes and tail, so the
// next one starts at at + head + 8. Two 8-byte records of a 32-byte file give at = 0, 16, 32 =
// size, then records 2 and values 2.
bool scan_records(int fd, record_scan& out, std::string& why, std::int64_t limit) {
  // Reset first, so a refusal leaves records and values at zero; bytes is filled in once the size
  // is known.
  out = record_scan{};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    why = errno_text();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  const std::int64_t size = st.st_size;
  out.bytes = size;
  // Without this, an empty file would leave the loop at once and succeed with zero records.
  if (size == 0) {
    why = "empty: no record";
    return false;
  }
  std::int64_t at = 0, k = 0, len1 = -1;
  while (at < size) {
    ++k;
    // Checked before any read, so even a file of nothing but 8-byte empty records stops after
    // limit of them.
    if (k > limit) {
      why = "more than " + std::to_string(limit) + " records";
      return false;
    }
    std::int32_t head = 0, tail = 0;
    if (size - at < 4) {
      why = at_byte(k, at) + ": file ends inside the length word";
      return false;
    }
    if (!read_at(fd, &head, 4, at)) {
      why = at_byte(k, at) + ": " + errno_text();
      return false;
    }
    // Only record 1 gets the "not a Record file" prefix; a later bad record sits in a file whose
    // first record was well framed.
    if (head < 0 || head % 4 != 0) {
      why = (k == 1 ? std::string("not a Record file: ") : std::string()) + at_byte(k, at) +
            ": length word " + std::to_string(head) + " is not a whole number of 4-byte reals";
      return false;
    }
    // Computed in 64 bits so that a length word near the int32 maximum cannot overflow; the 8
    // covers both length words. A word of 0x7ffffff0 in an 8-byte file is refused here before any
    // seek past the end.
    if (std::int64_t(head) + 8 > size - at) {
      why = (k == 1 ? std::string("not a Record file: ") : std::string()) + at_byte(k, at) +
            ": length word " + std::to_string(head) + " claims more bytes than the file holds (" +
            std::to_string(size - at) + " left)";
      return false;
    }
    if (!read_at(fd, &tail, 4, at + 4 + head)) {
      why = at_byte(k, at) + ": " + errno_text();
      return false;
    }
    if (tail != head) {
      why = (k == 1 ? std::string("not a Record file: ") : std::string()) + at_byte(k, at) +
            ": length word " + std::to_string(head) + " does not match its trailing word " +
            std::to_string(tail);
      return false;
    }
    // Record 1's length is the standard for the rest: a 4-byte second record after an 8-byte first
    // gives "record 2 holds 1 reals, record 1 holds 2".
    if (k == 1) {
      len1 = head;
    } else if (head != len1) {
      why = "record " + std::to_string(k) + " holds " + std::to_string(head / 4) +
            " reals, record 1 holds " + std::to_string(len1 / 4);
      return false;
    }
    at += std::int64_t(head) + 8;
  }
  // Every record is values * 4 + 8 bytes and the walk ended exactly at size, so records * (4 *
  // values + 8) equals bytes.
  out.records = k;
  out.values = len1 / 4;
  return true;
}

// fd stays -1 until the open succeeds, so the descriptor is closed only if one was obtained.
record_file::~record_file() {
  if (fd >= 0) ::close(fd);
}

// Each step uses the previous one's result: the descriptor feeds the scan, the scan's value count
// picks the grid, and the grid is compared with want.
void open_record_file(record_file& f, const std::string& path, const suite_grid* want) {
  f.path = path;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) tool_fail("read", path, errno_text());
  std::string why;
  if (!scan_records(f.fd, f.scan, why)) tool_fail("read", path, why);
  f.grid = grid_of_points(f.scan.values);
  if (!f.grid)
    tool_fail("read", path,
              "records of " + std::to_string(f.scan.values) +
                  " reals: no suite grid has that many points (" + suite_point_counts() + ")");
  // A pointer comparison; both sides point into the one static grid table.
  if (want && f.grid != want)
    tool_fail("read", path,
              "records of the " + std::string(f.grid->name) + " grid, " +
                  std::string(want->name) + " expected");
}

// A whole record is the range that starts at value 0 and holds all scan.values reals.
void read_record_at(const record_file& f, std::int64_t k, float* dst) {
  read_values_at(f, k, 0, f.scan.values, dst);
}

void read_values_at(const record_file& f, std::int64_t k, std::int64_t first, std::int64_t n,
                    float* dst) {
  if (k < 1 || k > f.scan.records)
    tool_fail("read", f.path,
              "record " + std::to_string(k) + " out of range 1.." +
                  std::to_string(f.scan.records));
  // Written as first > values - n so that first + n cannot overflow. With 272586 values, first
  // 272085 and n 502, 272085 > 272084 is refused.
  if (first < 0 || n < 0 || first > f.scan.values - n)
    tool_fail("read", f.path,
              "record " + std::to_string(k) + ": values " + std::to_string(first + 1) + ".." +
                  std::to_string(first + n) + " out of range 1.." + std::to_string(f.scan.values));
  // Record k starts at (k - 1) whole records, each of values * 4 + 8 bytes; the 4 skips its length
  // word. With 2 values, k 2 and first 1: 16 + 4 + 4 = 24.
  const std::int64_t at = (k - 1) * (f.scan.values * 4 + 8) + 4 + first * 4;
  // Cleared so that a failed read which sets no errno is reported as the file having changed since
  // the scan.
  errno = 0;
  if (!read_at(f.fd, dst, std::size_t(n) * 4, at))
    tool_fail("read", f.path, "record " + std::to_string(k) + ": " +
                                  (errno ? errno_text() : std::string("file changed while read")));
}
