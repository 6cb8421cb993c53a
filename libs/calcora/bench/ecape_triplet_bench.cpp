// The grid ECAPE driver on an HRRR-sized cut: 500 x 500 columns of the 40
// isobaric levels of HRRR (1013.2 hPa, then 1000 to 50 hPa every 25 hPa), terrain lifting the surface so some
// levels lie below ground, boundary layers from stable to very unstable.
// Reports columns per second on one core and on all cores, and extrapolates
// to the full 1799 x 1059 HRRR grid (three parcels per column); on one core
// also the CPU time per column, the figure that a busy machine disturbs least.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "../tests/ecape_grid_fixture.hpp"
#include "calcora/calc/severe/grid.hpp"

namespace {

namespace grid = calcora::calc::severe::grid;

constexpr std::size_t kNx = 500;
constexpr std::size_t kNy = 500;
constexpr std::size_t kNz = 40;
constexpr double kFullGridColumns = 1799.0 * 1059.0;

using calcora::testing::mixing_ratio_from_dewpoint;

// Linear interpolation of a profile in the logarithm of pressure (pressure falling).
double at_pressure(const std::vector<double>& p, const std::vector<double>& v, double target) {
  if (target >= p.front()) return v.front();
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (p[i] <= target) {
      const double f = std::log(target / p[i - 1]) / std::log(p[i] / p[i - 1]);
      return v[i - 1] + f * (v[i] - v[i - 1]);
    }
  }
  return v.back();
}

struct HrrrCut {
  std::vector<double> levels;  // Pa, bottom first
  std::vector<double> temperature, qvapor, height, u, v;
  std::vector<double> psfc, t2, q2, u10, v10;
};

// The first `rows` rows of the cut (its columns do not depend on the rows taken).
HrrrCut make_hrrr_cut(std::size_t rows) {
  HrrrCut g;
  const plumera::testing::Sounding base = plumera::testing::weisman_klemp(100.0, 26000.0);
  g.levels.push_back(101320.0);
  for (std::size_t k = 0; k + 1 < kNz; ++k) g.levels.push_back(100000.0 - 2500.0 * static_cast<double>(k));
  const std::size_t plane = kNx * rows;
  for (auto* volume : {&g.temperature, &g.qvapor, &g.height, &g.u, &g.v}) volume->resize(plane * kNz);
  for (auto* surface : {&g.psfc, &g.t2, &g.q2, &g.u10, &g.v10}) surface->resize(plane);
  for (std::size_t j = 0; j < rows; ++j) {
    for (std::size_t i = 0; i < kNx; ++i) {
      const std::size_t c = j * kNx + i;
      const double x = static_cast<double>(i) / kNx;
      const double y = static_cast<double>(j) / kNy;
      const double terrain = 0.5 + 0.5 * std::sin(6.0 * x) * std::cos(4.0 * y);  // 0..1
      const double warm = 5.0 * std::sin(9.0 * x + 3.0 * y);                      // boundary-layer shift, K
      const double surface_p = 100000.0 - 15000.0 * terrain;
      const double surface_z = at_pressure(base.pressure, base.height, surface_p);
      const auto boundary_weight = [&](double z_agl) { return std::max(0.0, 1.0 - z_agl / 1500.0); };
      const auto temperature_at = [&](double p, double z_agl) {
        return at_pressure(base.pressure, base.temperature, p) + warm * boundary_weight(z_agl);
      };
      const auto dewpoint_at = [&](double p, double z_agl, double t) {
        return std::min(t, at_pressure(base.pressure, base.dewpoint, p) + (warm - 2.0) * boundary_weight(z_agl));
      };
      g.psfc[c] = surface_p;
      g.t2[c] = temperature_at(surface_p, 0.0);
      g.q2[c] = mixing_ratio_from_dewpoint(dewpoint_at(surface_p, 0.0, g.t2[c]), surface_p);
      g.u10[c] = at_pressure(base.pressure, base.u, surface_p);
      g.v10[c] = at_pressure(base.pressure, base.v, surface_p);
      for (std::size_t k = 0; k < kNz; ++k) {
        const std::size_t idx = k * plane + c;
        const double p = g.levels[k];
        const double z_agl = at_pressure(base.pressure, base.height, p) - surface_z;
        const double t = temperature_at(p, z_agl);
        g.temperature[idx] = t - 273.15;
        g.qvapor[idx] = mixing_ratio_from_dewpoint(dewpoint_at(p, z_agl, t), p);
        g.height[idx] = z_agl;
        g.u[idx] = at_pressure(base.pressure, base.u, p);
        g.v[idx] = at_pressure(base.pressure, base.v, p);
      }
    }
  }
  return g;
}

// Runs the per-level driver on a cut of `rows` rows.
void run_rows(const HrrrCut& g, std::size_t rows) {
  const grid::EcapeVolumes volumes{g.levels, g.temperature, g.qvapor, g.height, g.u, g.v};
  const grid::EcapeSurface surface{g.psfc, g.t2, g.q2, g.u10, g.v10};
  grid::EcapeDriverOptions options;
  options.storm_motion_type = "right_moving";
  options.adiabat = 2;
  auto result = grid::compute_ecape_triplet_with_failure_mask_levels(volumes, surface, {kNx, rows, kNz}, options);
  benchmark::DoNotOptimize(result);
  if (!result.ok()) std::fprintf(stderr, "driver failed: %s\n", result.error().c_str());
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Arguments: rows of the cut, threads (0 = every core).
void BM_EcapeTriplet(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const HrrrCut g = make_hrrr_cut(rows);
  const int threads = state.range(1) == 0 ? oneapi::tbb::info::default_concurrency()
                                          : static_cast<int>(state.range(1));
  oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, threads);
  double seconds = 0.0;
  double cpu_seconds = 0.0;  // of this thread: all of the work when the pool has one thread
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    run_rows(g, rows);
    cpu_seconds += thread_cpu_seconds() - cpu_start;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double columns = static_cast<double>(kNx * rows) * static_cast<double>(state.iterations());
  const double rate = columns / seconds;
  state.counters["threads"] = threads;
  state.counters["columns_per_s"] = rate;
  // Seconds for the full HRRR grid at this rate, and at this rate spread over 8 cores.
  state.counters["full_grid_s"] = kFullGridColumns / rate;
  state.counters["full_grid_on_8_cores_s"] = kFullGridColumns / rate * threads / 8.0;
  std::printf("%d thread(s): %.0f columns/s; full 1799 x 1059 grid, three parcels: %.1f s here, %.1f s on 8 cores at this rate per core\n",
              threads, rate, kFullGridColumns / rate, kFullGridColumns / rate * threads / 8.0);
  if (threads == 1) {
    const double cpu_per_column = cpu_seconds / columns;
    state.counters["cpu_us_per_column"] = cpu_per_column * 1e6;
    std::printf("1 thread: CPU %.1f us per column; full grid %.1f s of CPU, %.1f s on 8 idle cores (CPU time / 8); "
                "target < 30 s on 8 cores\n",
                cpu_per_column * 1e6, cpu_per_column * kFullGridColumns, cpu_per_column * kFullGridColumns / 8.0);
  }
}

// One core on a 500 x 20 band (the cost per column does not depend on the grid
// size); every core on the whole 500 x 500 cut.
BENCHMARK(BM_EcapeTriplet)->Args({20, 1})->Args({static_cast<long>(kNy), 0})->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
