// obsremap_bench.cpp: obsremap end to end on the full-size sample analysis, and in the same run
// PROJ doing the coordinate conversions that the remapping needs.
//
// The remapping converts every output point 50 times: for each of the 25 sub-points of the
// default pattern, grid -> earth on the Verification grid (Lambert conformal) and earth -> grid
// on the Observation grid (polar stereographic), spheres of radius 6371200 m. The baseline is
// PROJ converting the same 25 x 272586 sub-points the same two ways, in whole arrays. Figures:
// the whole obsremap run (start to exit, reading and writing included) over those conversions
// alone, and its peak resident memory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "benchkit.hpp"
#include "gdswiz.hpp"
#include "griddesc.hpp"

#ifdef PRECIP_HAVE_PROJ
#include <proj.h>
#endif

namespace {

std::string input_path() { return benchkit::data_dir() + "/degrib1d.dat"; }

// A scratch directory holding a copy of the analysis, where obsremap runs.
struct workdir {
  std::string dir;
  workdir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "obsremap-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) { std::perror("mkdtemp"); std::exit(2); }
    dir = tmpl;
    std::filesystem::copy_file(input_path(), dir + "/degrib1d.dat");
  }
  ~workdir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Both sides keep their fastest iteration too: on a shared machine the minimum is the figure
// least disturbed by other work.
void obsremap_run(benchmark::State& state) {
  workdir w;
  long rss = 0;
  double best = 1e30;
  for (auto _ : state) {
    const benchkit::run_figures f = benchkit::run_program("obsremap", w.dir);
    if (f.status != 0) { state.SkipWithError("obsremap failed"); break; }
    state.SetIterationTime(f.seconds);
    rss = std::max(rss, f.max_rss_kb);
    best = std::min(best, f.seconds);
  }
  state.counters["rss_mb"] = double(rss) / 1024.0;
  state.counters["best_ms"] = best * 1e3;
}
BENCHMARK(obsremap_run)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

#ifdef PRECIP_HAVE_PROJ

constexpr int n = verification_points;

// Map-plane coordinates of one earth position (degrees) under a PROJ definition.
PJ_COORD project(PJ_CONTEXT* ctx, const char* def, double lon, double lat) {
  PJ* p = proj_create(ctx, def);
  if (!p) { std::fprintf(stderr, "obsremap_bench: PROJ refuses %s\n", def); std::exit(2); }
  const PJ_COORD c = proj_trans(p, PJ_FWD, proj_coord(proj_torad(lon), proj_torad(lat), 0, 0));
  proj_destroy(p);
  return c;
}

struct proj_pair {
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* to_earth = nullptr;  // Verification grid coordinates -> longitude, latitude (radians)
  PJ* to_grid = nullptr;   // longitude, latitude -> Observation grid coordinates
  proj_pair() {
    const char* lcc = "+proj=lcc +lat_1=32 +lat_2=45 +lon_0=263 +R=6371200";
    const char* stere = "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255 +R=6371200";
    // Each grid's first point fixes where grid coordinate (1, 1) lies in its map plane.
    const PJ_COORD v = project(ctx, lcc, 255.010, 28.760);
    const PJ_COORD o = project(ctx, stere, 240.977, 23.117);
    char def[512];
    std::snprintf(def, sizeof def,
                  "+proj=pipeline +step +proj=affine +xoff=%.17g +yoff=%.17g +s11=4000 +s22=4000 "
                  "+step +inv %s",
                  v.xy.x - 4000.0, v.xy.y - 4000.0, lcc);
    to_earth = proj_create(ctx, def);
    std::snprintf(def, sizeof def,
                  "+proj=pipeline +step %s +step +proj=affine +xoff=%.17g +yoff=%.17g "
                  "+s11=%.17g +s22=%.17g",
                  stere, 1.0 - o.xy.x / 4763.0, 1.0 - o.xy.y / 4763.0, 1.0 / 4763.0,
                  1.0 / 4763.0);
    to_grid = proj_create(ctx, def);
    if (!to_earth || !to_grid) { std::fprintf(stderr, "obsremap_bench: no PROJ pipeline\n"); std::exit(2); }
  }
  ~proj_pair() {
    proj_destroy(to_earth);
    proj_destroy(to_grid);
    proj_context_destroy(ctx);
  }
};

// The 25 sub-points of every output point, each as one array: grid -> earth -> grid. PROJ
// converts in place, so each sub-point's coordinates are filled in afresh before its two
// conversions; only the conversions themselves are timed.
void proj_conversions(benchmark::State& state) {
  proj_pair pj;
  std::unique_ptr<double[]> x(new double[n]), y(new double[n]);
  double best = 1e30;
  for (auto _ : state) {
    std::chrono::steady_clock::duration spent{};
    for (int p = 0; p < 25; ++p) {
      const double dx = (p % 5 - 2) / 5.0, dy = (p / 5 - 2) / 5.0;
      for (int k = 0; k < n; ++k) {
        x[k] = k % verification_nx + 1 + dx;
        y[k] = k / verification_nx + 1 + dy;
      }
      benchmark::ClobberMemory();  // the fill is done before the clock starts
      const auto start = std::chrono::steady_clock::now();
      const std::size_t st = sizeof(double);
      proj_trans_generic(pj.to_earth, PJ_FWD, x.get(), st, n, y.get(), st, n, nullptr, 0, 0,
                         nullptr, 0, 0);
      proj_trans_generic(pj.to_grid, PJ_FWD, x.get(), st, n, y.get(), st, n, nullptr, 0, 0,
                         nullptr, 0, 0);
      spent += std::chrono::steady_clock::now() - start;
      benchmark::DoNotOptimize(x.get());
    }
    const double t = std::chrono::duration<double>(spent).count();
    state.SetIterationTime(t);
    best = std::min(best, t);
  }
  state.counters["best_ms"] = best * 1e3;
}
BENCHMARK(proj_conversions)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// PROJ and the system's own transforms must be doing the same work: the centre sub-points of
// a few output points land on the same Observation-grid coordinates.
bool same_work() {
  proj_pair pj;
  const int probe[4] = {0, 12345, 150000, n - 1};
  float gx[4], gy[4], lon[4], lat[4];
  double px[4], py[4];
  for (int k = 0; k < 4; ++k) {
    gx[k] = float(probe[k] % verification_nx + 1);
    gy[k] = float(probe[k] / verification_nx + 1);
    px[k] = gx[k], py[k] = gy[k];
  }
  int nv = 0;
  gdswiz(verification_grid(), 1, 4, -9999.0f, gx, gy, lon, lat, nv, 0, nullptr, nullptr);
  gdswiz(observation_grid(), -1, 4, -9999.0f, gx, gy, lon, lat, nv, 0, nullptr, nullptr);
  proj_trans_generic(pj.to_earth, PJ_FWD, px, sizeof(double), 4, py, sizeof(double), 4, nullptr,
                     0, 0, nullptr, 0, 0);
  proj_trans_generic(pj.to_grid, PJ_FWD, px, sizeof(double), 4, py, sizeof(double), 4, nullptr,
                     0, 0, nullptr, 0, 0);
  bool ok = true;
  for (int k = 0; k < 4; ++k) ok = ok && std::fabs(px[k] - gx[k]) < 0.01 && std::fabs(py[k] - gy[k]) < 0.01;
  return ok;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::filesystem::exists(input_path())) {
    std::fprintf(stderr, "obsremap_bench: %s missing (run sampledata --dir DIR degrib)\n",
                 input_path().c_str());
    return 2;
  }
  benchkit::keep k;
  benchmark::RunSpecifiedBenchmarks(&k);
  auto& ours = k.counters["obsremap_run/iterations:3/manual_time"];
  const double run = ours["best_ms"], rss = ours["rss_mb"];
#ifdef PRECIP_HAVE_PROJ
  if (!same_work()) std::printf("warning: PROJ and gdswiz disagree on the probe points\n");
  const double proj = k.counters["proj_conversions/iterations:3/manual_time"]["best_ms"];
  if (run > 0 && proj > 0) {
    std::printf("%-52s = %10.1f ms (PROJ: %.1f ms)\n", "obsremap run, fastest of 3", run, proj);
    benchkit::figure("obsremap run / PROJ doing its 50 conversions", run / proj, "<=", 0.6);
  }
#else
  std::printf("PROJ not found: no baseline for the obsremap run time\n");
#endif
  if (rss > 0) benchkit::figure("obsremap peak resident memory, MB", rss, "<=", 40);
}
