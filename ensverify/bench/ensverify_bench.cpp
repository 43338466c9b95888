// ensverify_bench.cpp: ensverify end to end on the full-size sample data, against the I/O floor
// measured in the same run on the same files.
//
// The floor is what any program moving the same data must spend: plain buffered reads (stdio)
// of the 300 Member records and the 30 Observation records, and a plain buffered write of 240
// records of the same size. Figures: ensverify / floor, and the peak resident memory of the
// program in MB.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "benchkit.hpp"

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
    if (!mkdtemp(tmpl.data())) { std::perror("mkdtemp"); std::exit(2); }
    dir = tmpl;
    for (const char* name : inputs)
      std::filesystem::copy_file(benchkit::data_dir() + "/" + name, dir + "/" + name);
    std::string zeros;
    for (int k = 0; k < 8; ++k) zeros += std::string(k ? "        0." : "       0.");
    zeros += '\n';
    for (const char* name : {"hit.txt", "miss.txt"}) {
      std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
      for (int line = 0; f && line < 16200; ++line) std::fputs(zeros.c_str(), f);
      if (!f || std::fclose(f) != 0) { std::perror(name); std::exit(2); }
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
      if (std::fread(buf, 1, record_bytes, f) != record_bytes) { std::fclose(f); return false; }
    std::fclose(f);
  }
  std::FILE* out = std::fopen((work->dir + "/floor.dat").c_str(), "wb");
  if (!out) return false;
  for (int r = 0; r < days * 8; ++r) std::fwrite(buf, 1, record_bytes, out);
  return std::fclose(out) == 0;
}

void io_floor(benchmark::State& state, int) {
  const std::unique_ptr<char[]> buf(new char[record_bytes]);
  for (auto _ : state) {
    std::filesystem::remove(work->dir + "/floor.dat");
    const auto start = std::chrono::steady_clock::now();
    if (!floor_pass(buf.get())) { state.SkipWithError("cannot read the inputs"); break; }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::filesystem::remove(work->dir + "/floor.dat");
}

void ensverify_run(benchmark::State& state, int) {
  long rss = 0;
  for (auto _ : state) {
    std::filesystem::remove(work->dir + "/prob.dat");
    const benchkit::run_figures f = benchkit::run_program("ensverify", work->dir);
    if (f.status != 0) { state.SkipWithError("ensverify failed"); break; }
    state.SetIterationTime(f.seconds);
    rss = std::max(rss, f.max_rss_kb);
  }
  if (std::filesystem::file_size(work->dir + "/prob.dat") != 240 * record_bytes)
    state.SkipWithError("prob.dat does not hold 240 records");
  state.counters["rss_kb"] = double(rss);
}

// Alternated, so that both see the same state of the machine and of the page cache.
// The figures take the faster round of each.
BENCHMARK_CAPTURE(io_floor, round1, 1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ensverify_run, round1, 1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(io_floor, round2, 2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ensverify_run, round2, 2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
  benchkit::keep k;
  benchmark::RunSpecifiedBenchmarks(&k);
  double floor_s = 0, run_s = 0, rss_kb = 0;
  for (const auto& [name, t] : k.t) {
    if (name.rfind("io_floor", 0) == 0) floor_s = floor_s == 0 ? t : std::min(floor_s, t);
    if (name.rfind("ensverify_run", 0) == 0) {
      run_s = run_s == 0 ? t : std::min(run_s, t);
      rss_kb = std::max(rss_kb, k.counters[name]["rss_kb"]);
    }
  }
  if (floor_s > 0 && run_s > 0) {
    std::printf("%-52s = %10.1f ms\n", "I/O floor (330 records read, 240 written)", floor_s);
    benchkit::figure("ensverify / I/O floor", run_s / floor_s, "<=", 2.0);
    benchkit::figure("ensverify peak resident memory, MB", rss_kb / 1024.0, "<=", 128);
  }
}
