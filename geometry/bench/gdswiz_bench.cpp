// gdswiz_bench.cpp: the two conversions obsremap leans on, against PROJ on the same points in
// the same run: the 272586 points of the Verification grid grid -> earth with gdswiz03, and
// those earth points -> Observation grid with gdswiz05. PROJ runs the same conversions as one
// pipeline each (grid offset, projection, degrees), on arrays of doubles made from the same
// floats inside the timed loop, as a caller holding floats would have to.
//
// Figures: PROJ's time over ours for each conversion (target >= 1.5), and the number of points
// where ours differs by a bit from the plain evaluation of the formulas, one point at a time
// (target 0).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "benchkit.hpp"
#include "gdswiz.hpp"
#include "numerics.hpp"
#include "projref.hpp"

namespace {

constexpr int n = verification_points;
constexpr float fill = -9999.0f;

// The points, built once outside every timed loop.
struct points {
  std::vector<float> gx = std::vector<float>(n), gy = std::vector<float>(n);
  std::vector<float> elon = std::vector<float>(n), elat = std::vector<float>(n);
  points() {
    list_points(verification_grid(), 0, n, gx.data(), gy.data());
    int nvalid = 0;
    gdswiz03(verification_grid(), 1, n, fill, gx.data(), gy.data(), elon.data(), elat.data(),
             nvalid, 0, nullptr, nullptr);
  }
};
const points& input() {
  static const points p;
  return p;
}

void ours_to_earth(benchmark::State& state) {
  const points& p = input();
  const griddesc g = verification_grid();
  std::vector<float> elon(n), elat(n);
  for (auto _ : state) {
    int nvalid = 0;
    gdswiz03(g, 1, n, fill, const_cast<float*>(p.gx.data()), const_cast<float*>(p.gy.data()),
             elon.data(), elat.data(), nvalid, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(elon.data());
    benchmark::DoNotOptimize(nvalid);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void proj_to_earth(benchmark::State& state) {
  const points& p = input();
  const projref::grid ref(verification_grid());
  std::vector<double> x(n), y(n);
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) x[k] = p.gx[k], y[k] = p.gy[k];
    ref.to_earth(x.data(), y.data(), n);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void ours_to_grid(benchmark::State& state) {
  const points& p = input();
  const griddesc g = observation_grid();
  std::vector<float> gx(n), gy(n);
  for (auto _ : state) {
    int nvalid = 0;
    gdswiz05(g, -1, n, fill, gx.data(), gy.data(), const_cast<float*>(p.elon.data()),
             const_cast<float*>(p.elat.data()), nvalid, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(gx.data());
    benchmark::DoNotOptimize(nvalid);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void proj_to_grid(benchmark::State& state) {
  const points& p = input();
  const projref::grid ref(observation_grid());
  std::vector<double> x(n), y(n);
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) x[k] = p.elon[k], y[k] = p.elat[k];
    ref.to_grid(x.data(), y.data(), n);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The plain evaluation: the formulas as written, one point at a time, everything derived from
// the block afresh for each point. Each named quantity is a float, formed in double and rounded
// once; every library result is a float.
void plain_lambert_to_earth(const griddesc& g, float gx, float gy, float& elon, float& elat) {
  using namespace geo;
  using d = double;
  const float s = flag(g.word(10), 128) != 0 ? -1.0f : 1.0f;
  const float dx = float(g.word(8)) * (flag(g.word(11), 128) != 0 ? -1.0f : 1.0f);
  const float dy = float(g.word(9)) * (flag(g.word(11), 64) != 0 ? 1.0f : -1.0f);
  const float lat1 = angle(g.word(4)), lon1 = angle(g.word(5)), lon0 = angle(g.word(7));
  const float la = angle(g.word(12)), lb = angle(g.word(13));
  const float an =
      g.word(12) == g.word(13)
          ? dsind(d(s) * la)
          : float(d(dlog(d(dcosd(la)) / dcosd(lb))) /
                  dlog(d(dtand((90.0 * s - la) / 2.0)) / dtand((90.0 * s - lb) / 2.0)));
  const float dd = float(d(rerth) * dcosd(la) * dpow(dtand((d(s) * la + 90.0) / 2.0), an) / an);
  const float rho1 = float(dd / d(dpow(dtand((d(s) * lat1 + 90.0) / 2.0), an)));
  const float delta1 = float(d(dreduce360(d(lon1) - lon0 + 180.0)) - 180.0);
  const float xp = float(1.0 - d(s) * dsind(d(an) * delta1) * rho1 / dx);
  const float yp = float(1.0 + d(dcosd(d(an) * delta1)) * rho1 / dy);
  const float u = float((d(gx) - xp) * dx), v = float((d(gy) - yp) * dy);
  const float r2 = float(d(u) * u + d(v) * v);
  const float d2 = float(d(dd) * dd);
  const float e = float(1.0 / (2.0 * an));
  if (r2 < 1e-6 * d2) {
    elon = 0.0f, elat = 90.0f * s;
    return;
  }
  elon = dreduce360(lon0 + d(s) / an * datan2d(u, -d(v)));
  elat = float(s * (2.0 * datand(dpow(d(d2) / r2, e)) - 90.0));
}

void plain_polar_to_grid(const griddesc& g, float elon, float elat, float& gx, float& gy) {
  using namespace geo;
  using d = double;
  const float s = flag(g.word(10), 128) != 0 ? -1.0f : 1.0f;
  const float dx = float(g.word(8)) * (flag(g.word(11), 128) != 0 ? -1.0f : 1.0f);
  const float dy = float(g.word(9)) * (flag(g.word(11), 64) != 0 ? 1.0f : -1.0f);
  const float lat1 = angle(g.word(4)), lon1 = angle(g.word(5)), lon0 = angle(g.word(7));
  const float dd = float((1.0 + dsind(60.0)) * rerth);
  const float rho1 = float(d(dd) * dcosd(lat1) / (1.0 + d(s) * dsind(lat1)));
  const float xp = float(1.0 - d(s) * dsind(d(lon1) - lon0) * rho1 / dx);
  const float yp = float(1.0 + d(dcosd(d(lon1) - lon0)) * rho1 / dy);
  const float rho = float(d(dd) * dtand((90.0 - d(s) * elat) / 2.0));
  gx = float(xp + d(s) * dsind(d(elon) - lon0) * rho / dx);
  gy = float(yp - d(dcosd(d(elon) - lon0)) * rho / dy);
}

// Points where a call of the transform over the whole array differs by a bit from the plain
// evaluation, in either conversion.
int differing_points() {
  const points& p = input();
  const griddesc v = verification_grid(), o = observation_grid();
  std::vector<float> gx(n), gy(n);
  int nvalid = 0;
  gdswiz05(o, -1, n, fill, gx.data(), gy.data(), const_cast<float*>(p.elon.data()),
           const_cast<float*>(p.elat.data()), nvalid, 0, nullptr, nullptr);
  int differ = 0;
  for (int k = 0; k < n; ++k) {
    float lon, lat, x, y;
    plain_lambert_to_earth(v, p.gx[k], p.gy[k], lon, lat);
    plain_polar_to_grid(o, lon, lat, x, y);
    const auto same = [](float a, float b) {
      return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    };
    const bool all = same(lon, p.elon[k]) && same(lat, p.elat[k]) && same(x, gx[k]) &&
                     same(y, gy[k]);
    differ += all ? 0 : 1;
  }
  return differ;
}

BENCHMARK(proj_to_earth)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_to_earth)->Unit(benchmark::kMillisecond);
BENCHMARK(proj_to_grid)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_to_grid)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchkit::keep k;
  benchmark::RunSpecifiedBenchmarks(&k);
  benchkit::figure("gdswiz03 grid->earth, PROJ time / ours",
                   k.t["proj_to_earth"] / k.t["ours_to_earth"], ">=", 1.5);
  benchkit::figure("gdswiz05 earth->grid, PROJ time / ours",
                   k.t["proj_to_grid"] / k.t["ours_to_grid"], ">=", 1.5);
  benchkit::figure("points differing from the plain evaluation", differing_points(), "<=", 0);
}
