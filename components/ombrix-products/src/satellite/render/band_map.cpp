// One ABI channel as a map: the channel's values at the kept points of the map
// view, coloured by the channel's smooth scale, on a Lambert conformal frame.
#include <fmt/format.h>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/render.hpp"
#include "ombrix_products/satellite/scene_reuse.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/render/layout.hpp"
#include "satellite/render/map_request.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::render {

namespace req = ombrix_render::request;

// For a single map: the SceneReuse made here lasts only for this call, so nothing is carried over
// to the next one. To draw several maps of one frame, call the other overload with one shared
// object.
MapRenderRequest build_goes_abi_band_render_request(const GoesAbiBandMapRequest& request) {
  SceneReuse reuse(request.bounds, request.width, request.height);
  return build_goes_abi_band_render_request(request, reuse);
}

MapRenderRequest build_goes_abi_band_render_request(const GoesAbiBandMapRequest& request, SceneReuse& reuse) {
  // The channel is checked before the scale is looked up or the file is touched.
  if (request.band == 0 || request.band > 16) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kChannelOutOfRange), request.band));
  }
  // `reuse` is tied to one set of bounds and one canvas size, so the request is compared with it
  // before any grid or mesh is taken from it.
  reuse.check_frame(request.bounds, request.width, request.height);
  const std::string name = fmt::format("goes_abi_band_{:02}", request.band);
  DiscreteColorScale scale = goes_abi_channel_scale(request.band);

  // `g` and `mesh` are references into `reuse`. `g` is still used after the calls to values() and
  // mesh(), so those calls must leave the grid in place.
  const SceneReuse::Grid& g = reuse.grid(request.path, MapFrame::Band);
  std::optional<std::string> units;
  std::vector<float> values = reuse.values(band_reads(request.path, request.variable).front(), &units);
  const SceneReuse::Mesh& mesh = reuse.mesh(request.path, MapFrame::Band);
  const std::size_t nx = g.view.nx(), ny = g.view.ny();

  // The view's point counts fix the grid's shape; coordinates and values have to cover the same
  // kept points in the same order.
  req::LatLonGrid grid = req::LatLonGrid::create(nx, ny, mesh.lat, mesh.lon);
  req::Field2D base = req::Field2D::create(name, units.value_or(""), std::move(grid), std::move(values));

  MapRenderRequest out = satellite_map_request(std::move(base), req::ColorScale::discrete(std::move(scale)),
                                               satellite_map_texts(fmt::format("Band {}", request.band),
                                                                   request.domain_label, *g.scene),
                                               request.width, request.height, true);
  out.fill_level_density = 4;
  out.fill_min_levels = 6;
  out.color_interpolation = 16;
  out.colorbar_level_density = 1;
  out.colorbar_min_levels = req::kNeverSplit;
  // The projected positions come from the same mesh as the latitudes and longitudes above, so the
  // frame and the field describe the same points.
  out.apply_projected_map(mesh.map);
  return out;
}

}  // namespace ombrix_products::satellite::render
