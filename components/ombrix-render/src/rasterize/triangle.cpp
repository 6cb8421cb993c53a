// The three fills of a triangle's covered pixels (value, RGBA, mask).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ombrix_render/rasterize.hpp"
#include "rasterize/covered_pixels.hpp"

namespace ombrix_render::rasterize {
namespace {

// Rounds the weighted sum to the nearest byte, halves upwards: weights 0.5, 0.25, 0.25 over 255,
// 0, 0 give 127.5, stored as 128. The clamp keeps the cast in range, since a covered centre's
// weight may be slightly negative.
std::uint8_t interpolate_channel(double w0, double w1, double w2, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const double v = std::round(w0 * a + w1 * b + w2 * c);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

void rasterize_triangle(image::RgbaImage& canvas, const colormap::LeveledColormap& colormap, ValueVertex c0,
                        ValueVertex c1, ValueVertex c2, RowSpan rows) {
  // One NaN or infinite corner would spoil the weighted sum across the triangle, so the whole
  // triangle is skipped.
  if (!std::isfinite(c0.value) || !std::isfinite(c1.value) || !std::isfinite(c2.value)) return;
  for_each_covered_pixel(canvas, rows, {c0.x, c0.y}, {c1.x, c1.y}, {c2.x, c2.y},
                         [&](std::uint8_t* pixel, double w0, double w1, double w2) {
                           const double value = interpolated_value({w0, w1, w2}, c0.value, c1.value, c2.value);
                           const color::Rgba colour = colormap_color(colormap, value);
                           // put_pixel overwrites without blending, so writing a fully transparent
                           // colour would erase what earlier triangles drew here.
                           if (colour.a != 0) put_pixel(pixel, colour);
                         });
}

void rasterize_rgba_triangle(image::RgbaImage& canvas, color::Rgba colour0, color::Rgba colour1,
                             color::Rgba colour2, Vertex p0, Vertex p1, Vertex p2, RowSpan rows) {
  if (colour0.a == 0 && colour1.a == 0 && colour2.a == 0) return;
  for_each_covered_pixel(canvas, rows, p0, p1, p2, [&](std::uint8_t* pixel, double w0, double w1, double w2) {
    const std::uint8_t alpha = interpolate_channel(w0, w1, w2, colour0.a, colour1.a, colour2.a);
    // An alpha that rounds to 0 (a sum below 0.5) leaves the pixel as it was.
    if (alpha == 0) return;
    // Each channel is weighted independently of alpha, so a corner with zero alpha still
    // contributes its red, green and blue.
    put_pixel(pixel, {interpolate_channel(w0, w1, w2, colour0.r, colour1.r, colour2.r),
                interpolate_channel(w0, w1, w2, colour0.g, colour1.g, colour2.g),
                interpolate_channel(w0, w1, w2, colour0.b, colour1.b, colour2.b), alpha});
  });
}

// Uncovered pixels are left alone, so successive triangles build up their union in opaque white.
void rasterize_mask_triangle(image::RgbaImage& canvas, Vertex p0, Vertex p1, Vertex p2, RowSpan rows) {
  for_each_covered_pixel(canvas, rows, p0, p1, p2,
                         [](std::uint8_t* pixel, double, double, double) { put_pixel(pixel, {255, 255, 255, 255}); });
}

}  // namespace ombrix_render::rasterize
