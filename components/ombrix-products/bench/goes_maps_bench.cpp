// Satellite maps of a synthetic CONUS scan (2 km channels 2500 x 1500, C02 at
// 0.5 km 10000 x 6000, C01/C03/C05 at 1 km): each product built and drawn as a
// 1400 x 1100 PNG in a process of its own, with its wall time and peak RSS,
// beside netCDF4 + numpy evaluating the GeoColor recipe on the whole C02 grid
// (make_goes_files.py composite). The scan is written once into the temporary
// folder by tests/fixtures/make_goes_files.py scene. First the map view of C02 over each box
// (window, strides, kept points). Words on the command line keep only the products whose
// name holds one of them ("geocolor", "band 13", "CONUS", "peer").
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_measure.hpp"
#include "ombrix_products/geo_box.hpp"
#include "ombrix_products/satellite/abi.hpp"
#include "ombrix_products/satellite/render.hpp"
#include "ombrix_products/satellite/rgb.hpp"
#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/renderer.hpp"

#include "synthetic_scan.hpp"

namespace {

namespace srender = ombrix_products::satellite::render;
namespace rgb = ombrix_products::satellite::rgb;
using Style = rgb::GoesAbiRgbCompositeStyle;

const std::string kSource = OMBRIX_SOURCE_DIR;
const std::filesystem::path kDir = std::filesystem::temp_directory_path() / "ombrix_goes_maps_bench";
constexpr srender::MapBounds kPacificSouthwest{-127.0, -111.0, 30.0, 44.5};
constexpr srender::MapBounds kConus{-135.0, -95.0, 22.0, 52.0};

std::map<std::uint8_t, std::filesystem::path> scan() { return satellite_bench::synthetic_conus_scan(kDir); }

using satellite_bench::in_child;
using satellite_bench::Outcome;
using satellite_bench::report;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const auto wanted = [&](const std::string& name) {
    return words.empty() || std::any_of(words.begin(), words.end(),
                                        [&](const std::string& w) { return name.find(w) != std::string::npos; });
  };
  const auto paths = scan();
  if (paths.size() < 13) return 1;
  const std::filesystem::path out = kDir / "maps";
  std::filesystem::create_directories(out);
  const ombrix_render::render::PngWriteOptions png{ombrix_render::render::PngCompressionMode::Fast};
  // The parent starts no pool threads of its own: each figure comes from a fresh child.
  in_child([&] {
  for (const auto& [name, bounds] : {std::pair{"default box", kPacificSouthwest}, std::pair{"CONUS box", kConus}}) {
    const auto scene = ombrix_products::satellite::abi::read_goes_abi_scene(paths.at(2));
    const double aspect = ombrix_render::render::map_frame_aspect_ratio_for_mode_with_domain_frame(
        ombrix_render::request::ProductVisualMode::OverlayAnalysis, 1400, 1100, false, true, true);
    const auto view = srender::goes_abi_map_view(scene, bounds, 1400, 1100, aspect,
                                                 ombrix_products::geo::GeoBox::of(bounds).centre_lon());
    std::printf("C02 (%zu x %zu) over the %s: window %zu x %zu from column %zu, row %zu; "
                "strides %zu x %zu: %zu x %zu kept\n",
                scene.nx, scene.ny, name, view.window.cols, view.window.rows, view.window.col0, view.window.row0,
                view.col_stride, view.row_stride, view.nx(), view.ny());
  }
  std::fflush(stdout);
  });
  std::printf("product (1400 x 1100 PNG, process of its own)                 time      memory\n");

  for (const auto& [name, bounds] : {std::pair{"default box", kPacificSouthwest}, std::pair{"CONUS box", kConus}}) {
    // One PNG per product and box, so both boxes can be looked at after a run.
    const std::string box = name == std::string("default box") ? "-default" : "-conus";
    if (wanted(std::string("band 13, ") + name)) report(std::string("band 13, ") + name, in_child([&, bounds = bounds, box] {
             srender::GoesAbiBandMapRequest r{paths.at(13), "CMI", "bench", bounds, 1400, 1100, 13};
             ombrix_render::QuillRenderer{}.save_png_profile_with_options(
                 srender::build_goes_abi_band_render_request(r), out / ("band13" + box + ".png"), png);
           }));
    for (Style style : {Style::GeoColor, Style::AirMass, Style::Sandwich, Style::DayNightCloudMicroCombo,
                        Style::FireTemperature, Style::Dust}) {
      if (!wanted(std::string(rgb::product_slug(style)) + ", " + name)) continue;
      report(std::string(rgb::product_slug(style)) + ", " + name, in_child([&, bounds = bounds, style, box] {
               rgb::GoesAbiRgbCompositeRequest r;
               r.domain_label = "bench";
               r.channel_paths = paths;
               r.bounds = bounds;
               r.width = 1400;
               r.height = 1100;
               r.style = style;
               const auto t0 = std::chrono::steady_clock::now();
               const auto request = rgb::build_goes_abi_rgb_composite_render_request(r);
               const double build = ombrix_bench::seconds_since(t0);
               const auto timing = ombrix_render::QuillRenderer{}.save_png_profile_with_options(
                   request, out / (std::string(rgb::product_slug(style)) + box + ".png"), png);
               std::printf("  (request %.2f s, drawing and PNG %.2f s)\n", build, double(timing.total_ms) / 1000.0);
               std::fflush(stdout);
             }));
    }
  }
  const std::string peer = "python3 " + kSource + "/tests/fixtures/make_goes_files.py composite " +
                           paths.at(2).string() + " " + paths.at(1).string() + " " + paths.at(3).string() +
                           " > /dev/null";
  if (wanted("peer: netCDF4 + numpy GeoColor, whole C02 grid")) report("peer: netCDF4 + numpy GeoColor, whole C02 grid", in_child([&] {
           if (std::system(peer.c_str()) != 0) throw std::runtime_error("peer failed");
         }));
  return 0;
}
