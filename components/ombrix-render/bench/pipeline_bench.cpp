// Renders the 1100 x 850 Lambert reference map from an HRRR-sized field
// (1799 x 1059 points, 3 km) with filled field, isolines with labels and
// extrema, wind barbs, place labels, basemap and colour bar, at supersample 1
// and 2, and reports every stage's milliseconds as counters. Point
// OMBRIX_BASEMAP_DIR at the basemap folder to include the basemap layers.
// The everyday surface map (filled temperature, pressure isolines with highs
// and lows, barbs, cities, colour bar, fast PNG) is also timed whole, its
// median printed with its stages, and drawn by matplotlib + cartopy from the
// same fields (bench/cartopy_map.py) when they are at hand; both PNGs are
// left in the temporary folder to be looked at side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_measure.hpp"
#include "ombrix_render/renderer.hpp"
#include "synthetic_maps.hpp"

namespace {

using namespace ombrix_render;

const request::MapRenderRequest& hrrr_request() {
  static const request::MapRenderRequest req = [] {
    const auto grid = testing::lambert_grid(1799, 1059, 3000.0);
    return testing::lambert_reference_request(grid, 60);
  }();
  return req;
}

void add_stage_counters(benchmark::State& state, const render::RenderImageTiming& sum, std::int64_t n) {
  const auto avg = [n](render::StageMillis v) { return double(v) / double(std::max<std::int64_t>(n, 1)); };
  state.counters["layout_ms"] = avg(sum.layout_ms);
  state.counters["projected_pixel_ms"] = avg(sum.projected_pixel_ms);
  state.counters["background_ms"] = avg(sum.background_ms);
  state.counters["polygon_fill_ms"] = avg(sum.polygon_fill_ms);
  state.counters["rasterize_ms"] = avg(sum.rasterize_ms);
  state.counters["raster_blit_ms"] = avg(sum.raster_blit_ms);
  state.counters["linework_ms"] = avg(sum.linework_ms);
  state.counters["contour_ms"] = avg(sum.contour_ms);
  state.counters["barb_ms"] = avg(sum.barb_ms);
  state.counters["outside_clear_ms"] = avg(sum.outside_frame_clear_ms);
  state.counters["chrome_ms"] = avg(sum.chrome_ms);
  state.counters["colorbar_ms"] = avg(sum.colorbar_ms);
  state.counters["downsample_ms"] = avg(sum.downsample_ms);
  state.counters["image_total_ms"] = avg(sum.total_ms);
}

void accumulate(render::RenderImageTiming& s, const render::RenderImageTiming& t) {
  s.layout_ms += t.layout_ms;
  s.projected_pixel_ms += t.projected_pixel_ms;
  s.background_ms += t.background_ms;
  s.polygon_fill_ms += t.polygon_fill_ms;
  s.rasterize_ms += t.rasterize_ms;
  s.raster_blit_ms += t.raster_blit_ms;
  s.linework_ms += t.linework_ms;
  s.contour_ms += t.contour_ms;
  s.barb_ms += t.barb_ms;
  s.outside_frame_clear_ms += t.outside_frame_clear_ms;
  s.chrome_ms += t.chrome_ms;
  s.colorbar_ms += t.colorbar_ms;
  s.downsample_ms += t.downsample_ms;
  s.total_ms += t.total_ms;
}

void print_timing(const char* label, const render::RenderPngTiming& t) {
  const auto& i = t.image_timing;
  const auto& s = t.state_timing;
  std::printf(
      "%s: state %llu (validate %llu data %llu grid %llu lines %llu polygons %llu contours %llu barbs %llu) | layout %llu "
      "pixels %llu background %llu polygons %llu raster %llu blit %llu linework %llu contours %llu barbs %llu clear "
      "%llu chrome %llu colorbar %llu downsample %llu postprocess %llu image %llu | encode %llu write %llu total %llu ms\n",
      label, (unsigned long long)s.state_prep_ms, (unsigned long long)s.validate_ms,
      (unsigned long long)s.data_buffer_ms, (unsigned long long)s.projected_grid_ms,
      (unsigned long long)s.projected_lines_ms, (unsigned long long)s.projected_polygons_ms,
      (unsigned long long)s.contour_prep_ms, (unsigned long long)s.barb_prep_ms, (unsigned long long)i.layout_ms,
      (unsigned long long)i.projected_pixel_ms, (unsigned long long)i.background_ms,
      (unsigned long long)i.polygon_fill_ms, (unsigned long long)i.rasterize_ms,
      (unsigned long long)i.raster_blit_ms, (unsigned long long)i.linework_ms, (unsigned long long)i.contour_ms,
      (unsigned long long)i.barb_ms, (unsigned long long)i.outside_frame_clear_ms, (unsigned long long)i.chrome_ms,
      (unsigned long long)i.colorbar_ms, (unsigned long long)i.downsample_ms, (unsigned long long)i.postprocess_ms,
      (unsigned long long)i.total_ms, (unsigned long long)t.png_encode_ms, (unsigned long long)t.file_write_ms,
      (unsigned long long)t.total_ms);
}

// The pipeline alone (state prepared once), warm per-thread caches after the
// first iteration. Arguments: supersample factor, and whether the isolines
// mark highs and lows (the extrema search smooths and scans the whole grid).
void BM_RenderLambertHrrr(benchmark::State& state) {
  auto req = hrrr_request();
  req.supersample_factor = static_cast<std::uint32_t>(state.range(0));
  for (auto& c : req.contours) c.show_extrema = state.range(1) != 0;
  RenderScratch scratch;
  const auto prepared = prepare_render_state(req, scratch, render::monotonic_ns());
  render::RenderImageTiming sum;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto [img, t] = render::render_to_image_profile(prepared.data, prepared.ny, prepared.nx, prepared.opts);
    benchmark::DoNotOptimize(img.pixels.data());
    accumulate(sum, t);
    ++n;
  }
  add_stage_counters(state, sum, n);
}
BENCHMARK(BM_RenderLambertHrrr)
    ->ArgNames({"supersample", "extrema"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

// Independent renders on several threads, each with its own caches and pools:
// the time per render should stay flat as threads are added (cores permitting).
void BM_RenderLambertHrrrThreads(benchmark::State& state) {
  auto req = hrrr_request();
  const QuillRenderer renderer;
  for (auto _ : state) benchmark::DoNotOptimize(renderer.render_image(req).pixels.data());
}
BENCHMARK(BM_RenderLambertHrrrThreads)->Threads(1)->Threads(2)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole entry point: preparation, render, trim, encode and atomic write,
// with the PNG compression the request asks for (default or fast).
void BM_SavePngLambertHrrr(benchmark::State& state) {
  auto req = hrrr_request();
  req.supersample_factor = static_cast<std::uint32_t>(state.range(0));
  const bool fast = state.range(1) != 0;
  render::PngWriteOptions png;
  png.compression = fast ? render::PngCompressionMode::Fast : render::PngCompressionMode::Default;
  const QuillRenderer renderer;
  const auto path = std::filesystem::temp_directory_path() / "ombrix_render_bench.png";
  render::RenderPngTiming last;
  for (auto _ : state) last = renderer.save_png_profile_with_options(req, path, png);
  char label[96];
  std::snprintf(label, sizeof label, "supersample %d, %s PNG (last iteration)", int(state.range(0)),
                fast ? "fast" : "default");
  print_timing(label, last);
  std::filesystem::remove(path);
}
BENCHMARK(BM_SavePngLambertHrrr)
    ->ArgNames({"supersample", "fast_png"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

const testing::GridLatLon& hrrr_grid() {
  static const testing::GridLatLon grid = testing::lambert_grid(1799, 1059, 3000.0);
  return grid;
}

std::filesystem::path surface_map_dir() {
  const auto dir = std::filesystem::temp_directory_path() / "ombrix_surface_map";
  std::filesystem::create_directories(dir);
  return dir;
}

double thread_cpu_ms() { return ombrix_bench::thread_cpu_seconds() * 1e3; }

// The whole entry point on the surface map, on the calling thread alone, with
// the fast PNG the map runs ask for. Argument: whether highs and lows are marked.
void BM_SurfaceMapHrrr(benchmark::State& state) {
  auto req = testing::lambert_surface_map_request(hrrr_grid(), 60);
  const bool extrema = state.range(0) != 0;
  for (auto& c : req.contours) c.show_extrema = extrema;
  const render::PngWriteOptions png{render::PngCompressionMode::Fast};
  const QuillRenderer renderer;
  const auto path = surface_map_dir() / (extrema ? "ombrix.png" : "ombrix_no_extrema.png");
  struct Run {
    double wall_ms, cpu_ms;
    render::RenderPngTiming stages;
  };
  std::vector<Run> runs;
  for (auto _ : state) {
    const std::uint64_t start = render::monotonic_ns();
    const double cpu_start = thread_cpu_ms();
    const auto t = renderer.save_png_profile_with_options(req, path, png);
    runs.push_back({double(render::monotonic_ns() - start) / 1e6, thread_cpu_ms() - cpu_start, t});
  }
  // On a shared machine the wall clock counts time spent waiting for a core;
  // the thread's CPU time is the figure for one core of its own.
  std::vector<double> cpu;
  for (const auto& r : runs) cpu.push_back(r.cpu_ms);
  std::sort(cpu.begin(), cpu.end());
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall_ms < b.wall_ms; });
  const Run& median = runs[runs.size() / 2];
  state.counters["median_ms"] = median.wall_ms;
  state.counters["median_cpu_ms"] = cpu[cpu.size() / 2];
  char label[200];
  std::snprintf(label, sizeof label,
                "surface map%s, median of %zu: %.1f ms wall, %.1f ms CPU (least %.1f ms) (target < 150 ms); stages of "
                "the median run",
                extrema ? "" : " without highs and lows", runs.size(), median.wall_ms, cpu[cpu.size() / 2], cpu.front());
  print_timing(label, median.stages);
}
BENCHMARK(BM_SurfaceMapHrrr)->ArgName("extrema")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(15);

void write_floats(const std::filesystem::path& path, const std::vector<float>& v) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                              std::streamsize(v.size() * sizeof(float)));
}

// Hands the surface map's fields to the matplotlib + cartopy script, which
// draws the same map a few times and prints its median.
void run_cartopy_peer() {
  const auto& g = hrrr_grid();
  const auto dir = surface_map_dir();
  write_floats(dir / "lat.f32", g.lat);
  write_floats(dir / "lon.f32", g.lon);
  write_floats(dir / "t2m.f32", testing::temperature_field(g));
  write_floats(dir / "mslp.f32", testing::pressure_field(g));
  std::vector<float> u, v;
  testing::wind_field(g, u, v);
  write_floats(dir / "u.f32", u);
  write_floats(dir / "v.f32", v);
  nlohmann::json cities = nlohmann::json::array();
  for (const auto& c : testing::cities()) cities.push_back({{"name", c.name}, {"lat", c.lat}, {"lon", c.lon}});
  const nlohmann::json meta = {{"nx", g.nx},
                               {"ny", g.ny},
                               {"dx_m", 3000.0},
                               {"fill_levels", testing::temperature_fill_levels()},
                               {"isolines", testing::pressure_isolines()},
                               {"barb_stride", 60},
                               {"cities", cities},
                               {"subtitle_left", "Synthetic analysis"},
                               {"subtitle_right", "Valid 2026-12-16 00Z"}};
  std::ofstream(dir / "meta.json") << meta.dump();
  const char* basemap = std::getenv("OMBRIX_BASEMAP_DIR");
  const std::string cmd = std::string("python3 \"") + OMBRIX_SOURCE_DIR +
                          "/components/ombrix-render/bench/cartopy_map.py\" \"" + dir.string() + "\" \"" +
                          (dir / "cartopy.png").string() + "\" 5" +
                          (basemap ? std::string(" \"") + basemap + "\"" : std::string());
  std::printf("\nPeer on the same fields (%s):\n", dir.c_str());
  std::fflush(stdout);
  if (std::system(cmd.c_str()) != 0) std::printf("  (matplotlib + cartopy not available)\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  run_cartopy_peer();
  return 0;
}
