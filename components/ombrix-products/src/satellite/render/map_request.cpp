/*
 * Assembles the parts that satellite maps have in common, ahead of the settings a particular
 * product adds. satellite_map_texts turns a title, a domain label and a scene into three strings,
 * and satellite_map_request places them around a field and its colour scale. view_lat_lon stands
 * apart: it works out the coordinates a field's grid needs, from the scene's projection and the
 * view's kept points. The functions share no state, and each result depends only on its arguments.
 */
#include "satellite/render/map_request.hpp"

#include <fmt/format.h>

namespace ombrix_products::satellite::render {

using ombrix_render::request::ChromeScale;
using ombrix_render::request::DomainFrameStyle;
using ombrix_render::request::ProductVisualMode;

MapRenderRequest satellite_map_request(ombrix_render::request::Field2D field, ombrix_render::request::ColorScale scale,
                                       const SatelliteMapTexts& texts, std::uint32_t width, std::uint32_t height,
                                       bool colorbar) {
  // The request takes over the field and the scale, so neither argument may be used after this.
  // The assignments that follow replace whatever the constructor set for those members.
  MapRenderRequest r(std::move(field), std::move(scale));
  r.tick_step = std::nullopt;
  r.title = texts.title;
  r.subtitle_left = texts.subtitle_left;
  r.subtitle_center = std::nullopt;
  r.subtitle_right = texts.subtitle_right;
  r.domain_frame = DomainFrameStyle{5, {0, 0, 0, 255}, 3, true, true, true};
  r.chrome_scale = ChromeScale{ChromeScale::Auto{1500, 1300, 1.0f, 2.3f}};
  r.width = width;
  r.height = height;
  r.background = {255, 255, 255, 255};
  r.supersample_factor = 2;
  r.colorbar = colorbar;
  r.visual_mode = ProductVisualMode::OverlayAnalysis;
  r.colorbar_continuous = true;
  return r;
}

SatelliteMapTexts satellite_map_texts(std::string title, const std::string& domain_label,
                                      const abi::GoesAbiScene& scene) {
  return {std::move(title), fmt::format("{} | {}", domain_label, scan_time_text(scene.start)),
          fmt::format("{} {}", scene.satellite.as_str(), scene.product)};
}

std::pair<std::vector<float>, std::vector<float>> view_lat_lon(const abi::GoesAbiScene& scene,
                                                               const GoesAbiMapView& view) {
  // The projection is filled by position, so the order of these five values must follow the
  // struct's fields. They come from the scene itself, which ties the coordinates to that
  // satellite's own viewing position.
  const geostationary::FixedGridProjection projection{scene.perspective_point_height, scene.semi_major_axis,
                                                      scene.semi_minor_axis, scene.longitude_of_projection_origin,
                                                      scene.sweep_angle_axis};
  return geostationary::fixed_grid_lat_lon(projection, view.x, view.y);
}

}  // namespace ombrix_products::satellite::render
