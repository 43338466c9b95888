// tablecache_fuzz.cpp: a remap table's cache entry of any bytes.
//
// The input is written as the entry of one key (a 10 x 10 latitude-longitude source onto a grid
// of 3 x 2 output points, so that a whole sound entry is a few hundred bytes) and read back.
// The reader either refuses it (a miss) or takes a table that checks out point by point; that
// table applied to a field must write every output value as a mean of the field's values or the
// missing value. Nothing crashes, reads outside the entry or allocates from a length the entry
// claims.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "regrid.hpp"

namespace {

const suite_grid& tiny() {
  static const suite_grid g = [] {
    suite_grid t = suite_grid_of(grid_kind::verification);
    t.nx = 3;
    t.ny = 2;
    t.points = 6;
    return t;
  }();
  return g;
}

source_grid source() {
  source_grid s;
  s.kind = source_kind::latlon;
  s.nx = s.ny = 10;
  s.lat_first = 30;
  s.lon_first = 250;
  s.lat_last = 39;
  s.lon_last = 259;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    char t[] = "/tmp/tablecache_fuzz.XXXXXX";
    if (!mkdtemp(t)) std::abort();
    return std::string(t);
  }();
  const remap_cache cache(true, dir);
  const remap_table frame = table_frame(source(), tiny(), budget_options{});
  const std::string path = cache.path_of(frame.key);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  remap_table t = frame;
  if (!cache.load(frame.key, t)) return 0;
  std::vector<float> field(100), out(6);
  for (std::size_t k = 0; k < field.size(); ++k) field[k] = k % 9 == 4 ? regrid_missing : float(k);
  apply_table(t, field.data(), out.data());
  for (float v : out)
    if (!(v == regrid_missing || (v >= 0.0f && v <= 99.0f))) std::abort();
  return 0;
}
