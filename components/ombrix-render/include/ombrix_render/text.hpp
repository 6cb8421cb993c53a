#pragma once
// Text on maps: font loading (environment overrides, built-in faces, system
// files), pixel sizes per size class, measuring and drawing one line, the 8 x 8
// bitmap fallback, and the colour-bar tick format.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ombrix_render/image.hpp"

namespace ombrix_render::text {

using color::Rgba;

// A parsed TrueType face shared read-only; glyph work is serialised inside.
class Font;

struct FontMetrics {
  double ascender = 0.0;   // font units
  double descender = 0.0;  // font units, negative below the baseline
  double line_gap = 0.0;   // font units
  double units_per_em = 0.0;
};

// Process-wide pair of fonts, loaded once on first use (regular, then bold).
struct FontPair {
  std::shared_ptr<const Font> regular;
  std::shared_ptr<const Font> bold;
};
const FontPair& fonts();

std::shared_ptr<const Font> load_font(bool bold);
std::shared_ptr<const Font> load_font_from_path(const std::filesystem::path& path);
// The built-in Source Sans 3 face (Regular, or Semibold when bold).
std::shared_ptr<const Font> builtin_font(bool bold);

FontMetrics font_metrics(const Font& font);
// Pixel size of a size class at scale 1 (the font's full height, ascent - descent).
double base_pixel_size(std::uint32_t size_class, bool bold);
// base_pixel_size x clamp(scale, 0.65, 2.0).
double pixel_size(std::uint32_t size_class, bool bold, float scale);
// Line height of a face at a pixel size: max(ceil(ascent - descent + gap), ceil(px)).
std::uint32_t line_height(const Font& font, double px);

std::uint32_t measure_text(std::string_view text, std::uint32_t size_class, bool bold, float scale);
void draw_text_inner(image::RgbaImage& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba color,
                     std::uint32_t size_class, bool bold, float scale);

// Variants on an explicit font (null selects the bitmap glyphs); the ones above
// pick the bold face when asked for and loaded, else the regular face.
std::uint32_t measure_text_with(const Font* font, std::string_view text, std::uint32_t size_class, bool bold,
                                float scale);
void draw_text_with(const Font* font, image::RgbaImage& canvas, std::string_view text, std::int32_t x,
                    std::int32_t y, Rgba color, std::uint32_t size_class, bool bold, float scale);

std::string format_tick(double value);

}  // namespace ombrix_render::text

namespace ombrix_render {
// One bold line at scale 1, centred horizontally on the canvas.
void draw_centered_text_line(image::RgbaImage& canvas, std::string_view text, std::int32_t y, color::Rgba color,
                             std::uint32_t size_class);
}  // namespace ombrix_render
