// ensverify_bench.cpp: ensverify end to end on the full-size sample data, against the I/O floor
// measured in the same run on the same files.
//
// The floor is what any program moving the same data must spend: plain buffered reads (stdio)
// of the 300 Member records and the 30 Observation records, and a plain buffered write of 240
// records of the same size. Figures: ensverify / floor, and the peak resident memory of the
// program in MB. For reference, the averaging over the largest disk against a point-by-point
// walk of the same sums.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchkit.hpp"
#include "disks.hpp"

namespace {

constexpr std::size_t record_bytes = 4 * std::size_t(502 * 543) + 8;
constexpr int days = 30;
const char* const inputs[] = {"cn.dat", "p1.dat", "p2.dat", "p3.dat", "p4.dat",
                              "n1.dat", "n2.dat", "n3.dat", "n4.dat", "ST4.dat"};

// A scratch directory with copies of the inputs and Tally files of zeros, where the runs happen.
struct workdir {
  std::string dir;
  workdir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ensverify-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    dir = tmpl;
    for (const char* name : inputs)
      std::filesystem::copy_file(benchkit::data_dir() + "/" + name, dir + "/" + name);
    std::string zeros;
    for (int k = 0; k < 8; ++k) zeros += std::string(k ? "        0." : "       0.");
    zeros += '\n';
    for (const char* name : {"hit.txt", "miss.txt"}) {
      std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
      for (int line = 0; f && line < 16200; ++line) std::fputs(zeros.c_str(), f);
      if (!f || std::fclose(f) != 0) {
        std::perror(name);
        std::exit(2);
      }
    }
  }
  ~workdir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

workdir* work = nullptr;

// One pass of the floor; false if a file is short.
bool floor_pass(char* buf) {
  for (const char* name : inputs) {
    std::FILE* f = std::fopen((work->dir + "/" + name).c_str(), "rb");
    if (!f) return false;
    for (int d = 0; d < days; ++d)
      if (std::fread(buf, 1, record_bytes, f) != record_bytes) {
        std::fclose(f);
        return false;
      }
    std::fclose(f);
  }
  std::FILE* out = std::fopen((work->dir + "/floor.dat").c_str(), "wb");
  if (!out) return false;
  for (int r = 0; r < days * 8; ++r) std::fwrite(buf, 1, record_bytes, out);
  return std::fclose(out) == 0;
}

// Each pair of runs: the floor, then the program, one after the other, so that both see the
// same load on the machine; the figure is the median of the pairs' ratios.
std::vector<double> floor_times, run_times;
long peak_rss_kb = 0;

void io_floor(benchmark::State& state) {
  const std::unique_ptr<char[]> buf(new char[record_bytes]);
  for (auto _ : state) {
    std::filesystem::remove(work->dir + "/floor.dat");
    const auto start = std::chrono::steady_clock::now();
    if (!floor_pass(buf.get())) {
      state.SkipWithError("cannot read the inputs");
      break;
    }
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    floor_times.push_back(t);
  }
  std::filesystem::remove(work->dir + "/floor.dat");
}

void ensverify_run(benchmark::State& state) {
  for (auto _ : state) {
    std::filesystem::remove(work->dir + "/prob.dat");
    const benchkit::run_figures f = benchkit::run_program("ensverify", work->dir);
    if (f.status != 0) {
      state.SkipWithError("ensverify failed");
      break;
    }
    state.SetIterationTime(f.seconds);
    run_times.push_back(f.seconds);
    peak_rss_kb = std::max(peak_rss_kb, f.max_rss_kb);
  }
  if (std::filesystem::file_size(work->dir + "/prob.dat") != 240 * record_bytes)
    state.SkipWithError("prob.dat does not hold 240 records");
  state.counters["rss_kb"] = double(peak_rss_kb);
}

// The disks, a field of rain-like values (dry stretches and amounts of every size) and room
// for its averages.
struct averaging {
  disks d;
  std::unique_ptr<float[]> raw{new float[npoints]};
  std::unique_ptr<float[]> prec{new float[npoints]()};
  averaging() {
    build_disks(d);
    std::uint32_t s = 7;
    for (std::int64_t p = 0; p < npoints; ++p) {
      s = s * 1664525u + 1013904223u;
      raw[p] = (s >> 28) < 11 ? 0.0f : float(s >> 8) * 1e-5f;
    }
  }
};

// The same sums point by point, in the disk's order: the plain way to write the average.
void average_walk(benchmark::State& state) {
  averaging a;
  const disks& d = a.d;
  for (auto _ : state) {
    for (int j = win_j0; j <= win_j1; ++j)
      for (int i = win_i0; i <= win_i1; ++i) {
        float s = 0.0f;
        for (int k = 0; k < int(d.disk_size[4]); ++k)
          s = s + a.raw[(j - 1 + int(d.disk_yoff[4][k])) * nx + (i - 1 + int(d.disk_xoff[4][k]))];
        a.prec[(j - 1) * nx + (i - 1)] = s / d.disk_size[4];
      }
    benchmark::DoNotOptimize(a.prec.get());
  }
}

void average_rows(benchmark::State& state) {
  averaging a;
  for (auto _ : state) {
    average_field(a.d, 5, a.raw.get(), a.prec.get());
    benchmark::DoNotOptimize(a.prec.get());
  }
}

BENCHMARK(average_walk)->Unit(benchmark::kMillisecond);
BENCHMARK(average_rows)->Unit(benchmark::kMillisecond);

constexpr int pairs = 7;
void register_pairs() {
  for (int k = 0; k < pairs; ++k) {
    benchmark::RegisterBenchmark("io_floor", io_floor)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ensverify_run", ensverify_run)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const char* name : inputs)
    if (!std::filesystem::exists(benchkit::data_dir() + "/" + name)) {
      std::fprintf(stderr, "ensverify_bench: %s/%s missing (run sampledata --dir DIR members)\n",
                   benchkit::data_dir().c_str(), name);
      return 2;
    }
  workdir w;
  work = &w;
  // The copies reach the disk, and one unpaired round warms the page cache, before timing.
  sync();
  {
    const std::unique_ptr<char[]> buf(new char[record_bytes]);
    if (!floor_pass(buf.get()) || benchkit::run_program("ensverify", w.dir).status != 0) {
      std::fprintf(stderr, "ensverify_bench: the warm-up round failed\n");
      return 2;
    }
    std::filesystem::remove(w.dir + "/floor.dat");
    std::filesystem::remove(w.dir + "/prob.dat");
    sync();
  }
  register_pairs();
  benchkit::keep k;
  benchmark::RunSpecifiedBenchmarks(&k);
  std::vector<double> ratios;
  for (std::size_t p = 0; p < floor_times.size() && p < run_times.size(); ++p)
    ratios.push_back(run_times[p] / floor_times[p]);
  if (!ratios.empty()) {
    std::printf("%-52s = %10.1f ms (median of %zu)\n", "I/O floor (330 records read, 240 written)",
                1e3 * benchkit::median(floor_times), floor_times.size());
    std::printf("%-52s = %10.1f ms\n", "ensverify", 1e3 * benchkit::median(run_times));
    benchkit::figure("ensverify / I/O floor (median of the pairs)", benchkit::median(ratios),
                     "<=", 2.0);
    benchkit::figure("ensverify peak resident memory, MB", double(peak_rss_kb) / 1024.0, "<=", 128);
  }
  const double walk = k.t["average_walk"], rows = k.t["average_rows"];
  if (walk > 0 && rows > 0)
    std::printf("%-52s = %10.3f (for reference)\n", "16 km disk average: point walk / row sums",
                walk / rows);
}
