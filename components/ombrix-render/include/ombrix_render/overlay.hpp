#pragma once
// Filling projected polygons (basemap land, ocean, lakes and coloured areas)
// inside the map frame, and shortening texts to a pixel width.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix_render/image.hpp"

namespace ombrix_render::overlay {

struct ProjectedPolygon {
  std::vector<std::vector<std::pair<double, double>>> rings;  // outer ring and holes, projection units
  color::Rgba color;
  std::uint8_t style = 3;  // 0 ocean, 1 land, 2 lake, other: own colour
};

}  // namespace ombrix_render::overlay

namespace ombrix_render::render {

struct MapFrame {
  std::uint32_t x = 0, y = 0, width = 1, height = 1;
};
struct Extent {
  double x_min = 0.0, x_max = 1.0, y_min = 0.0, y_max = 1.0;
};
struct ClipRect {
  std::int64_t x0, y0, x1, y1;  // inclusive canvas pixels
};

// Fill colour of a polygon style in a presentation mode, or none when skipped.
std::optional<color::Rgba> polygon_fill_color(std::uint8_t style, color::Rgba own, std::uint8_t mode);

// Scan-line fill (even-odd, pixel centres) of each polygon in list order.
void draw_projected_polygons(image::RgbaImage& canvas, const MapFrame& frame, const Extent& extent,
                             const std::vector<overlay::ProjectedPolygon>& polygons, std::uint8_t mode,
                             std::optional<ClipRect> clip);

// The text, or its longest prefix followed by "..." that fits `max_width` pixels.
std::string ellipsize_text_to_width(std::string_view text, std::uint32_t max_width, std::uint32_t size_class,
                                    bool bold);

}  // namespace ombrix_render::render
