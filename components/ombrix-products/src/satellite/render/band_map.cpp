// One ABI channel as a map: the channel's values at the kept points of the map
// view, coloured by the channel's smooth scale, on a Lambert conformal frame.
#include <fmt/format.h>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/render.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/render/layout.hpp"
#include "satellite/render/map_request.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::render {

namespace req = ombrix_render::request;

MapRenderRequest build_goes_abi_band_render_request(const GoesAbiBandMapRequest& request) {
  if (request.band == 0 || request.band > 16) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kChannelOutOfRange), request.band));
  }
  const std::string name = fmt::format("goes_abi_band_{:02}", request.band);
  DiscreteColorScale scale = goes_abi_channel_scale(request.band);

  const abi::GoesAbiScene scene = abi::read_goes_abi_scene(request.path);
  if (scene.nx == 0 || scene.ny == 0) throw ombrix_render::OmbrixRenderError::invalid_grid_shape(scene.nx, scene.ny);
  const double aspect = ombrix_render::render::map_frame_aspect_ratio_for_mode_with_domain_frame(
      req::ProductVisualMode::OverlayAnalysis, request.width, request.height, true, true, true);
  const double centre = band_map_center_lon(request.bounds[0], request.bounds[1]);
  const GoesAbiMapView view = goes_abi_map_view(scene, request.bounds, request.width, request.height, aspect, centre);

  abi::GoesAbiField field = abi::read_goes_abi_field_window(request.path, request.variable, view.window);
  std::vector<float> values = thin_window_values(view, field.values);
  field.values = {};
  auto [lat, lon] = view_lat_lon(scene, view);
  const std::size_t nx = view.nx(), ny = view.ny();
  if (lat.size() != nx * ny || lon.size() != lat.size()) throw ombrix_render::OmbrixRenderError::invalid_grid_shape(nx, ny);

  auto map = ombrix_render::projected_map::build_projected_map_with_options(
      lat, lon, satellite_map_options(request.bounds, aspect, centre));
  req::LatLonGrid grid = req::LatLonGrid::create(nx, ny, std::move(lat), std::move(lon));
  req::Field2D base = req::Field2D::create(name, field.units.value_or(""), std::move(grid), std::move(values));

  MapRenderRequest out = satellite_map_request(std::move(base), req::ColorScale::discrete(std::move(scale)),
                                               satellite_map_texts(fmt::format("Band {}", request.band),
                                                                   request.domain_label, scene),
                                               request.width, request.height, true);
  out.fill_level_density = 4;
  out.fill_min_levels = 6;
  out.color_interpolation = 16;
  out.colorbar_level_density = 1;
  out.colorbar_min_levels = req::kNeverSplit;
  out.apply_projected_map(map);
  return out;
}

}  // namespace ombrix_products::satellite::render
