#pragma once
// Pixel painting shared by the repaint's painters: opaque fills and lines
// clipped to the canvas, and one line of TrueType text at scale 1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "ombrix_render/text.hpp"
#include "ombrix_sounding/native_table.hpp"

namespace ombrix_sounding::native_table::paint {

inline std::int64_t width_of(const Canvas& c) { return c.width; }
inline std::int64_t height_of(const Canvas& c) { return c.height; }

inline void put(Canvas& c, std::int64_t x, std::int64_t y, Rgba color) {
  if (x < 0 || y < 0 || x >= width_of(c) || y >= height_of(c)) return;
  c.put(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), color);
}

// Columns x0..x1 and rows y0..y1, both inclusive, clipped to the canvas.
inline void fill(Canvas& c, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Rgba color) {
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min(x1, width_of(c) - 1);
  y1 = std::min(y1, height_of(c) - 1);
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x) c.put(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), color);
  }
}

inline void row(Canvas& c, std::int64_t x0, std::int64_t x1, std::int64_t y, Rgba color) { fill(c, x0, y, x1, y, color); }
inline void column(Canvas& c, std::int64_t x, std::int64_t y0, std::int64_t y1, Rgba color) {
  fill(c, x, y0, x, y1, color);
}

// Integer Bresenham with both ends; pixels off the canvas are skipped.
inline void line(Canvas& c, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Rgba color) {
  const std::int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
  const std::int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  std::int64_t err = dx - dy;
  for (;;) {
    put(c, x0, y0, color);
    if (x0 == x1 && y0 == y1) return;
    const std::int64_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Nearest integer, halves away from zero, saturated far off any canvas.
inline std::int64_t round_px(double v) {
  constexpr double kFar = 1.0e9;
  if (std::isnan(v)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int64_t>(std::round(std::clamp(v, -kFar, kFar)));
}

inline std::int32_t measure(std::string_view text, std::uint32_t size_class, bool bold = false) {
  return static_cast<std::int32_t>(ombrix_render::text::measure_text(text, size_class, bold, 1.0f));
}

inline void text(Canvas& c, std::string_view s, std::int32_t x, std::int32_t y, Rgba color, std::uint32_t size_class,
                 bool bold = false) {
  ombrix_render::text::draw_text_inner(c, s, x, y, color, size_class, bold, 1.0f);
}

// Drawn so that it ends at x_right.
inline void text_right(Canvas& c, std::string_view s, std::int32_t x_right, std::int32_t y, Rgba color,
                       std::uint32_t size_class) {
  text(c, s, x_right - measure(s, size_class), y, color, size_class);
}

}  // namespace ombrix_sounding::native_table::paint
