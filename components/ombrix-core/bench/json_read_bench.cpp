// Throughput of the JSON reader on request-sized and large documents, and of
// the point sampler over a HRRR-sized grid.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ombrix_core/json_read.hpp"
#include "ombrix_core/sampling.hpp"

namespace {

// Builds an object with one member per line, each mixing numbers, a string, a nested object and a
// null.
std::string multi_line_document(std::size_t members) {
  std::string text = "{\n";
  for (std::size_t i = 0; i < members; ++i) {
    text += "  \"member_" + std::to_string(i) + "\": [1.5, -2, \"text\", {\"a\": null}],\n";
  }
  // The last member has no trailing comma, which keeps the text valid JSON even for zero members.
  text += "  \"last\": true\n}";
  return text;
}

void BM_ParseDocument(benchmark::State& state) {
  // Built outside the timed loop, so only parsing is measured.
  const std::string text = multi_line_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ombrix_core::json::parse(text));
  // Bytes over all iterations, from which the library derives the throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDocument)->Arg(10)->Arg(20000);

void BM_SampleInverseDistance(benchmark::State& state) {
  const std::size_t nx = 1799, ny = 1059;  // the HRRR CONUS grid
  std::vector<float> lat(nx * ny), lon(nx * ny), values(nx * ny);
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      // Latitudes run from 21 to about 49.6 and longitudes from -134 to about -71, so the sampled
      // point (39.7, -104.9) lies well inside, near column 831 and row 693.
      lat[j * nx + i] = 21.0f + 0.027f * static_cast<float>(j);
      lon[j * nx + i] = -134.0f + 0.035f * static_cast<float>(i);
      values[j * nx + i] = static_cast<float>(i + j);
    }
  }
  const auto grid = ombrix_core::LatLonGrid::new_grid(nx, ny, lat, lon);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ombrix_core::sample_field_point(
        grid, values, ombrix_core::PointSampleMethod::InverseDistance4, 39.7, -104.9));
  }
}
BENCHMARK(BM_SampleInverseDistance)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
