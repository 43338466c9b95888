// grib2rec_bench.cpp: grib2rec on the real Stage IV analysis (1121 x 881, complex packing with
// spatial differencing, a bitmap) against ecCodes' plain decode of the same message, in the same
// run.
//
// The plain decode is what any reader of the message must spend: a handle on the message in
// memory and its values as doubles. grib2rec adds reading the file, the grid check, the rounding
// to float in the suite's order and writing the record under a temporary name renamed at the end.
// Both run in this process (no process start on either side). Figure: grib2rec / plain decode in
// processor time, the median of the pairs' ratios.
#include <eccodes.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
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

}  // namespace

BENCHMARK(eccodes_plain_decode)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(grib2rec_analysis)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tool_start("grib2rec_bench");
  workdir w;
  work = &w;
  plain_decode_once();  // ecCodes reads its definitions once per process: not part of either
  grib2rec_once();
  benchkit::keep k;
  for (int pair = 0; pair < 21; ++pair) benchmark::RunSpecifiedBenchmarks(&k);
  if (plain_times.empty() || ours_times.empty()) return 2;
  benchkit::figure("grib2rec analysis / ecCodes plain decode, cpu (median)",
                   benchkit::median_ratio(ours_times, plain_times), "<=", 1.5);
  return 0;
}
