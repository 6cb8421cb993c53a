#pragma once
// The RGBA raster every sounding graphic is drawn on: blended pixel writes,
// anti-aliased and dashed lines, circles, triangles, wind barbs and text in
// the embedded TrueType face (or a 7 x 10 bitmap font when the face is
// unavailable). Nothing here fails: pixels off the canvas are skipped, and
// non-finite coordinates, lines longer than 10000 px, lines thicker than
// 20001 px and circles of radius above 10000 draw nothing; TrueType text
// stops growing at scale 100.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ombrix_core/mapped_memory.hpp"

namespace ombrix_render::text {
class Font;
}

namespace sondrix::render::canvas {

// R | G << 8 | B << 16 | A << 24, so the bytes in memory read R, G, B, A.
using Color = std::uint32_t;
constexpr Color rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return r | g << 8 | b << 16 | a << 24;
}
constexpr Color kBackground = rgba(10, 10, 22);

// Largest canvas allocated: 2^28 pixels (1 GiB of RGBA bytes).
inline constexpr std::uint64_t kMaxCanvasPixels = std::uint64_t{1} << 28;

// A canvas's bytes, held as the map renderer holds its canvases' (a sheet's are mapped apart), so
// the finished sheet becomes an image without a copy.
using Pixels = ombrix_core::memory::MappedVector<std::uint8_t>;

// The process-wide text face: the embedded Source Sans 3 Regular, parsed once
// on first use; null when it does not parse (text then uses bitmap glyphs).
const ombrix_render::text::Font* text_font();
// Parses the embedded face; the slot above calls it once per process.
std::shared_ptr<const ombrix_render::text::Font> load_embedded_font();

// The ten rows of the bitmap glyph of `ch`; bit 6 is the leftmost column.
std::array<std::uint16_t, 10> char_bitmap(char32_t ch);

class Canvas {
 public:
  // Filled with kBackground. The byte count is computed in 64 bits; a canvas
  // above kMaxCanvasPixels throws std::length_error.
  Canvas(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const Pixels& pixels() const { return pixels_; }
  Pixels& pixels() { return pixels_; }
  Pixels take_pixels() && { return std::move(pixels_); }
  // The colour at (x, y), which must lie on the canvas.
  Color pixel(std::int32_t x, std::int32_t y) const;

  void put_pixel_blend(std::int32_t x, std::int32_t y, Color color);
  // Writes the colour as it is, alpha forced to 255.
  void put_pixel_opaque(std::int32_t x, std::int32_t y, Color color);
  void fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Color color);
  void draw_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Color color);
  // Integer line with both ends, every pixel blended; nothing when the longer
  // extent exceeds 10000 px.
  void draw_line_int(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Color color);
  // The same, every pixel written opaque.
  void draw_line_opaque(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Color color);
  void draw_line_aa(double x0, double y0, double x1, double y1, Color color);
  void draw_thick_line(double x0, double y0, double x1, double y1, std::int32_t half_width, Color color);
  void draw_thick_dashed_line(double x0, double y0, double x1, double y1, std::int32_t thickness, double dash,
                              double gap, Color color);
  void draw_circle(std::int32_t cx, std::int32_t cy, std::int32_t radius, Color color);
  void fill_circle(std::int32_t cx, std::int32_t cy, std::int32_t radius, Color color);
  void fill_triangle(double x0, double y0, double x1, double y1, double x2, double y2, Color color);
  // u, v in knots; the shaft points towards where the wind comes from.
  void draw_wind_barb(double x, double y, double u, double v, double length, std::int32_t width, Color color);
  void draw_char(char32_t ch, std::int32_t x, std::int32_t y, Color color);
  // One line of UTF-8 text whose line box starts at (x, y).
  void draw_text_scaled(std::string_view text, std::int32_t x, std::int32_t y, Color color, std::int32_t scale);
  static std::int32_t text_width_scaled(std::string_view text, std::int32_t scale);

  // The same on an explicit face; null draws and measures with bitmap glyphs.
  void draw_text_with(const ombrix_render::text::Font* face, std::string_view text, std::int32_t x, std::int32_t y,
                      Color color, std::int32_t scale);
  static std::int32_t text_width_with(const ombrix_render::text::Font* face, std::string_view text,
                                      std::int32_t scale);

  // Lays `src` (width x height RGBA, straight alpha) over this canvas with its
  // top-left at (x, y), alpha-blended in single precision.
  void composite(const std::uint8_t* src, std::size_t src_len, std::uint32_t src_width, std::uint32_t src_height,
                 std::int64_t x, std::int64_t y);

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  Pixels pixels_;
};

}  // namespace sondrix::render::canvas
