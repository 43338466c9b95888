// record_bench.cpp: reading and writing Record files against a plain buffered copy of the same
// bytes (30 records of the Verification grid, the shape of a Member file) into a new file renamed
// over the old one, as the library writes.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "benchkit.hpp"
#include "io.hpp"

namespace {

constexpr int nrec = 30;
constexpr int n = 272586;

struct files {
  std::string dir, in, out;
  files() {
    dir = (std::filesystem::temp_directory_path() / ("record_bench." + std::to_string(getpid())))
              .string();
    std::filesystem::create_directories(dir);
    in = dir + "/in.dat";
    out = dir + "/out.dat";
    std::vector<float> v(n);
    for (int k = 0; k < n; ++k) v[std::size_t(k)] = float(k % 977) * 0.25f;
    open_unit(20, in.c_str(), form::records);
    for (int r = 0; r < nrec; ++r) write_record(20, v.data(), n);
    close_unit(20);
  }
  ~files() { std::filesystem::remove_all(dir); }
};
files& data() {
  static files f;
  return f;
}

// The same bytes copied with stdio into a new file that is renamed over the old one: what any
// writer that never leaves a half-written file under the real name must do, and what the library
// does. (Writing a new file and freeing the replaced one costs the kernel more than overwriting
// the old one in place; plain_copy_in_place shows by how much.)
void plain_copy(benchmark::State& st) {
  const files& f = data();
  std::vector<char> buf(1 << 16);
  const std::string temp = f.out + ".tmp";
  for (auto _ : st) {
    std::FILE* a = std::fopen(f.in.c_str(), "rb");
    std::FILE* b = std::fopen(temp.c_str(), "wb");
    std::size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), a)) > 0) std::fwrite(buf.data(), 1, got, b);
    std::fclose(a);
    std::fclose(b);
    std::rename(temp.c_str(), f.out.c_str());
  }
}

void plain_copy_in_place(benchmark::State& st) {
  const files& f = data();
  std::vector<char> buf(1 << 16);
  for (auto _ : st) {
    std::FILE* a = std::fopen(f.in.c_str(), "rb");
    std::FILE* b = std::fopen(f.out.c_str(), "r+b");
    if (!b) b = std::fopen(f.out.c_str(), "wb");
    std::size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), a)) > 0) std::fwrite(buf.data(), 1, got, b);
    std::fclose(a);
    std::fclose(b);
  }
}

void record_copy(benchmark::State& st) {
  const files& f = data();
  std::vector<float> v(n);
  for (auto _ : st) {
    open_unit(21, f.in.c_str(), form::records);
    open_unit(22, f.out.c_str(), form::records);
    for (int r = 0; r < nrec; ++r) {
      read_record(21, v.data(), n);
      write_record(22, v.data(), n);
    }
    close_unit(21);
    close_unit(22);
  }
}

BENCHMARK(plain_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_copy_in_place)->Unit(benchmark::kMillisecond);
BENCHMARK(record_copy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchkit::keep k;
  benchmark::RunSpecifiedBenchmarks(&k);
  std::printf("\n");
  benchkit::figure("record read+write time / plain buffered copy", k.t["record_copy"] / k.t["plain_copy"],
                   "<=", 2.0);
}
