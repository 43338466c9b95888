// ensscores_bench.cpp: ensscores on the full-size sample season, against the FSS table written
// the way the field's Python packages compute it (numpy and scipy.ndimage.uniform_filter,
// fss_reference.py) on the same days and widths, and against ensverify on the same files.
//
// The set-up links the sample data's ten files into a scratch directory and runs tallyreset and
// ensverify there once (benchkit::make_prob). Figures, each from runs of this process's
// children measured in processor time (user and system, so the load of a shared machine does
// not count; ensscores' two threads both count):
//  - the reference FSS table / ensscores with everything (B = 1000), target at least 20;
//  - the largest difference between their FSS values, target at most 1e-12;
//  - ensscores' peak resident memory, target at most 128 MB;
//  - for reference: ensscores / ensverify, and the bootstrap's share of ensscores' time (a run
//    with --boot 0 against one with 1000).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "benchkit.hpp"

extern char** environ;

namespace {

const char* const widths = "1,3,5,9,17,33,65,129";

benchkit::scratch* work = nullptr;
std::vector<double> ours_cpu, ours_wall, boot0_cpu, verify_cpu, ref_cpu, ref_wall;
long peak_kb = 0;

// Runs the reference script in dir with standard output to /dev/null; like run_program, but
// with the OpenBLAS settings of this machine left out of its environment (they slow numpy).
benchkit::run_figures run_reference(const std::string& dir, const std::string& out) {
  benchkit::run_figures f;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "OPENBLAS_CORETYPE=", 18) != 0 &&
        std::strncmp(*e, "OPENBLAS_L2_SIZE=", 17) != 0)
      env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string py = "/usr/bin/python3", script = FSS_REFERENCE, w = widths, o = out, d = dir;
  char* argv[] = {py.data(), script.data(), d.data(), w.data(), o.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int e = posix_spawn(&pid, py.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return f;
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  f.max_rss_kb = ru.ru_maxrss;
  f.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return f;
}

void reference(benchmark::State& state) {
  for (auto _ : state) {
    const benchkit::run_figures f = run_reference(work->dir, work->dir + "/reference.csv");
    if (f.status != 0) {
      state.SkipWithError("fss_reference.py failed (python3-numpy, python3-scipy?)");
      break;
    }
    state.SetIterationTime(f.seconds);
    ref_cpu.push_back(f.cpu_seconds);
    ref_wall.push_back(f.seconds);
  }
}

void program(benchmark::State& state, const char* name, std::vector<std::string> args,
             std::vector<double>* cpu, std::vector<double>* wall) {
  for (auto _ : state) {
    const benchkit::run_figures f = benchkit::run_program(name, work->dir, args);
    if (f.status != 0) {
      state.SkipWithError("the program failed");
      break;
    }
    state.SetIterationTime(f.seconds);
    cpu->push_back(f.cpu_seconds);
    if (wall) wall->push_back(f.seconds);
  }
}

// forecast,threshold,width,day -> fss, from either table.
std::map<std::string, std::string> fss_values(const std::string& path) {
  std::map<std::string, std::string> m;
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  std::vector<std::string> names;
  for (std::stringstream s(line); std::getline(s, line, ',');) names.push_back(line);
  while (std::getline(f, line)) {
    std::vector<std::string> v;
    for (std::stringstream s(line); std::getline(s, line, ',');) v.push_back(line);
    std::map<std::string, std::string> row;
    for (std::size_t k = 0; k < names.size() && k < v.size(); ++k) row[names[k]] = v[k];
    // Thresholds as floats, so that both spellings of one value meet.
    char thr[32];
    std::snprintf(thr, sizeof thr, "%.6g", std::strtod(row["threshold"].c_str(), nullptr));
    m[row["forecast"] + "," + thr + "," + row["width"] + "," + row["day"]] = row["fss"];
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!benchkit::have_members("ensscores_bench")) return 2;
  benchkit::scratch w("ensscores-bench");
  work = &w;
  if (!benchkit::make_prob(w.dir)) {
    std::fprintf(stderr, "ensscores_bench: setting up the season with ensverify failed\n");
    return 2;
  }
  // Peak memory first, while this process is small (a spawned child's peak counts what the
  // parent held at the spawn); the round also warms the page cache.
  const benchkit::run_figures warm = benchkit::run_program("ensscores", w.dir, {"--out", "out"});
  if (warm.status != 0) {
    std::fprintf(stderr, "ensscores_bench: the warm-up round failed\n");
    return 2;
  }
  peak_kb = warm.max_rss_kb;

  benchmark::RegisterBenchmark("fss_reference_numpy_scipy", reference)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  for (int k = 0; k < 3; ++k) {
    benchmark::RegisterBenchmark("ensscores", program, "ensscores",
                                 std::vector<std::string>{"--out", "out"}, &ours_cpu, &ours_wall)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ensscores_boot0", program, "ensscores",
                                 std::vector<std::string>{"--out", "out0", "--boot", "0"},
                                 &boot0_cpu, nullptr)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ensverify", program, "ensverify", std::vector<std::string>{},
                               &verify_cpu, nullptr)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchkit::keep k;
  benchmark::RunSpecifiedBenchmarks(&k);
  if (ref_cpu.empty() || ours_cpu.empty() || boot0_cpu.empty()) return 2;

  const double ours = benchkit::median(ours_cpu), ref = benchkit::median(ref_cpu);
  std::printf("%-52s = %10.1f s cpu (%.1f s wall)\n", "reference FSS table (numpy, scipy)", ref,
              benchkit::median(ref_wall));
  std::printf("%-52s = %10.2f s cpu (%.2f s wall)\n", "ensscores, B = 1000", ours,
              benchkit::median(ours_wall));
  benchkit::figure("reference FSS table / ensscores, cpu", ref / ours, ">=", 20);
  std::printf("%-52s = %10.1f (for reference)\n", "reference FSS table / ensscores, wall time",
              benchkit::median(ref_wall) / benchkit::median(ours_wall));

  // The two FSS tables, value by value.
  const auto a = fss_values(w.dir + "/out/fss.csv"), b = fss_values(w.dir + "/reference.csv");
  double worst = a.size() == b.size() && !a.empty() ? 0 : INFINITY;
  for (const auto& [key, v] : a) {
    const auto it = b.find(key);
    if (it == b.end() || (v == "NA") != (it->second == "NA")) {
      worst = INFINITY;
      break;
    }
    if (v != "NA") worst = std::max(worst, std::fabs(std::stod(v) - std::stod(it->second)));
  }
  benchkit::figure("largest |FSS - reference FSS| x 1e12", worst * 1e12, "<=", 1);
  benchkit::figure("ensscores peak resident memory, MB", double(peak_kb) / 1024.0, "<=", 128);
  if (!verify_cpu.empty())
    std::printf("%-52s = %10.3f (for reference)\n", "ensscores / ensverify, cpu",
                ours / benchkit::median(verify_cpu));
  std::printf("%-52s = %10.3f (for reference)\n", "bootstrap share of ensscores' cpu time",
              1 - benchkit::median(boot0_cpu) / ours);
}
