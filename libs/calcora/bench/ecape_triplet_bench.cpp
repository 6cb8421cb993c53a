// The grid ECAPE driver on an HRRR-sized cut: 500 x 500 columns of the 40
// isobaric levels of HRRR (1013.2 hPa, then 1000 to 50 hPa every 25 hPa), terrain lifting the surface so some
// levels lie below ground, boundary layers from stable to very unstable.
// Reports columns per second on one core and on all cores, and extrapolates
// to the full 1799 x 1059 HRRR grid and to the 1.5 M-column heavy limit
// (three parcels per column); on one core also the CPU time per column, the
// figure that a busy machine disturbs least, beside the same cells lifted one
// column at a time by the single-column model.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench_measure.hpp"
#include "../tests/ecape_grid_fixture.hpp"
#include "calcora/calc/severe/grid.hpp"
#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"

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

using ombrix_bench::thread_cpu_seconds;

// The same cells one column at a time, each parcel lifted alone by the
// single-column model (calc_ecape_parcel), as the driver did before its
// parcels were lifted together: the figure to compare with.
void run_rows_one_column_at_a_time(const EcapeGridData& g, std::size_t rows) {
  const grid::EcapeVolumes volumes{g.pressure, g.temperature, g.qvapor, g.height, g.u, g.v};
  const grid::EcapeSurface surface{g.psfc, g.t2, g.q2, g.u10, g.v10};
  const grid::EcapeGridShape shape{kNx, rows, g.nz};
  grid::EcapeDriverOptions options;
  options.adiabat = 2;
  double checksum = 0.0;
  for (std::size_t cell = 0; cell < kNx * rows; ++cell) {
    const grid::EcapeColumn column = grid::build_surface_augmented_ecape_column_levels(
        g.pressure, volumes, grid::surface_point(surface, cell), shape, cell, grid::ColumnOrientation::BottomFirst);
    plumera::EcapeParcelOptions parcel =
        grid::ecape_cell_parcel_options(column, options, plumera::StormMotionType::RightMoving);
    // The most-unstable parcel is lifted only where it does not start at the surface.
    std::vector<double> humidity(column.size());
    for (std::size_t i = 0; i < humidity.size(); ++i) {
      humidity[i] = plumera::specific_humidity_from_dewpoint(column.dewpoint[i], column.pressure[i]);
    }
    const plumera::EnvironmentColumn environment{column.height, column.pressure, column.temperature,
                                                 column.dewpoint, humidity,       column.u,
                                                 column.v};
    const auto start = plumera::reference_parcel_start(environment, plumera::kMostUnstableParcel, 10000.0);
    const bool most_unstable_at_surface = start.ok() && start.value().index == 0 && !start.value().height;
    for (const plumera::EcapeParcelType type :
         {plumera::kSurfaceBasedParcel, plumera::kMixedLayerParcel, plumera::kMostUnstableParcel}) {
      if (type == plumera::kMostUnstableParcel && most_unstable_at_surface) continue;
      parcel.parcel_type = type;
      const auto r = plumera::calc_ecape_parcel(column.height, column.pressure, column.temperature, column.dewpoint,
                                                column.u, column.v, parcel);
      if (r.ok()) checksum += r.value().ecape;
    }
  }
  benchmark::DoNotOptimize(checksum);
}

constexpr double kHeavyLimitColumns = 1.5e6;
double one_column_at_a_time_cpu_per_column = 0.0;  // seconds, once measured

// One core, one column at a time.
void BM_EcapeTripletOneColumnAtATime(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const EcapeGridData g = calcora::testing::make_hrrr_cut(rows);
  double cpu_seconds = 0.0;
  for (auto _ : state) {
    const double cpu_start = thread_cpu_seconds();
    run_rows_one_column_at_a_time(g, rows);
    cpu_seconds += thread_cpu_seconds() - cpu_start;
  }
  const double columns = static_cast<double>(kNx * rows) * static_cast<double>(state.iterations());
  one_column_at_a_time_cpu_per_column = cpu_seconds / columns;
  state.counters["cpu_us_per_column"] = one_column_at_a_time_cpu_per_column * 1e6;
  std::printf("one column at a time (single-column model), 1 thread: %.0f columns/s of CPU, %.1f us per column; "
              "1.5 M columns: %.1f s on 8 idle cores\n",
              1.0 / one_column_at_a_time_cpu_per_column, one_column_at_a_time_cpu_per_column * 1e6,
              one_column_at_a_time_cpu_per_column * kHeavyLimitColumns / 8.0);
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
    seconds += ombrix_bench::seconds_since(start);
  }
  const double columns = static_cast<double>(kNx * rows) * static_cast<double>(state.iterations());
  const double rate = columns / seconds;
  state.counters["threads"] = threads;
  state.counters["columns_per_s"] = rate;
  // Seconds for the full HRRR grid at this rate, and at this rate spread over 8 cores.
  state.counters["full_grid_s"] = kFullGridColumns / rate;
  state.counters["full_grid_on_8_cores_s"] = kFullGridColumns / rate * threads / 8.0;
  std::printf("%d thread(s): %.0f columns/s; full 1799 x 1059 grid, three parcels: %.1f s here, %.1f s on 8 cores "
              "at this rate per core; 1.5 M columns: %.1f s here\n",
              threads, rate, kFullGridColumns / rate, kFullGridColumns / rate * threads / 8.0,
              kHeavyLimitColumns / rate);
  if (threads == 1) {
    const double cpu_per_column = cpu_seconds / columns;
    state.counters["cpu_us_per_column"] = cpu_per_column * 1e6;
    std::printf("1 thread: %.0f columns/s of CPU, %.1f us per column; full grid %.1f s of CPU, %.1f s on 8 idle "
                "cores (CPU time / 8); 1.5 M columns: %.1f s on 8 idle cores (target < 30 s)\n",
                1.0 / cpu_per_column, cpu_per_column * 1e6, cpu_per_column * kFullGridColumns,
                cpu_per_column * kFullGridColumns / 8.0, cpu_per_column * kHeavyLimitColumns / 8.0);
    if (one_column_at_a_time_cpu_per_column > 0.0) {
      std::printf("lanes against one column at a time: %.2fx less CPU per column\n",
                  one_column_at_a_time_cpu_per_column / cpu_per_column);
    }
  }
}

// One core on a 500 x 20 band (the cost per column does not depend on the grid
// size), first one column at a time, then the driver; the driver on every
// core on the whole 500 x 500 cut.
BENCHMARK(BM_EcapeTripletOneColumnAtATime)->Args({20})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_EcapeTriplet)->Args({20, 1})->Args({static_cast<long>(kNy), 0})->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
