// Filled bands and isolines of an HRRR-sized field (1799 x 1059 points, 3 km
// spacing) with 21 levels. Times are printed in milliseconds.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ombrix_contour/engine.hpp"

namespace oc = ombrix_contour;

namespace {

constexpr std::size_t kNx = 1799;
constexpr std::size_t kNy = 1059;

// A smooth field with fronts and closed highs and lows, ranging about 0..100,
// on a slightly rotated 3 km grid.
const oc::ScalarField2D& hrrr_field() {
  // Built on the first call and then shared by both benchmarks. They fetch it before their timed
  // loops, so building 1,905,141 points is not measured.
  static const oc::ScalarField2D field = [] {
    std::vector<oc::Point2> points;
    std::vector<double> values;
    points.reserve(kNx * kNy);
    values.reserve(kNx * kNy);
    for (std::size_t r = 0; r < kNy; ++r) {
      for (std::size_t c = 0; c < kNx; ++c) {
        // The small r term in x and c term in y tilt the grid: each row shifts 40 m in x and each
        // column 25 m in y.
        const double x = c * 3000.0 - 2.7e6 + r * 40.0;
        const double y = 1.6e6 - r * 3000.0 + c * 25.0;
        points.push_back({x, y});
        const double u = c / 90.0;
        const double v = r / 70.0;
        // The amplitudes 30, 15 and 5 add up to 50, so values cannot leave 0 to 100, the span of
        // the levels.
        values.push_back(50 + 30 * std::sin(u) * std::cos(v) + 15 * std::sin(0.37 * u + 1.3 * v) +
                         5 * std::cos(2.9 * u - 0.4 * v));
      }
    }
    return oc::ScalarField2D::create(oc::ProjectedGrid::create(std::move(points), kNx, kNy), std::move(values));
  }();
  return field;
}

std::vector<double> twenty_levels() {
  std::vector<double> levels;
  // The inclusive bound gives 21 levels, 0 to 100 in steps of 5.
  for (int i = 0; i <= 20; ++i) levels.push_back(i * 5.0);
  return levels;
}

void BM_FilledBands(benchmark::State& state) {
  const auto& field = hrrr_field();
  const auto bins = oc::LevelBins::with_extend(twenty_levels(), oc::ExtendMode::Both);
  std::size_t polygons = 0;
  for (auto _ : state) {
    auto fill = oc::ContourEngine{}.extract_filled_bands(field, bins);
    polygons = fill.polygons.size();
    // Keeps the optimizer from discarding a result that is otherwise barely used.
    benchmark::DoNotOptimize(fill);
  }
  state.counters["polygons"] = static_cast<double>(polygons);
}

void BM_Isolines(benchmark::State& state) {
  const auto& field = hrrr_field();
  const auto levels = twenty_levels();
  std::size_t segments = 0;
  for (auto _ : state) {
    auto layers = oc::ContourEngine{}.extract_isolines(field, levels);
    // Restarting from zero makes the counter describe one extraction; otherwise three iterations
    // would triple it.
    segments = 0;
    for (const auto& layer : layers) segments += layer.segments.size();
    benchmark::DoNotOptimize(layers);
  }
  state.counters["segments"] = static_cast<double>(segments);
}

// A fixed count of three replaces the library's own choice of how many iterations to run.
BENCHMARK(BM_FilledBands)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Isolines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
