// listgrid_bench.cpp: listgrid_full end to end, and the listing reader alone, on the full-size
// sample listing, with reading the same file into memory measured in the same run.
//
// Figures: listgrid_full / plain read (the whole program, start to exit, over a plain read of
// its input into fresh memory in this process), and the reader's throughput in values per
// second; for reference the program against a program that only reads the listing, and the
// share of the program's time that the reader takes.
//
// The first figure comes from rounds of pairs: in each round the plain read and then a run of
// listgrid_full, one right after the other so that both see the same load, each timed in
// processor time (the read's in this process, the program's from its resource usage: start,
// conversion and exit); the figure is the median of the rounds' ratios. A program of some
// milliseconds timed by the wall clock against a read of one millisecond says more about the
// machine than about the program (one run's start can take as long as its work when the
// processor is busy elsewhere); processor time and the median of many pairs do not.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchkit.hpp"
#include "io.hpp"
#include "listgrid.hpp"

namespace {

std::string listing_path() { return benchkit::data_dir() + "/gempak.txt"; }

// A scratch directory holding a copy of the listing, where listgrid_full runs.
struct workdir {
  std::string dir;
  workdir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "listgrid-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    dir = tmpl;
    std::filesystem::copy_file(listing_path(), dir + "/gempak.txt");
  }
  ~workdir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Reads the whole listing with plain read(2) calls into buf[size + 1]; false on a short read.
bool read_whole(const std::string& path, char* buf, std::size_t size) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::size_t got = 0;
  for (ssize_t n; (n = read(fd, buf + got, size + 1 - got)) > 0;) got += std::size_t(n);
  close(fd);
  return got == size;
}

// The baseline: the listing read into memory as a program run reads it (`fresh`), into memory
// it has not touched before, obtained the way listgrid_full obtains its grid (alloc_field); at
// this size a freed block goes back to the system, so every iteration faults its pages in again,
// as a new process does. For reference, also into one block kept from one iteration to the next,
// which leaves only the copy out of the page cache.
void plain_read(benchmark::State& state, bool fresh) {
  const std::string path = listing_path();
  const std::size_t size = std::filesystem::file_size(path);
  const std::int64_t floats = std::int64_t(size / 4 + 1);
  field kept = fresh ? nullptr : alloc_field(floats);
  for (auto _ : state) {
    const field buf = fresh ? alloc_field(floats) : nullptr;
    char* into = reinterpret_cast<char*>(fresh ? buf.get() : kept.get());
    if (!read_whole(path, into, size)) {
      state.SkipWithError("cannot read the listing");
      break;
    }
    benchmark::DoNotOptimize(into);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

// A program run in a directory holding a copy of the listing: listgrid_full, or the floor, a
// program that only reads the listing into memory (same start-up, same way of getting memory).
void program(benchmark::State& state, const char* name) {
  workdir w;
  for (auto _ : state) {
    const benchkit::run_figures f = benchkit::run_program(name, w.dir);
    if (f.status != 0) {
      state.SkipWithError("the program failed");
      break;
    }
    state.counters["rss_kb"] = double(f.max_rss_kb);
  }
}

// The reader alone, in this process: bind, read every value, unbind.
void reader(benchmark::State& state) {
  const std::string path = listing_path();
  const field fprec = alloc_field(listgrid::npoints);
  for (auto _ : state) {
    open_unit(70, path.c_str(), form::text);
    listgrid::read_listing(70, fprec.get());
    close_unit(70);
    benchmark::DoNotOptimize(fprec.get());
  }
  state.counters["values_per_s"] = benchmark::Counter(
      double(state.iterations()) * double(listgrid::npoints), benchmark::Counter::kIsRate);
}

// The paired rounds behind the first figure (see the top of the file).
constexpr int rounds = 41;
std::vector<double> read_cpu, full_cpu;

void paired_rounds(benchmark::State& state) {
  const std::string path = listing_path();
  const std::size_t size = std::filesystem::file_size(path);
  const std::int64_t floats = std::int64_t(size / 4 + 1);
  workdir w;
  for (auto _ : state) {
    for (int k = 0; k < rounds; ++k) {
      const double cpu0 = benchkit::process_cpu_seconds();
      {
        const field buf = alloc_field(floats);  // fresh memory, as a new process has
        char* into = reinterpret_cast<char*>(buf.get());
        if (!read_whole(path, into, size)) {
          state.SkipWithError("cannot read the listing");
          return;
        }
        benchmark::DoNotOptimize(into);
      }
      read_cpu.push_back(benchkit::process_cpu_seconds() - cpu0);
      const benchkit::run_figures f = benchkit::run_program("listgrid_full", w.dir);
      if (f.status != 0) {
        state.SkipWithError("listgrid_full failed");
        return;
      }
      full_cpu.push_back(f.cpu_seconds);
    }
  }
  state.counters["read_cpu_ms"] = 1e3 * benchkit::median(read_cpu);
  state.counters["full_cpu_ms"] = 1e3 * benchkit::median(full_cpu);
}
BENCHMARK(paired_rounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Five repetitions of each of the others, of which the figures take the fastest: the machine is
// shared, and a run that lost the processor to something else says nothing about the program.
constexpr int reps = 5;
BENCHMARK_CAPTURE(plain_read, fresh, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(reps);
BENCHMARK_CAPTURE(plain_read, cached, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(reps);
BENCHMARK_CAPTURE(program, read_floor, "listgrid_read_floor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(reps);
BENCHMARK_CAPTURE(program, listgrid_full, "listgrid_full")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(reps);
BENCHMARK(reader)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(reps);

// Keeps the fastest repetition of each benchmark, by its name without the repetition count.
struct keep_fastest : benchkit::keep {
  std::map<std::string, double> best;
  void ReportRuns(const std::vector<Run>& runs) override {
    keep::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      double& b = best[name];
      const double t = r.GetAdjustedRealTime();
      if (b == 0 || t < b) b = t;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::filesystem::exists(listing_path())) {
    std::fprintf(stderr, "listgrid_bench: %s missing (run sampledata --dir DIR listing)\n",
                 listing_path().c_str());
    return 2;
  }
  keep_fastest k;
  benchmark::RunSpecifiedBenchmarks(&k);
  const double plain = k.best["plain_read/fresh"], full = k.best["program/listgrid_full"],
               floor = k.best["program/read_floor"], rd = k.best["reader"],
               cached = k.best["plain_read/cached"];
  // The target: the whole program, start to exit, against reading the same file into fresh
  // memory in this process, in processor time, the median of the paired rounds. For reference,
  // the same from the fastest wall times, and against a program that only reads the listing
  // (the same start and exit as listgrid_full).
  // Without the rounds (filtered out, or failed) the figure is missed, not left out.
  benchkit::figure("listgrid_full / reading the listing into memory",
                   read_cpu.empty() || read_cpu.size() != full_cpu.size()
                       ? NAN
                       : benchkit::median_ratio(full_cpu, read_cpu),
                   "<=", 20);
  if (plain > 0 && full > 0)
    std::printf("%-52s = %10.3f (for reference)\n",
                "listgrid_full / plain read, fastest wall times", full / plain);
  if (rd > 0)  // adjusted time is per iteration, in the benchmark's unit (ms)
    benchkit::figure("listing reader, million values per second",
                     double(listgrid::npoints) / (rd * 1e-3) / 1e6, ">=", 40);
  if (floor > 0 && full > 0)
    std::printf("%-52s = %10.3f (for reference)\n", "listgrid_full / a program reading the listing",
                full / floor);
  if (cached > 0 && full > 0)
    std::printf("%-52s = %10.3f (for reference)\n", "listgrid_full / in-process read, reused memory",
                full / cached);
  if (rd > 0 && full > 0)
    std::printf("%-52s = %10.3f (for reference)\n", "listgrid_full / listing reader alone",
                full / rd);
}
