// Draws a CONUS map on an HRRR-like Lambert grid with the place labels of the
// requested density and a few points of interest, to look at the labels as
// a forecaster would.
//
//   OMBRIX_BASEMAP_DIR=/path/to/basemap ombrix_products_geography_map out.png [major|aux|dense]
#include <cmath>
#include <cstdio>
#include <string>

#include "../tests/geography/lambert_grid.hpp"
#include "ombrix_products/custom_poi.hpp"
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/renderer.hpp"

using namespace ombrix_products;
namespace rr = ombrix_render::request;
namespace pm = ombrix_render::projected_map;

// Everything accumulates in one request: field first, then projected map, then place labels and
// points of interest, which are laid out on that map, and last the PNG. Without an output path it
// returns 2 and draws nothing.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s out.png [major|aux|dense]\n", argv[0]);
    return 2;
  }
  // Any word other than "major" or "dense" selects MajorAndAux, yet the title repeats the word as
  // typed.
  const std::string density_word = argc > 2 ? argv[2] : "aux";
  const auto density = density_word == "major" ? places::PlaceLabelDensity::Major
                       : density_word == "dense" ? places::PlaceLabelDensity::Dense
                                                 : places::PlaceLabelDensity::MajorAndAux;
  const auto grid = testing::hrrr_like_grid(180, 108, 30'000.0);
  std::vector<float> values;
  // The sine takes lat * 0.1 as radians, so the field varies only with latitude: 25 N gives about
  // 43.9, 40 N about -10.3.
  for (std::size_t k = 0; k < grid.lat.size(); ++k) values.push_back(20.0f + 40.0f * std::sin(grid.lat[k] * 0.1f));
  auto field = rr::Field2D::create("sbcape", "J/kg", rr::LatLonGrid::create(grid.nx, grid.ny, grid.lat, grid.lon),
                                   std::move(values));
  auto request = rr::MapRenderRequest::for_weather_product(std::move(field), rr::WeatherProduct::Sbcape);
  request.title = "Place labels: conus, " + density_word;

  const auto box = *named_geometry::find_built_in_named_geometry("conus")->bounds();
  const shared_context::DomainSpec conus{"conus", {box.west, box.east, box.south, box.north}};
  pm::ProjectedMapOptions options;
  options.bounds = pm::Bounds{box.west, box.east, box.south, box.north};
  // The aspect comes from the request's own pixel size, so a change to width or height belongs
  // before this line.
  options.target_aspect = ombrix_render::render::map_frame_aspect_ratio(request.width, request.height, true, true);
  options.extent_margin = 0.0;
  // This has to come before the points of interest, whose overlay adds nothing to a request
  // without a projected domain.
  request.apply_projected_map(pm::build_projected_map_with_options(grid.lat, grid.lon, options));

  apply_place_label_overlay_with_density_styling(request, {{}, density}, conus, grid.lat, grid.lon, std::nullopt);
  custom_poi::CustomPoiOverlay pois;
  // Headings 90 and 0 point the arrows east and north, while nullopt leaves the third point
  // without one; category 1 turns the first arrow dark red.
  pois.catalog = {"cams",
                  {{90.0, "c1", "east_camera", std::nullopt, 35.0, -100.0, 1},
                   {0.0, "c2", "north_camera", std::nullopt, 40.0, -110.0, 0},
                   {std::nullopt, "c3", "plain_camera", std::nullopt, 30.0, -90.0, 0}}};
  pois.bounds = box;
  // The centre is latitude first, but the bounds run west, east, south, north.
  pois.clusters = {{"Ridge", 12, {44.0, -85.0}, {-87.0, -83.0, 42.5, 45.5}}};
  custom_poi::apply_custom_poi_overlay(request, pois, box, grid.lat, grid.lon, std::nullopt);

  ombrix_render::QuillRenderer{}.save_png_profile_with_options(request, argv[1], {});
  std::printf("%zu place labels, %zu line overlays\n", request.place_labels.size(), request.line_overlays.size());
  return 0;
}
