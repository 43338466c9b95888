// probscores_bench.cpp: probscores on the full-size sample run, against reading the same two
// files (prob.dat and ST4.dat) into memory and through one buffer, measured in the same run on
// the same files.
//
// The set-up makes prob.dat once with the built tallyreset and ensverify in a scratch directory
// whose Member and Observation files link to the sample data. Each round times the plain read
// (the whole of both files into fresh memory, in this process), a run of probscores without the
// bootstrap (--boot 0), the streaming floor (probscores_read_floor: a program that reads both
// files through one record-sized buffer, as `cat prob.dat ST4.dat > /dev/null` does, the floor
// of any one-pass tool; the same read in this process for reference) and a run with the default
// 1000 replicates, one after the other so all see the same load; each figure is the median of
// the rounds' ratios, in processor time (on a machine shared with other jobs wall time also
// counts the waits for a processor). The peak resident memory of the default run is a figure
// too; what --exact-auc costs in time and memory is printed for reference.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchkit.hpp"

namespace {

namespace fs = std::filesystem;

benchkit::scratch* work = nullptr;

// Reads the whole file into fresh memory; the number of bytes read, or -1.
long long read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const long long size = (long long)fs::file_size(path);
  const std::unique_ptr<char[]> buf(new char[std::size_t(size)]);
  long long got = 0;
  while (got < size) {
    const ssize_t r = ::read(fd, buf.get() + got, std::size_t(size - got));
    if (r <= 0) break;
    got += r;
  }
  ::close(fd);
  benchmark::DoNotOptimize(buf.get());
  return got == size ? got : -1;
}

// Reads the whole file through one buffer of a record's size, as a one-pass tool must at least.
bool read_streaming(const std::string& path) {
  constexpr std::size_t record = 4 * std::size_t(502 * 543) + 8;
  const std::unique_ptr<char[]> buf(new char[record]);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  ssize_t r;
  while ((r = ::read(fd, buf.get(), record)) > 0) benchmark::DoNotOptimize(buf.get());
  ::close(fd);
  return r == 0;
}

std::vector<double> read_times, run_times, exact_times, exact_read_times, stream_times, boot_times,
    floor_times;
std::vector<double> read_cpu, run_cpu, exact_read_cpu, exact_cpu, stream_cpu, boot_cpu,
    floor_cpu;  // processor time (user and system), unaffected by load

long peak_kb = 0, exact_peak_kb = 0;

void plain_read(benchmark::State& state, std::vector<double>* into) {
  for (auto _ : state) {
    const double cpu0 = benchkit::process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    if (read_whole(work->dir + "/prob.dat") < 0 || read_whole(work->dir + "/ST4.dat") < 0) {
      state.SkipWithError("cannot read the inputs");
      break;
    }
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    into->push_back(t);
    (into == &read_times ? read_cpu : exact_read_cpu)
        .push_back(benchkit::process_cpu_seconds() - cpu0);
  }
}

enum class kind { plain, boot, exact };

void probscores_run(benchmark::State& state, kind k) {
  for (auto _ : state) {
    std::vector<std::string> args{"--out", "out"};
    if (k != kind::boot) args.insert(args.end(), {"--boot", "0"});  // boot: the default 1000
    if (k == kind::exact) args.push_back("--exact-auc");
    const benchkit::run_figures f = benchkit::run_program("probscores", work->dir, args);
    if (f.status != 0) {
      state.SkipWithError("probscores failed");
      break;
    }
    state.SetIterationTime(f.seconds);
    std::vector<double>& times = k == kind::exact ? exact_times
                                 : k == kind::boot  ? boot_times
                                                    : run_times;
    std::vector<double>& cpu = k == kind::exact ? exact_cpu : k == kind::boot ? boot_cpu : run_cpu;
    times.push_back(f.seconds);
    cpu.push_back(f.cpu_seconds);
  }
}

// The streaming floor as a program of its own, started and ended like probscores.
void floor_run(benchmark::State& state) {
  for (auto _ : state) {
    const benchkit::run_figures f =
        benchkit::run_program("probscores_read_floor", work->dir, {"prob.dat", "ST4.dat"});
    if (f.status != 0) {
      state.SkipWithError("probscores_read_floor failed");
      break;
    }
    state.SetIterationTime(f.seconds);
    floor_times.push_back(f.seconds);
    floor_cpu.push_back(f.cpu_seconds);
  }
}

void streaming_read(benchmark::State& state) {
  for (auto _ : state) {
    const double cpu0 = benchkit::process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    if (!read_streaming(work->dir + "/prob.dat") || !read_streaming(work->dir + "/ST4.dat")) {
      state.SkipWithError("cannot read the inputs");
      break;
    }
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    stream_times.push_back(t);
    stream_cpu.push_back(benchkit::process_cpu_seconds() - cpu0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!benchkit::have_members("probscores_bench")) return 2;
  benchkit::scratch w("probscores-bench");
  work = &w;
  if (!benchkit::make_prob(w.dir)) {
    std::fprintf(stderr,
                 "probscores_bench: making prob.dat with tallyreset and ensverify failed\n");
    return 2;
  }
  // Peak memory first, while this process is still small: a spawned child starts out sharing
  // this process's memory, and its peak counts what this process held at the spawn. These
  // rounds warm the page cache and check that the tool runs.
  for (bool exact : {false, true}) {
    std::vector<std::string> args{"--out", "out"};  // the default run: 1000 replicates
    if (exact) args.insert(args.end(), {"--boot", "0", "--exact-auc"});
    const benchkit::run_figures f = benchkit::run_program("probscores", w.dir, args);
    if (f.status != 0) {
      std::fprintf(stderr, "probscores_bench: the warm-up round failed\n");
      return 2;
    }
    (exact ? exact_peak_kb : peak_kb) = f.max_rss_kb;
  }
  constexpr int pairs = 7, exact_pairs = 3;
  for (int k = 0; k < pairs; ++k) {
    benchmark::RegisterBenchmark("read_into_memory", plain_read, &read_times)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("probscores", probscores_run, kind::plain)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("read_floor_program", floor_run)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("read_through_one_record", streaming_read)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("probscores_boot_1000", probscores_run, kind::boot)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (int k = 0; k < exact_pairs; ++k) {
    benchmark::RegisterBenchmark("read_into_memory", plain_read, &exact_read_times)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("probscores_exact_auc", probscores_run, kind::exact)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchkit::keep k;
  benchmark::RunSpecifiedBenchmarks(&k);
  if (run_times.empty() || read_times.empty()) return 2;
  std::printf("%-52s = %10.1f ms (median of %zu)\n", "read prob.dat and ST4.dat into memory",
              1e3 * benchkit::median(read_times), read_times.size());
  std::printf("%-52s = %10.1f ms\n", "probscores --boot 0", 1e3 * benchkit::median(run_times));
  std::printf("%-52s = %10.1f ms\n", "probscores (1000 replicates)",
              1e3 * benchkit::median(boot_times));
  std::printf("%-52s = %10.1f ms, floor %.1f ms\n", "processor time: probscores --boot 0",
              1e3 * benchkit::median(run_cpu), 1e3 * benchkit::median(floor_cpu));
  // Processor time is the figure: on a shared machine the wall time of either side also counts
  // the time it waited for a processor. The wall-time ratios follow for reference.
  benchkit::figure("probscores / read into memory, cpu (median of pairs)",
                   benchkit::median_ratio(run_cpu, read_cpu), "<=", 1.5);
  benchkit::figure("probscores / streaming floor program, cpu",
                   benchkit::median_ratio(run_cpu, floor_cpu), "<=", 5);
  // The target holds for a run without intervals; the bootstrap's cost is shown beside it.
  std::printf("%-52s = %10.3f (for reference)\n",
              "probscores 1000 replicates / floor program, cpu",
              benchkit::median_ratio(boot_cpu, floor_cpu));
  std::printf("%-52s = %10.3f (for reference)\n", "probscores / one buffer in this process, cpu",
              benchkit::median_ratio(run_cpu, stream_cpu));
  std::printf("%-52s = %10.3f (for reference)\n", "probscores 1000 replicates / --boot 0, cpu",
              benchkit::median_ratio(boot_cpu, run_cpu));
  std::printf("%-52s = %10.3f (for reference)\n", "probscores / read into memory, wall time",
              benchkit::median_ratio(run_times, read_times));
  std::printf("%-52s = %10.3f (for reference)\n", "probscores / streaming floor program, wall",
              benchkit::median_ratio(run_times, floor_times));
  benchkit::figure("probscores peak resident memory, MB", double(peak_kb) / 1024.0, "<=", 64);
  if (!exact_times.empty()) {
    std::printf("%-52s = %10.3f (for reference)\n", "probscores --exact-auc / read, cpu",
                benchkit::median_ratio(exact_cpu, exact_read_cpu));
    std::printf("%-52s = %10.1f (for reference)\n", "probscores --exact-auc peak memory, MB",
                double(exact_peak_kb) / 1024.0);
  }
}
