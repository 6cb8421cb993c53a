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

using calcora::testing::EcapeGridData;
constexpr std::size_t kNx = calcora::testing::kHrrrCutNx;
constexpr std::size_t kNy = calcora::testing::kHrrrCutNy;
constexpr double kFullGridColumns = 1799.0 * 1059.0;

// Runs the per-level driver on a cut of `rows` rows.
void run_rows(const EcapeGridData& g, std::size_t rows) {
  const grid::EcapeVolumes volumes{g.pressure, g.temperature, g.qvapor, g.height, g.u, g.v};
  const grid::EcapeSurface surface{g.psfc, g.t2, g.q2, g.u10, g.v10};
  grid::EcapeDriverOptions options;
  options.storm_motion_type = "right_moving";
  options.adiabat = 2;
  auto result = grid::compute_ecape_triplet_with_failure_mask_levels(volumes, surface, {kNx, rows, g.nz}, options);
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
  const EcapeGridData g = calcora::testing::make_hrrr_cut(rows);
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
