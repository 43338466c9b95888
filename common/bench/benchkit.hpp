// benchkit.hpp: what the benchmarks share. Every figure the bench command prints is a ratio
// against a baseline measured in the same run on the same data.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchkit {

// Directory of the full-size sample data (environment PRECIP_BENCH_DATA, set by tools/bench).
std::string data_dir();

// Path of a built program (PRECIP_BIN_DIR).
std::string bin(const std::string& name);

struct run_figures {
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user and system time of the child, unaffected by other load
  long max_rss_kb = 0;     // peak resident memory of the child
  int status = -1;
};

// Runs a built program in `dir` with `args` and standard output to /dev/null; wall time and
// peak memory.
run_figures run_program(const std::string& program, const std::string& dir,
                        const std::vector<std::string>& args = {});

// Console reporter that also keeps each benchmark's adjusted real time, so that main can print
// the ratios after the table.
struct keep : benchmark::ConsoleReporter {
  std::map<std::string, double> t;
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run>& runs) override;
};

// A directory of its own under the system's temporary directory, removed with all it holds.
// The benchmark stops (status 2) when it cannot be made.
struct scratch {
  std::string dir;
  explicit scratch(const std::string& prefix);
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
};

// The sample data's nine Member files and ST4.dat, in data_dir().
inline constexpr const char* member_files[] = {"cn.dat", "p1.dat", "p2.dat", "p3.dat", "p4.dat",
                                               "n1.dat", "n2.dat", "n3.dat", "n4.dat", "ST4.dat"};

// True when every one of member_files is in data_dir(); else says on standard error which is
// missing and how to make it ("BENCH: DIR/NAME missing (run sampledata --dir DIR members)") and
// returns false, for the benchmark to stop with status 2.
bool have_members(const char* bench);

// Makes "prob.dat" in dir as a user does: member_files linked in, then tallyreset and ensverify
// run there. False when linking or either program fails.
bool make_prob(const std::string& dir);

// Processor time of this process so far (user and system, writes to the page cache included):
// on a machine shared with other jobs it follows the work done, where wall time follows the load.
double process_cpu_seconds();

// The median of v (the upper one of an even count), 0 when v is empty.
double median(std::vector<double> v);

// The median of a[k] / b[k] over the pairs both hold: each pair of runs measured one after the
// other, so both saw the same load.
double median_ratio(const std::vector<double>& a, const std::vector<double>& b);

// Prints "name = value (target OP limit) ok|MISSED" and returns whether the target holds.
bool figure(const char* name, double value, const char* op, double limit);

}  // namespace benchkit
