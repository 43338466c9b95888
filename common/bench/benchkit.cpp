// benchkit.cpp: running programs for the benchmarks and keeping their figures.
#include "benchkit.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#ifndef PRECIP_BIN_DIR
// Without a build setting for the directory, bin() looks for programs in the current directory.
#define PRECIP_BIN_DIR "."
#endif

namespace benchkit {

std::string data_dir() {
  // When PRECIP_BENCH_DATA is unset, the data is taken from "benchdata", relative to the current
  // directory.
  const char* d = std::getenv("PRECIP_BENCH_DATA");
  return d ? d : "benchdata";
}

std::string bin(const std::string& name) { return std::string(PRECIP_BIN_DIR) + "/" + name; }

scratch::scratch(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so the template has to be a writable string and not a
  // temporary.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    // Status 2 is the same stop that have_members asks the benchmark to make.
    std::exit(2);
  }
  dir = tmpl;
}

scratch::~scratch() {
  std::error_code ec;
  // This uses the error_code overload, so the destructor never throws; a directory that cannot be
  // removed is left behind silently.
  std::filesystem::remove_all(dir, ec);
}

bool have_members(const char* bench) {
  const std::string data = data_dir();
  for (const char* name : member_files)
    if (!std::filesystem::exists(data + "/" + name)) {
      std::fprintf(stderr, "%s: %s/%s missing (run sampledata --dir DIR members)\n", bench,
                   data.c_str(), name);
      return false;
    }
  return true;
}

bool make_prob(const std::string& dir) {
  for (const char* name : member_files) {
    std::error_code ec;
    // The target is made absolute so that the link resolves from dir whatever the current
    // directory is. A name already present in dir makes this fail, and make_prob then returns
    // false.
    std::filesystem::create_symlink(std::filesystem::absolute(data_dir() + "/" + name),
                                    dir + "/" + name, ec);
    if (ec) return false;
  }
  // Both programs run in dir. Because of the short-circuit, ensverify runs only when tallyreset
  // exits with status 0.
  return run_program("tallyreset", dir).status == 0 && run_program("ensverify", dir).status == 0;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  // For example, 2 s and 500000000 ns give 2.5.
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For {3, 1, 2, 4}, sorting gives {1, 2, 3, 4}, and index 4 / 2 = 2 picks 3.
  return v.empty() ? 0 : v[v.size() / 2];
}

double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  // Entries beyond the length of the shorter vector are ignored.
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) r.push_back(a[k] / b[k]);
  return median(r);
}

run_figures run_program(const std::string& program, const std::string& dir,
                        const std::vector<std::string>& args) {
  const std::string exe = bin(program);
  run_figures f;
  // posix_spawn rather than fork: the child does not copy this process's page tables first, so
  // the time measured is the program's own, start to exit.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input and output go to /dev/null, while standard error is inherited, so the program's
  // messages still show.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The change of directory happens in the child only; this process keeps its own directory.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  // argv[0] is the full path. posix_spawn takes non-const pointers, hence the casts.
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The clock starts before the spawn, so the wall time includes the program's start-up.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int e = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), std::strerror(e));
    // On a failed start, f keeps status -1 and zero figures.
    return f;
  }
  int st = 0;
  rusage ru{};
  // wait4 blocks until this child ends and fills ru with that child's usage alone.
  wait4(pid, &st, 0, &ru);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.max_rss_kb = ru.ru_maxrss;
  f.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  // A child killed by a signal reports 128 plus the signal, for example 137 for SIGKILL (9).
  f.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return f;
}

void keep::ReportRuns(const std::vector<Run>& runs) {
  // The table is printed first, and the figures are kept afterwards.
  ConsoleReporter::ReportRuns(runs);
  for (const Run& r : runs) {
    // Aggregate rows such as mean or median are skipped. A later iteration run with the same name
    // overwrites the earlier one.
    if (r.run_type != Run::RT_Iteration) continue;
    t[r.benchmark_name()] = r.GetAdjustedRealTime();
    for (const auto& [k, c] : r.counters) counters[r.benchmark_name()][k] = c.value;
  }
}

bool figure(const char* name, double value, const char* op, double limit) {
  // Any op other than "<=" is treated as ">=".
  const bool ok = std::strcmp(op, "<=") == 0 ? value <= limit : value >= limit;
  std::printf("%-52s = %10.3f (target %s %g) %s\n", name, value, op, limit, ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace benchkit
