// Speed of the renderer's hot pieces on a default-size canvas: PNG encoding per
// compression mode, anti-aliased strokes, polygon fills and text.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ombrix_render/draw.hpp"
#include "ombrix_render/overlay.hpp"
#include "ombrix_render/render/png.hpp"
#include "ombrix_render/text.hpp"

using namespace ombrix_render;

namespace {

// A map-like canvas: smooth gradients with a few sharp edges.
image::RgbaImage map_like_canvas() {
  auto img = image::RgbaImage::filled(1100, 850, {247, 248, 250, 255});
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      // v lies in -1..1 and pixels are painted only above 0.2, so red stays in 140..220 and blue
      // in 40..200 and both casts fit a byte. The jump from the pale background at v = 0.2 makes
      // the sharp edges.
      const double v = std::sin(x * 0.01) * std::cos(y * 0.013);
      if (v > 0.2) img.put(x, y, {static_cast<std::uint8_t>(120 + 100 * v), 80, static_cast<std::uint8_t>(200 * v), 255});
    }
  }
  return img;
}

void BM_PngEncode(benchmark::State& state) {
  const auto img = map_like_canvas();
  // The benchmark argument is cast straight to the enum, so the Arg values registered below must
  // remain valid mode numbers.
  const render::PngWriteOptions options{static_cast<render::PngCompressionMode>(state.range(0))};
  for (auto _ : state) benchmark::DoNotOptimize(render::encode_rgba_png_profile_with_options(img, options));
  // Counts the raw pixel buffer rather than the PNG output, so the rates of the three modes share
  // one base whatever their compression.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * img.pixels.size()));
}
BENCHMARK(BM_PngEncode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ContourSegments(benchmark::State& state) {
  auto img = image::RgbaImage::filled(1100, 850, {255, 255, 255, 255});
  std::vector<std::pair<double, double>> pts;
  // x runs from 50 to 1049.8 and y from 100 to 700, so the whole curve lies on the canvas and no
  // segment is cheap for being outside it.
  for (int i = 0; i < 5000; ++i) pts.emplace_back(50 + i * 0.2, 400 + 300 * std::sin(i * 0.01));
  for (auto _ : state) draw::draw_polyline_aa(img, pts, {20, 20, 20, 220}, 2);
  // An item is one segment: 5000 points give 4999 per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (pts.size() - 1)));
}
BENCHMARK(BM_ContourSegments)->Unit(benchmark::kMillisecond);

void BM_PolygonFill(benchmark::State& state) {
  auto img = image::RgbaImage::filled(1100, 850, {255, 255, 255, 255});
  std::vector<overlay::ProjectedPolygon> polys;
  for (int k = 0; k < 200; ++k) {
    overlay::ProjectedPolygon p{{{}}, {static_cast<std::uint8_t>(k), 100, 150, 200}, 3};
    for (int i = 0; i < 64; ++i) {
      const double a = i * 2 * M_PI / 64;
      // Centres step by 20 in x and 30 in y with a radius of 40, so neighbours overlap heavily and
      // their translucent fills blend over each other. All vertices stay within x 460..920 and y
      // 360..710.
      p.rings[0].emplace_back(500 + (k % 20) * 20 + 40 * std::cos(a), 400 + (k / 20) * 30 + 40 * std::sin(a));
    }
    polys.push_back(std::move(p));
  }
  for (auto _ : state) {
    // The extent has the same size as the frame, so projected units are close to pixels and the
    // circles keep their size.
    render::draw_projected_polygons(img, {0, 0, 1100, 850}, {0, 1100, 0, 850}, polys, 0, std::nullopt);
  }
}
BENCHMARK(BM_PolygonFill)->Unit(benchmark::kMillisecond);

void BM_TextDraw(benchmark::State& state) {
  auto img = image::RgbaImage::filled(1100, 850, {255, 255, 255, 255});
  for (auto _ : state) {
    text::draw_text_inner(img, "0-6 KM BULK SHEAR (KT) VALID 2026-12-16 00Z", 20, 10, {0, 0, 0, 255}, 4, true, 1.0f);
  }
}
BENCHMARK(BM_TextDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
