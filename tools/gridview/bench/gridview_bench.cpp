// gridview_bench.cpp: `gridview png` on a Verification-grid record (coastlines, lakes, borders,
// graticule, title and colour bar), run as the built tool, against the floor of any such
// picture in the same run: reading the record and encoding a picture of the same size, coloured
// on the same steps, with the same PNG settings, in process.
//
// The figure compares processor time (user and system, the child's from wait4, the baseline's
// from the process clock): on a machine shared with other work a new process waits for a
// processor far longer than a running loop does, and the wall times say more about the load
// than about either side. The wall-time ratio is printed beside it. The tool runs with its line
// cache filled, as it does from the second map of a grid on; the first map of a grid, which
// reads GSHHG itself, is timed too and printed for information.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "benchkit.hpp"
#include "draw.hpp"
#include "gridview.hpp"
#include "recfile.hpp"
#include "toolkit.hpp"

namespace {

constexpr int record = 3;

std::string input_path() { return benchkit::data_dir() + "/cn.dat"; }

// Runs the tool once per iteration with its cache under the work directory; `cold` empties the
// cache before each run. Counters: the child's processor time per run, in ms.
void run_tool(benchmark::State& state, bool cold) {
  benchkit::scratch w("gridview-bench");
  const std::string cache = w.dir + "/cache";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const std::vector<std::string> args{"png", input_path(), "--record", std::to_string(record),
                                      "-o",  "map.png"};
  if (benchkit::run_program("gridview", w.dir, args).status != 0) {  // fills the cache
    state.SkipWithError("gridview failed");
    return;
  }
  double cpu = 0;
  long runs = 0;
  for (auto _ : state) {
    if (cold) std::filesystem::remove_all(cache);
    const benchkit::run_figures f = benchkit::run_program("gridview", w.dir, args);
    if (f.status != 0) {
      state.SkipWithError("gridview failed");
      break;
    }
    state.SetIterationTime(f.seconds);
    cpu += f.cpu_seconds;
    ++runs;
  }
  state.counters["cpu_ms"] = runs ? cpu / double(runs) * 1e3 : 0;
}

void gridview_png(benchmark::State& state) { run_tool(state, false); }
BENCHMARK(gridview_png)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

void gridview_png_first(benchmark::State& state) { run_tool(state, true); }
BENCHMARK(gridview_png_first)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

void read_and_encode(benchmark::State& state) {
  benchkit::scratch w("gridview-bench");
  const std::string out = w.dir + "/plain.png";
  double cpu = 0;
  long runs = 0;
  for (auto _ : state) {
    const double c0 = benchkit::process_cpu_seconds();
    record_file f;
    open_record_file(f, input_path());
    const suite_grid& g = *f.grid;
    std::vector<float> v(std::size_t(f.scan.values));
    read_record_at(f, record, v.data());
    const map_layout m = layout_of(g, 1);
    std::vector<std::uint32_t> px(std::size_t(m.width) * std::size_t(m.height), draw::white.word());
    const colour_scale& sc = precip_scale();
    for (int j = 1; j <= g.ny; ++j)
      for (int i = 1; i <= g.nx; ++i)
        px[std::size_t(m.top + g.ny - j) * std::size_t(m.width) + std::size_t(m.left + i - 1)] =
            sc.colour_of(v[std::size_t(j - 1) * std::size_t(g.nx) + std::size_t(i - 1)]).word();
    std::string why;
    if (!draw::write_png(out, m.width, m.height, px.data(), m.width, why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    cpu += benchkit::process_cpu_seconds() - c0;
    ++runs;
  }
  state.counters["cpu_ms"] = runs ? cpu / double(runs) * 1e3 : 0;
}
BENCHMARK(read_and_encode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  tool_start("gridview_bench");
  benchmark::Initialize(&argc, argv);
  benchkit::keep k;
  benchmark::RunSpecifiedBenchmarks(&k);
  const auto cpu = [&](const char* name) { return k.counters[name]["cpu_ms"]; };
  const char* ours = "gridview_png/min_time:1.000/manual_time";
  const char* first = "gridview_png_first/min_time:1.000/manual_time";
  const char* floor = "read_and_encode/min_time:1.000";
  if (!(cpu(ours) > 0 && cpu(first) > 0 && cpu(floor) > 0)) {
    std::printf("gridview_bench: a benchmark did not run\n");
    return 1;
  }
  std::printf("wall time, gridview png / read record + encode PNG = %.3f\n",
              k.t[ours] / k.t[floor]);
  std::printf("first map of a grid (GSHHG read), processor time ratio = %.3f\n",
              cpu(first) / cpu(floor));
  return benchkit::figure("gridview png / read record + encode PNG (cpu)", cpu(ours) / cpu(floor),
                          "<=", 3.0)
             ? 0
             : 1;
}
