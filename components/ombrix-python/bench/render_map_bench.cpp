// The projected-map render call on a WRF-sized Lambert grid (1799 x 1059, 3 km)
// with the basemap, contours and wind barbs, and the service's PNG writer
// beside the map kit's encoder on the same canvas.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "ombrix_python/wrf_render/api.hpp"
#include "ombrix_python/wrf_render/render.hpp"
#include "ombrix_render/render/png.hpp"

namespace {

namespace wr = ombrix_python::wrf_render;

constexpr std::size_t kNx = 1799, kNy = 1059;
constexpr double kSpacing = 3000.0;

// Latitude and longitude of a grid regular in the Lambert plane, as WRF writes it.
struct LambertGrid {
  wr::projection::Array2Data lat, lon, field, u, v;
};

// Walks the grid in projected metres and inverts the Lambert conformal formulas at each point, so
// lat and lon come out regular in the plane. All five arrays share one shape and one index, k.
LambertGrid make_grid() {
  // These parameters are repeated in the projection block of make_spec; change both together, or
  // the grid is no longer regular in the plane the map is drawn in.
  const auto cone = wr::projection::LambertProjector::create(38.5, 38.5, -97.5, 38.5);
  constexpr double R = 6370000.0, kDeg = 57.29577951308232;
  LambertGrid g;
  for (auto* a : {&g.lat, &g.lon, &g.field, &g.u, &g.v}) {
    a->ny = kNy;
    a->nx = kNx;
    a->values.resize(kNx * kNy);
  }
  for (std::size_t j = 0; j < kNy; ++j) {
    for (std::size_t i = 0; i < kNx; ++i) {
      // Offsets are taken from the grid's middle: i = 899 gives x = 0, and i = 0 gives -899 * 3000
      // = -2,697,000 m.
      const double x = (double(i) - (kNx - 1) / 2.0) * kSpacing;
      const double y = (double(j) - (kNy - 1) / 2.0) * kSpacing;
      const double rho = std::hypot(x, cone.rho0 - y);
      // The angle is zero on the central meridian (x = 0), where the longitude below reduces to
      // lon0.
      const double theta = std::atan2(x, cone.rho0 - y);
      const double lat = (2.0 * std::atan(std::pow(R * cone.f / rho, 1.0 / cone.n)) - M_PI / 2.0) * kDeg;
      const double lon = cone.lon0_rad * kDeg + theta / cone.n * kDeg;
      // j counts northward while rows are stored from the north, so j = 0 lands in the last row,
      // starting at 1058 * 1799 = 1,903,342.
      const std::size_t k = (kNy - 1 - j) * kNx + i;  // row 0 at the north edge
      g.lat.values[k] = lat;
      g.lon.values[k] = lon;
      // Stays between 500 and 3500, inside the 0 to 4000 palette levels of make_spec.
      g.field.values[k] = 2000.0 + 1500.0 * std::sin(lon / 6.0) * std::cos(lat / 4.0);
      g.u.values[k] = 30.0 * std::cos(lat / 10.0);
      g.v.values[k] = 10.0 * std::sin(lon / 8.0);
    }
  }
  return g;
}

wr::spec::RenderSpec make_spec(const std::filesystem::path& out) {
  // The path is spliced into the JSON text as it stands, so it must hold no character that JSON
  // needs escaped.
  return wr::api::parse_render_spec(R"({"output_path": ")" + out.string() + R"(", "product_key": "sbcape",
    "field_units": "J/kg", "title": "SBCAPE", "basemap_style": "filled",
    "scale": {"kind": "palette", "palette": "cape", "levels": [0, 250, 500, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000]},
    "projection": {"map_proj": 1, "truelat1": 38.5, "truelat2": 38.5, "stand_lon": -97.5, "cen_lat": 38.5},
    "contour": {"levels": [1000, 2000, 3000]}, "wind_barbs": [40, 40, [0, 0, 0, 255], 1, 18]})");
}

const std::filesystem::path& output_png() {
  static const auto path = std::filesystem::temp_directory_path() / "ombrix_render_map_bench.png";
  return path;
}

void BM_render_wrf_map_1799x1059(benchmark::State& state) {
  const LambertGrid grid = make_grid();
  for (auto _ : state) {
    // Rebuilt on each pass because the render call takes the arrays by move; this and the parsing
    // of the spec count in the measured time.
    wr::projection::ProjectedRenderArrays arrays{grid.lat, grid.lon, grid.field, grid.field, {}, grid.u, grid.v};
    auto meta = wr::render::render_projected_map_impl(make_spec(output_png()), std::move(arrays));
    benchmark::DoNotOptimize(meta);
  }
}
BENCHMARK(BM_render_wrf_map_1799x1059)->Unit(benchmark::kMillisecond)->Iterations(3);

ombrix_render::image::RgbaImage rendered_canvas() {
  ombrix_render::image::RgbaImage image = ombrix_render::image::RgbaImage::filled(1100, 850, {247, 248, 250, 255});
  for (std::uint32_t y = 40; y < 800; ++y) {
    for (std::uint32_t x = 18; x < 1082; ++x) {
      auto* p = image.at(x, y);
      // The wave spans 28 to 228, so the cast to a byte cannot wrap; alpha keeps the 255 of the
      // fill.
      p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 40.0));
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::cos(y / 30.0));
      // Integer division makes a checkerboard of 50-pixel cells: x = 60, y = 40 gives 1 + 0, odd,
      // so 200.
      p[2] = static_cast<std::uint8_t>((x / 50 + y / 50) % 2 ? 200 : 60);
    }
  }
  return image;
}

void BM_png_service_writer(benchmark::State& state) {
  const auto image = rendered_canvas();
  for (auto _ : state) benchmark::DoNotOptimize(wr::render::encode_png(image));
}
BENCHMARK(BM_png_service_writer)->Unit(benchmark::kMillisecond);

void BM_png_map_kit_encoder(benchmark::State& state) {
  // Drawn before the loop, so only encoding is timed, on the same pixels as BM_png_service_writer.
  const auto image = rendered_canvas();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ombrix_render::render::encode_rgba_png_profile_with_options(image, {}));
  }
}
BENCHMARK(BM_png_map_kit_encoder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
