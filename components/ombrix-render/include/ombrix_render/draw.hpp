#pragma once
// Anti-aliased strokes and discs drawn straight into an RGBA canvas: coverage
// from the distance to the ideal shape, ramped over one pixel.

#include <cstdint>
#include <span>
#include <utility>

#include "ombrix_render/image.hpp"

namespace ombrix_render::draw {

using color::Rgba;
using image::RgbaImage;

// One segment with round caps, half-width max(width, 1) / 2.
void draw_line_aa_width(RgbaImage& canvas, Rgba color, std::uint32_t width, double x0, double y0, double x1, double y1);
// Segments between consecutive points, each drawn independently.
void draw_polyline_aa(RgbaImage& canvas, std::span<const std::pair<double, double>> points, Rgba color,
                      std::uint32_t width);
void draw_circle_fill_aa(RgbaImage& canvas, Rgba color, double cx, double cy, double radius);
// A ring of half-width stroke / 2 (no minimum) centred on the circle.
void draw_circle_stroke_aa(RgbaImage& canvas, Rgba color, std::uint32_t stroke, double cx, double cy, double radius);

}  // namespace ombrix_render::draw
