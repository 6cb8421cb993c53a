#pragma once
// What every satellite map request shares: the frame, the chrome, the canvas
// and the titles; the band maps and the composites fill the rest.

#include <string>

#include "ombrix_products/satellite/render.hpp"

namespace ombrix_products::satellite::render {

struct SatelliteMapTexts {
  std::string title;
  std::string subtitle_left;
  std::string subtitle_right;
};

// The request around `field`: domain frame, automatic chrome for 1500 x 1300
// clamped to [1.0, 2.3], white background, supersample 2, overlay-analysis
// mode; `colorbar` is the fill flag. Every list empty.
MapRenderRequest satellite_map_request(ombrix_render::request::Field2D field, ombrix_render::request::ColorScale scale,
                                       const SatelliteMapTexts& texts, std::uint32_t width, std::uint32_t height,
                                       bool colorbar);

// "{label} | {scan start}" and "{satellite} {product}".
SatelliteMapTexts satellite_map_texts(std::string title, const std::string& domain_label,
                                      const abi::GoesAbiScene& scene);

// The scene's mesh at the view's kept points.
std::pair<std::vector<float>, std::vector<float>> view_lat_lon(const abi::GoesAbiScene& scene,
                                                               const GoesAbiMapView& view);

}  // namespace ombrix_products::satellite::render
