// members.cpp: the nine Member files ("cn.dat", "p1.dat" .. "n4.dat") and the Observation file
// "ST4.dat": 30 records each, one day per record, of the 502 x 543 Verification grid.
//
// Each day has its own weather, a set of rain cells; every member moves the cells a few points
// and rescales their peaks, and adds a few showers of its own, so the members share the rain
// areas and still differ from one another; the observation is one more such draw. Most points
// are exactly 0.0 and the amounts have a heavy upper tail. A few values are planted in every
// record, on row 20 + day inside the verification window, member m (1 to 9) from column
// 20 + 20 (m - 1) on, the observation from column 200 on: exactly 100000.0, the next float above
// it, -9999.0, 1.0e37 and then each of the eight thresholds. The records are written with the
// usual framing (length word, little-endian reals, length word).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rain.hpp"
#include "sampledata.hpp"
#include "toolkit.hpp"

namespace sample {

namespace {

constexpr int nx = 502, ny = 543;
constexpr std::size_t npoints = std::size_t(nx) * ny;
constexpr int days = 30;
constexpr int nfiles = 10;  // nine members, then the observation
const char* const names[nfiles] = {"cn.dat", "p1.dat", "p2.dat", "p3.dat", "p4.dat",
                                   "n1.dat", "n2.dat", "n3.dat", "n4.dat", "ST4.dat"};
constexpr float thresholds[8] = {0.254f, 2.54f, 6.35f, 12.7f, 19.05f, 25.4f, 38.1f, 50.8f};

[[noreturn]] void fail(const std::string& path, int e) {
  tool_fail("write", path, std::strerror(e));
}

// Written under a temporary name, renamed when all ten files are whole.
struct record_file {
  std::string path;
  std::unique_ptr<output_file> out;
  std::FILE* f = nullptr;
};

void put_record(record_file& r, const float* v, std::size_t n) {
  const std::string bytes = record_bytes(v, n);
  if (std::fwrite(bytes.data(), 1, bytes.size(), r.f) != bytes.size()) fail(r.path, errno);
}

void plant(float* f, int day, int first_column) {
  const int j = 20 + day;
  const float special[4] = {100000.0f, std::nextafter(100000.0f, 2.0e5f), -9999.0f, 1.0e37f};
  float* row = f + std::size_t(j - 1) * nx + std::size_t(first_column - 1);
  for (int k = 0; k < 4; ++k) row[k] = special[k];
  for (int t = 0; t < 8; ++t) row[4 + t] = thresholds[t];
}

}  // namespace

void write_members(const options& o) {
  record_file files[nfiles];
  for (int k = 0; k < nfiles; ++k) {
    files[k].path = o.dir + "/" + names[k];
    files[k].out = std::make_unique<output_file>(files[k].path);
    files[k].f = std::fopen(files[k].out->temp().c_str(), "wb");
    if (!files[k].f) fail(files[k].path, errno);
  }
  std::vector<float> field(npoints);
  for (int day = 1; day <= days; ++day) {
    rng r(o.seed * 0x9e3779b97f4a7c15ULL + std::uint64_t(day) * 0xd1b54a32d192ed03ULL);
    const std::vector<cell> weather = draw_cells(r, nx, ny, 60, 14.0, 6.0);
    for (int k = 0; k < nfiles; ++k) {
      const bool obs = k == nfiles - 1;
      std::vector<cell> cells = perturb(r, weather, obs ? 3.0 : 6.0, obs ? 0.25 : 0.4);
      const std::vector<cell> showers = draw_cells(r, nx, ny, 8, 6.0, 4.0);
      cells.insert(cells.end(), showers.begin(), showers.end());
      render(cells, nx, ny, 1.0, field.data());
      plant(field.data(), day, obs ? 200 : 20 + 20 * k);
      put_record(files[k], field.data(), npoints);
    }
  }
  for (record_file& f : files)
    if (std::fclose(f.f) != 0) fail(f.path, errno);
  for (record_file& f : files) f.out->commit();
}

}  // namespace sample
