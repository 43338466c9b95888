// linecache.cpp: the kept lines, one file per pair of sources and box, in the machine's own
// byte order (the cache never leaves the machine):
//   "gvlines3", the stamp (size and modification time in nanoseconds of each source file, the
//   box as four doubles, the grid's name), the point count n and piece count p (64-bit), then n
//   longitudes, n latitudes, n grid columns i and n grid rows j (float), p + 1 piece starts
//   (64-bit) and p kinds (one byte each). Keeping the grid coordinates spares every map the
//   transforms of some ten thousand points.
#include "linecache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "toolkit.hpp"

namespace {

constexpr char magic[8] = {'g', 'v', 'l', 'i', 'n', 'e', 's', '3'};
constexpr std::uint64_t max_points = std::uint64_t(1) << 28;  // far above any GSHHG file

struct stamp {
  char magic[8];
  std::int64_t size[2], mtime[2];
  double box[4];
  char grid[16];
  std::uint64_t points, pieces;
};

bool stamp_of(const line_sources& src, const lonlat_box& box, stamp& s) {
  std::memset(&s, 0, sizeof s);
  std::memcpy(s.magic, magic, sizeof magic);
  const std::string* files[2] = {&src.shores, &src.borders};
  for (int k = 0; k < 2; ++k) {
    struct stat st;
    if (::stat(files[k]->c_str(), &st) != 0) return false;
    s.size[k] = std::int64_t(st.st_size);
    s.mtime[k] = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  s.box[0] = box.lon0;
  s.box[1] = box.lon1;
  s.box[2] = box.lat0;
  s.box[3] = box.lat1;
  if (src.grid.size() >= sizeof s.grid) return false;
  std::memcpy(s.grid, src.grid.data(), src.grid.size());
  return true;
}

// FNV-1a over the bytes, for a file name per sources and box.
std::uint64_t fnv(std::uint64_t h, const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 1099511628211ULL;
  return h;
}

bool read_all(int fd, void* p, std::size_t n) {
  auto* b = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t got = ::read(fd, b, n);
    if (got <= 0) return false;
    b += got;
    n -= std::size_t(got);
  }
  return true;
}

}  // namespace

std::string cached_lines_path(const line_sources& src, const lonlat_box& box) {
  const std::string dir = user_cache_dir("gridview");
  if (dir.empty()) return "";
  std::uint64_t h = 14695981039346656037ULL;
  h = fnv(h, src.shores.data(), src.shores.size() + 1);
  h = fnv(h, src.borders.data(), src.borders.size() + 1);
  h = fnv(h, src.grid.data(), src.grid.size() + 1);
  const double b[4] = {box.lon0, box.lon1, box.lat0, box.lat1};
  h = fnv(h, b, sizeof b);
  char name[40];
  std::snprintf(name, sizeof name, "/lines-%016llx", (unsigned long long)h);
  return dir + name;
}

bool load_cached_lines(const line_sources& src, const lonlat_box& box, map_lines& out) {
  stamp want;
  const std::string path = cached_lines_path(src, box);
  if (path.empty() || !stamp_of(src, box, want)) return false;
  fd_closer f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return false;
  struct stat st;
  stamp got;
  if (::fstat(f.fd, &st) != 0 || !read_all(f.fd, &got, sizeof got)) return false;
  if (std::memcmp(got.magic, want.magic, sizeof magic) != 0 ||
      std::memcmp(got.size, want.size, sizeof got.size) != 0 ||
      std::memcmp(got.mtime, want.mtime, sizeof got.mtime) != 0 ||
      std::memcmp(got.box, want.box, sizeof got.box) != 0 ||
      std::memcmp(got.grid, want.grid, sizeof got.grid) != 0)
    return false;
  const std::uint64_t n = got.points, p = got.pieces;
  if (n > max_points || p > n) return false;
  if (std::uint64_t(st.st_size) != sizeof got + 16 * n + 8 * (p + 1) + p) return false;
  map_lines m;
  m.lon.resize(n);
  m.lat.resize(n);
  m.gi.resize(n);
  m.gj.resize(n);
  m.start.resize(p + 1);
  m.kind.resize(p);
  if (!read_all(f.fd, m.lon.data(), 4 * n) || !read_all(f.fd, m.lat.data(), 4 * n) ||
      !read_all(f.fd, m.gi.data(), 4 * n) || !read_all(f.fd, m.gj.data(), 4 * n) ||
      !read_all(f.fd, m.start.data(), 8 * (p + 1)) || !read_all(f.fd, m.kind.data(), p))
    return false;
  if (m.start[0] != 0 || std::uint64_t(m.start[p]) != n) return false;
  for (std::uint64_t k = 0; k < p; ++k)
    if (m.start[k + 1] < m.start[k] || std::uint8_t(m.kind[k]) > std::uint8_t(line_kind::state))
      return false;
  out = std::move(m);
  return true;
}

void store_cached_lines(const line_sources& src, const lonlat_box& box, const map_lines& lines) {
  stamp s;
  const std::string path = cached_lines_path(src, box);
  if (path.empty() || !stamp_of(src, box, s)) return;
  if (lines.gi.size() != lines.lon.size() || lines.gj.size() != lines.lon.size()) return;
  s.points = lines.lon.size();
  s.pieces = lines.kind.size();
  write_cache_entry(path, {{&s, sizeof s},
                           {lines.lon.data(), 4 * s.points},
                           {lines.lat.data(), 4 * s.points},
                           {lines.gi.data(), 4 * s.points},
                           {lines.gj.data(), 4 * s.points},
                           {lines.start.data(), 8 * (s.pieces + 1)},
                           {lines.kind.data(), s.pieces}});
}
