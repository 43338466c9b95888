// grib2rec_bench.cpp: grib2rec on the real Stage IV analysis (1121 x 881, complex packing with
// spatial differencing, a bitmap) against ecCodes' plain decode of the same message, in the same
// run.
//
// The plain decode is what any reader of the message must spend: a handle on the message in
// memory and its values as doubles. grib2rec adds reading the file, the grid check, the rounding
// to float in the suite's order and writing the record under a temporary name renamed at the end.
// Both run in this process (no process start on either side). Figure: grib2rec / plain decode in
// processor time, the median of the pairs' ratios.
//
// Remapping (--to), as the built programs run from the shell, each figure the median of paired
// ratios in wall time (the table is built on two threads), with the processor time beside it:
//   - the Stage IV analysis onto the Verification grid with an empty cache against obsremap on
//     the same analysis ("degrib1d.dat" written by grib2rec beforehand);
//   - the same with the cache filled against grib2rec decoding the message without --to;
//   - the 2.5 km national forecast onto the Verification grid with an empty cache, against
//     obsremap (no target: its grid has 3.4 million points, the analysis's 1 million);
// and the peak memory of every run, and the size of the cache entries.
#include <eccodes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "benchkit.hpp"
#include "grib2rec.hpp"
#include "toolkit.hpp"

#ifndef GRIB2REC_TEST_DATA
#define GRIB2REC_TEST_DATA "."
#endif

namespace {

const std::string analysis = std::string(GRIB2REC_TEST_DATA) + "/st4_conus.2022080512.24h.grb2";
const std::string forecast = std::string(GRIB2REC_TEST_DATA) + "/p06m_2022080912f168.grb";

struct workdir : benchkit::scratch {
  std::string message;  // the analysis' bytes
  workdir() : scratch("grib2rec-bench") {
    std::FILE* f = std::fopen(analysis.c_str(), "rb");
    if (!f) {
      std::perror(analysis.c_str());
      std::exit(2);
    }
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) message.append(buf, got);
    std::fclose(f);
  }
};

workdir* work = nullptr;
std::vector<double> plain_times, ours_times;
double sink = 0;

void plain_decode_once() {
  codes_handle* h =
      codes_handle_new_from_message(nullptr, work->message.data(), work->message.size());
  std::size_t n = 0;
  if (!h || codes_get_size(h, "values", &n) != 0) std::exit(2);
  std::vector<double> v(n);
  if (codes_get_double_array(h, "values", v.data(), &n) != 0) std::exit(2);
  sink += v[n / 2];
  codes_handle_delete(h);
}

void grib2rec_once() {
  grib2rec_args a;
  a.in = {analysis};
  a.out = work->dir + "/degrib1d.dat";
  if (run_grib2rec(a) != 1) std::exit(2);
}

double seconds(void (*f)()) {
  const double t0 = benchkit::process_cpu_seconds();
  f();
  return benchkit::process_cpu_seconds() - t0;
}

void eccodes_plain_decode(benchmark::State& state) {
  for (auto _ : state) plain_times.push_back(seconds(plain_decode_once));
}

void grib2rec_analysis(benchmark::State& state) {
  for (auto _ : state) ours_times.push_back(seconds(grib2rec_once));
}

// ---- the built programs, with --to

struct program_times {
  std::vector<double> wall, cpu;
};
std::map<std::string, program_times> runs;

std::string cache_dir() { return work->dir + "/cache"; }
void empty_cache() { std::filesystem::remove_all(cache_dir()); }

void run(benchmark::State& state, const char* name, const char* program,
         std::vector<std::string> args, bool cold) {
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) empty_cache();
    state.ResumeTiming();
    const benchkit::run_figures f = benchkit::run_program(program, work->dir, args);
    if (f.status != 0) {
      state.SkipWithError("a run failed");
      return;
    }
    program_times& t = runs[name];
    t.wall.push_back(f.seconds);
    t.cpu.push_back(f.cpu_seconds);
  }
}

void obsremap_analysis(benchmark::State& s) { run(s, "obsremap", "obsremap", {}, false); }
void to_verification_empty_cache(benchmark::State& s) {
  run(s, "to_empty", "grib2rec", {"--to", "verification", analysis, "st4v.dat"}, true);
}
void to_verification_cache_filled(benchmark::State& s) {
  run(s, "to_cached", "grib2rec", {"--to", "verification", analysis, "st4v.dat"}, false);
}
void decode_without_to(benchmark::State& s) {
  run(s, "plain", "grib2rec", {analysis, "plain.dat"}, false);
}
void forecast_empty_cache(benchmark::State& s) {
  run(s, "forecast", "grib2rec", {"--to", "verification", forecast, "p06v.dat"}, true);
}

// Peak resident memory of one run in kB, through /usr/bin/time: a program started from this
// process directly would count this process's own pages, which it shares until it starts.
long peak_kb(const std::string& program, const std::vector<std::string>& args) {
  const std::string out = work->dir + "/peak.txt";
  std::string cmd = "cd " + work->dir + " && /usr/bin/time -f %M -o " + out + " " + benchkit::bin(program);
  for (const std::string& a : args) cmd += " " + a;
  cmd += " >/dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  std::FILE* f = std::fopen(out.c_str(), "r");
  long kb = -1;
  if (f) {
    if (std::fscanf(f, "%ld", &kb) != 1) kb = -1;
    std::fclose(f);
  }
  return kb;
}

long long entry_bytes() {
  long long total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(cache_dir() + "/precip", ec))
    total += static_cast<long long>(e.file_size());
  return total;
}

}  // namespace

BENCHMARK(eccodes_plain_decode)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(grib2rec_analysis)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(obsremap_analysis)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(to_verification_empty_cache)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(decode_without_to)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(to_verification_cache_filled)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(forecast_empty_cache)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tool_start("grib2rec_bench");
  workdir w;
  work = &w;
  plain_decode_once();  // ecCodes reads its definitions once per process: not part of either
  grib2rec_once();
  setenv("XDG_CACHE_HOME", cache_dir().c_str(), 1);
  // The programs' input for obsremap, and a first run of each program (files in the page cache).
  if (benchkit::run_program("grib2rec", w.dir, {analysis, "degrib1d.dat"}).status != 0) return 2;
  benchkit::keep k;
  for (int pair = 0; pair < 21; ++pair) {
    // The programs' runs take a second each: seven rounds of them.
    if (pair % 3 != 0) benchmark::RunSpecifiedBenchmarks(&k, "eccodes_plain_decode|grib2rec_analysis");
    else benchmark::RunSpecifiedBenchmarks(&k);
  }
  if (plain_times.empty() || ours_times.empty()) return 2;
  bool ok = benchkit::figure("grib2rec analysis / ecCodes plain decode, cpu (median)",
                             benchkit::median_ratio(ours_times, plain_times), "<=", 1.5);
  const program_times &obs = runs["obsremap"], &cold = runs["to_empty"], &warm = runs["to_cached"],
                      &plain = runs["plain"], &fc = runs["forecast"];
  if (obs.wall.empty() || cold.wall.empty() || warm.wall.empty() || plain.wall.empty() ||
      fc.wall.empty())
    return 2;
  ok &= benchkit::figure("grib2rec --to verification, empty cache / obsremap, wall (median)",
                         benchkit::median_ratio(cold.wall, obs.wall), "<=", 1.0);
  std::printf("  the same in processor time: %.2f (the table is built on two threads)\n",
              benchkit::median_ratio(cold.cpu, obs.cpu));
  ok &= benchkit::figure("grib2rec --to verification, cache filled / grib2rec without --to, wall (median)",
                         benchkit::median_ratio(warm.wall, plain.wall), "<=", 1.5);
  std::printf("  the same in processor time: %.2f\n", benchkit::median_ratio(warm.cpu, plain.cpu));
  std::printf("2.5 km forecast --to verification, empty cache: %.0f ms wall, %.0f ms cpu; "
              "obsremap %.0f ms wall, %.0f ms cpu (ratio %.2f wall)\n",
              1e3 * benchkit::median(fc.wall), 1e3 * benchkit::median(fc.cpu),
              1e3 * benchkit::median(obs.wall), 1e3 * benchkit::median(obs.cpu),
              benchkit::median_ratio(fc.wall, obs.wall));
  struct step {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    bool cold;
  };
  const step steps[] = {
      {"obsremap", "obsremap", {}, false},
      {"grib2rec without --to", "grib2rec", {analysis, "plain.dat"}, false},
      {"--to, empty cache", "grib2rec", {"--to", "verification", analysis, "st4v.dat"}, true},
      {"--to, cache filled", "grib2rec", {"--to", "verification", analysis, "st4v.dat"}, false},
      {"2.5 km forecast, empty cache", "grib2rec", {"--to", "verification", forecast, "p06v.dat"}, true},
      {"2.5 km forecast, cache filled", "grib2rec", {"--to", "verification", forecast, "p06v.dat"}, false},
  };
  long peak = 0;
  for (const step& st : steps) {
    if (st.cold) empty_cache();
    const long kb = peak_kb(st.program, st.args);
    if (kb < 0) return 2;
    std::printf("  peak memory, %-30s %6.1f MB\n", st.name, double(kb) / 1024.0);
    peak = std::max(peak, kb);
  }
  ok &= benchkit::figure("peak memory of any run, MB", double(peak) / 1024.0, "<=", 64.0);
  empty_cache();
  if (benchkit::run_program("grib2rec", w.dir, {"--to", "verification", analysis, "a.dat"}).status != 0)
    return 2;
  std::printf("cache entry, Stage IV analysis onto the Verification grid: %.1f MB\n",
              double(entry_bytes()) / 1048576.0);
  empty_cache();
  if (benchkit::run_program("grib2rec", w.dir, {"--to", "verification", forecast, "a.dat"}).status != 0)
    return 2;
  std::printf("cache entry, 2.5 km forecast onto the Verification grid: %.1f MB\n",
              double(entry_bytes()) / 1048576.0);
  return ok ? 0 : 1;
}
