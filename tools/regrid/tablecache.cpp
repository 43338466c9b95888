// tablecache.cpp: remap tables kept between runs, one file per key, in the machine's own byte
// order (the cache never leaves the machine):
//   "precipRT", version (32-bit), key length (32-bit), output points, sub-points (32-bit, and 32
//   bits of zero), source points, reachable points, data length, checksum of the data (64-bit
//   each), then the key's text and the table's data.
// A reader takes a file only when every word of the header is the one its own key implies (the
// data length within the largest a table of those sizes can have), the key's text is its own, the
// checksum holds and the data check out point by point; nothing is allocated from a length the
// file claims before that length is known to fit. Anything else is a miss: the table is built
// and the file replaced, under a temporary name of its own and a rename, so that a reader never
// sees a half-written file and two writers of one entry leave one whole file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "regrid.hpp"
#include "toolkit.hpp"

namespace {

constexpr char magic[8] = {'p', 'r', 'e', 'c', 'i', 'p', 'R', 'T'};
constexpr std::uint32_t version = 1;

struct header {
  char magic[8];
  std::uint32_t version, key_length;
  std::uint64_t points;
  std::uint32_t nsub, zero;
  std::uint64_t source_points, reachable, data_length, checksum;
};
static_assert(sizeof(header) == 64);

// A checksum of the data, eight bytes at a time: any change of a byte changes it.
std::uint64_t checksum(const unsigned char* p, std::size_t n) {
  std::uint64_t h = 0x243f6a8885a308d3ULL ^ n;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + k, 8);
    h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 31;
  }
  for (; k < n; ++k) h = (h ^ p[k]) * 0x100000001b3ULL;
  return h ^ (h >> 29);
}

// FNV-1a of the key, for the file's name.
std::uint64_t fnv(const std::string& s) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

}  // namespace

remap_cache::remap_cache(bool enabled, std::string dir)
    : enabled_(enabled),
      dir_(enabled ? (dir.empty() ? user_cache_dir("precip") : std::move(dir)) : "") {}

std::string remap_cache::path_of(const std::string& key) const {
  if (!enabled_ || dir_.empty()) return "";
  char name[48];
  std::snprintf(name, sizeof name, "/remap-%016llx.table", (unsigned long long)fnv(key));
  return dir_ + name;
}

bool remap_cache::load(const std::string& key, remap_table& t) const {
  const std::string path = path_of(key);
  if (path.empty() || !t.target || t.nsub < 1) return false;
  // Without blocking: a named pipe in the entry's place is no entry, and must not hang the run.
  fd_closer f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return false;
  struct stat st;
  header h;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || !read_at(f.fd, &h, sizeof h, 0)) return false;
  const std::uint64_t points = std::uint64_t(t.target->points), nsub = std::uint64_t(t.nsub);
  const std::uint64_t largest = points * (1 + 4 * nsub + nsub);
  if (std::memcmp(h.magic, magic, sizeof magic) != 0 || h.version != version ||
      h.key_length != key.size() || h.points != points || h.nsub != nsub || h.zero != 0 ||
      h.source_points != std::uint64_t(t.source_points) || h.reachable > points ||
      h.data_length > largest ||
      std::uint64_t(st.st_size) != sizeof h + h.key_length + h.data_length)
    return false;
  std::string k(key.size(), '\0');
  if (!read_at(f.fd, k.data(), k.size(), sizeof h) || k != key) return false;
  std::vector<unsigned char> data(h.data_length);
  if (!read_at(f.fd, data.data(), data.size(), std::int64_t(sizeof h + k.size()))) return false;
  if (checksum(data.data(), data.size()) != h.checksum) return false;
  remap_table got = t;
  got.data = std::move(data);
  got.reachable = std::int64_t(h.reachable);
  if (!table_sound(got)) return false;
  t = std::move(got);
  return true;
}

void remap_cache::store(const remap_table& t) const {
  const std::string path = path_of(t.key);
  if (path.empty() || !t.target) return;
  header h{};
  std::memcpy(h.magic, magic, sizeof magic);
  h.version = version;
  h.key_length = std::uint32_t(t.key.size());
  h.points = std::uint64_t(t.target->points);
  h.nsub = std::uint32_t(t.nsub);
  h.source_points = std::uint64_t(t.source_points);
  h.reachable = std::uint64_t(t.reachable);
  h.data_length = t.data.size();
  h.checksum = checksum(t.data.data(), t.data.size());
  write_cache_entry(path, {{&h, sizeof h}, {t.key.data(), t.key.size()},
                           {t.data.data(), t.data.size()}});
}
