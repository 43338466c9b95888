// rec2nc_bench.cpp: rec2nc on a full Probability file (240 records of the Verification grid)
// against a plain netCDF-C write of the same array with the same chunks and compression, in the
// same run.
//
// The set-up makes prob.dat once with the built tallyreset and ensverify on the full-size sample
// data (PRECIP_BENCH_DATA: the Member files and ST4.dat) in a scratch directory, and reads it
// into memory for the plain write. The plain write is netCDF-C alone: one variable (day,
// threshold, y, x), one chunk per field, shuffle and deflate level 1, every field put from
// memory. rec2nc adds reading the records, the fill test, the coordinates, the 2-D latitude and
// longitude and the attributes. Figure: rec2nc / plain write in processor time, the median of
// the pairs' ratios.
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "benchkit.hpp"
#include "rec2nc.hpp"
#include "toolkit.hpp"

namespace {

constexpr int nx = 502, ny = 543, days = 30, nthr = 8;
constexpr std::size_t points = std::size_t(nx) * ny;

struct workdir : benchkit::scratch {
  std::vector<float> prob;  // the 240 fields, in record order
  workdir() : scratch("rec2nc-bench") {
    if (!benchkit::make_prob(dir)) {
      std::fprintf(stderr, "rec2nc_bench: making prob.dat with tallyreset and ensverify failed\n");
      std::exit(2);
    }
    // The records' values, without their length words.
    prob.resize(points * days * nthr);
    std::FILE* f = std::fopen((dir + "/prob.dat").c_str(), "rb");
    for (std::size_t r = 0; f && r < std::size_t(days) * nthr; ++r) {
      std::uint32_t len = 0;
      if (std::fread(&len, 4, 1, f) != 1 || len != 4 * points ||
          std::fread(prob.data() + r * points, 4, points, f) != points ||
          std::fread(&len, 4, 1, f) != 1) {
        std::fprintf(stderr, "rec2nc_bench: prob.dat is not 240 records of the grid\n");
        std::exit(2);
      }
    }
    if (!f) {
      std::perror("prob.dat");
      std::exit(2);
    }
    std::fclose(f);
  }
};

workdir* work = nullptr;

void check(int status) {
  if (status != NC_NOERR) {
    std::fprintf(stderr, "rec2nc_bench: %s\n", nc_strerror(status));
    std::exit(2);
  }
}

void plain_write_once() {
  int nc = -1, d[4], v = -1, old = 0;
  check(nc_create((work->dir + "/plain.nc").c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
  check(nc_set_fill(nc, NC_NOFILL, &old));
  check(nc_def_dim(nc, "day", days, &d[0]));
  check(nc_def_dim(nc, "threshold", nthr, &d[1]));
  check(nc_def_dim(nc, "y", ny, &d[2]));
  check(nc_def_dim(nc, "x", nx, &d[3]));
  check(nc_def_var(nc, "probability", NC_FLOAT, 4, d, &v));
  const std::size_t chunk[4] = {1, 1, ny, nx};
  check(nc_def_var_chunking(nc, v, NC_CHUNKED, chunk));
  check(nc_def_var_deflate(nc, v, 1, 1, 1));
  check(nc_enddef(nc));
  for (std::size_t r = 0; r < std::size_t(days) * nthr; ++r) {
    const std::size_t start[4] = {r / nthr, r % nthr, 0, 0}, count[4] = {1, 1, ny, nx};
    check(nc_put_vara_float(nc, v, start, count, work->prob.data() + r * points));
  }
  check(nc_close(nc));
}

void rec2nc_once() {
  rec2nc_args a;
  a.in = work->dir + "/prob.dat";
  a.out = work->dir + "/prob.nc";
  a.command = "rec2nc prob.dat prob.nc";
  run_rec2nc(a);
}

// Each pair of runs: the plain write, then rec2nc, one after the other, so that both see the same
// load on the machine; the figure is the median of the pairs' ratios.
std::vector<double> plain_times, ours_times;

double seconds(void (*f)()) {
  const double t0 = benchkit::process_cpu_seconds();
  f();
  return benchkit::process_cpu_seconds() - t0;
}

void plain_netcdf_write(benchmark::State& state) {
  for (auto _ : state) plain_times.push_back(seconds(plain_write_once));
}

void rec2nc_prob(benchmark::State& state) {
  for (auto _ : state) ours_times.push_back(seconds(rec2nc_once));
}

}  // namespace

BENCHMARK(plain_netcdf_write)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(rec2nc_prob)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tool_start("rec2nc_bench");
  workdir w;
  work = &w;
  benchkit::keep k;
  // Five pairs, alternating.
  for (int pair = 0; pair < 5; ++pair) benchmark::RunSpecifiedBenchmarks(&k);
  if (plain_times.empty() || ours_times.empty()) {
    std::fprintf(stderr, "rec2nc_bench: no pair measured\n");
    return 2;
  }
  benchkit::figure("rec2nc prob.dat / plain netCDF-C write, cpu (median)",
                   benchkit::median_ratio(ours_times, plain_times), "<=", 1.3);
  return 0;
}
