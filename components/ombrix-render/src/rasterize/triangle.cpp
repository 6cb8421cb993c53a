// Pixel coverage of a triangle and its three fills (value, RGBA, mask).
//
// A pixel is sampled at its centre and covered when none of its barycentric
// weights is below -1e-6, so both triangles of a shared edge draw the pixels on
// it (the later one wins) and neighbouring cells leave no gaps.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ombrix_render/numeric.hpp"
#include "ombrix_render/rasterize.hpp"

namespace ombrix_render::rasterize {
namespace {

constexpr double kCoverageSlack = -1e-6;
constexpr double kDegenerateArea = 1e-9;

struct PixelBox {
  std::uint32_t col_lo, col_hi, row_lo, row_hi;
};

// Inclusive pixel range of the triangle's bounding box, clamped to the canvas;
// none when it misses the canvas. Coordinates are finite here.
std::optional<PixelBox> pixel_box(const image::RgbaImage& canvas, Vertex p0, Vertex p1, Vertex p2) {
  if (canvas.width == 0 || canvas.height == 0) return std::nullopt;
  if (canvas.pixels.size() / 4 < std::size_t{canvas.width} * canvas.height) return std::nullopt;
  const auto lo = [](double v) { return std::max<std::int64_t>(saturating_cast<std::int64_t>(std::floor(v)), 0); };
  const auto hi = [](double v, std::uint32_t size) {
    return std::min<std::int64_t>(saturating_cast<std::int64_t>(std::ceil(v)), std::int64_t{size} - 1);
  };
  const std::int64_t col_lo = lo(std::min({p0.x, p1.x, p2.x}));
  const std::int64_t col_hi = hi(std::max({p0.x, p1.x, p2.x}), canvas.width);
  const std::int64_t row_lo = lo(std::min({p0.y, p1.y, p2.y}));
  const std::int64_t row_hi = hi(std::max({p0.y, p1.y, p2.y}), canvas.height);
  if (col_lo > col_hi || row_lo > row_hi) return std::nullopt;
  return PixelBox{static_cast<std::uint32_t>(col_lo), static_cast<std::uint32_t>(col_hi),
                  static_cast<std::uint32_t>(row_lo), static_cast<std::uint32_t>(row_hi)};
}

// Calls paint(pixel, w0, w1, w2) for every covered pixel. A triangle with a
// non-finite corner position covers nothing (its weights would be NaN, which no
// comparison rejects), and neither does a degenerate one.
template <class Paint>
void for_each_covered_pixel(image::RgbaImage& canvas, Vertex p0, Vertex p1, Vertex p2, Paint&& paint) {
  for (const Vertex& p : {p0, p1, p2}) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  }
  const double d = (p1.y - p0.y) * (p2.x - p0.x) - (p1.x - p0.x) * (p2.y - p0.y);
  if (!(std::abs(d) >= kDegenerateArea) || !std::isfinite(d)) return;
  const auto box = pixel_box(canvas, p0, p1, p2);
  if (!box) return;
  const double inv_d = 1.0 / d;
  for (std::uint32_t row = box->row_lo; row <= box->row_hi; ++row) {
    const double py = row + 0.5;
    const double row2 = (p1.x - p0.x) * (py - p0.y);
    const double row0 = (p2.x - p1.x) * (py - p1.y);
    const double row1 = (p0.x - p2.x) * (py - p2.y);
    std::uint8_t* pixel = canvas.at(box->col_lo, row);
    for (std::uint32_t col = box->col_lo; col <= box->col_hi; ++col, pixel += 4) {
      const double px = col + 0.5;
      const double w2 = ((p1.y - p0.y) * (px - p0.x) - row2) * inv_d;
      const double w0 = ((p2.y - p1.y) * (px - p1.x) - row0) * inv_d;
      const double w1 = ((p0.y - p2.y) * (px - p2.x) - row1) * inv_d;
      if (w0 < kCoverageSlack || w1 < kCoverageSlack || w2 < kCoverageSlack) continue;
      paint(pixel, w0, w1, w2);
    }
  }
}

void put(std::uint8_t* pixel, color::Rgba c) {
  pixel[0] = c.r;
  pixel[1] = c.g;
  pixel[2] = c.b;
  pixel[3] = c.a;
}

std::uint8_t interpolate_channel(double w0, double w1, double w2, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const double v = std::round(w0 * a + w1 * b + w2 * c);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

void rasterize_triangle(image::RgbaImage& canvas, const colormap::LeveledColormap& colormap, ValueVertex c0,
                        ValueVertex c1, ValueVertex c2) {
  if (!std::isfinite(c0.value) || !std::isfinite(c1.value) || !std::isfinite(c2.value)) return;
  for_each_covered_pixel(canvas, {c0.x, c0.y}, {c1.x, c1.y}, {c2.x, c2.y},
                         [&](std::uint8_t* pixel, double w0, double w1, double w2) {
                           const double value = w0 * c0.value + w1 * c1.value + w2 * c2.value;
                           const color::Rgba colour = colormap_color(colormap, value);
                           if (colour.a != 0) put(pixel, colour);
                         });
}

void rasterize_rgba_triangle(image::RgbaImage& canvas, color::Rgba colour0, color::Rgba colour1,
                             color::Rgba colour2, Vertex p0, Vertex p1, Vertex p2) {
  if (colour0.a == 0 && colour1.a == 0 && colour2.a == 0) return;
  for_each_covered_pixel(canvas, p0, p1, p2, [&](std::uint8_t* pixel, double w0, double w1, double w2) {
    const std::uint8_t alpha = interpolate_channel(w0, w1, w2, colour0.a, colour1.a, colour2.a);
    if (alpha == 0) return;
    put(pixel, {interpolate_channel(w0, w1, w2, colour0.r, colour1.r, colour2.r),
                interpolate_channel(w0, w1, w2, colour0.g, colour1.g, colour2.g),
                interpolate_channel(w0, w1, w2, colour0.b, colour1.b, colour2.b), alpha});
  });
}

void rasterize_mask_triangle(image::RgbaImage& canvas, Vertex p0, Vertex p1, Vertex p2) {
  for_each_covered_pixel(canvas, p0, p1, p2,
                         [](std::uint8_t* pixel, double, double, double) { put(pixel, {255, 255, 255, 255}); });
}

}  // namespace ombrix_render::rasterize
