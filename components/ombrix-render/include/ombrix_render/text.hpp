#pragma once
// Text on maps: font loading (environment overrides, built-in faces, system
// files), pixel sizes per size class, measuring and drawing one line, the 8 x 8
// bitmap fallback, and the colour-bar tick format.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// A tick's text: whole numbers as integers, others at one decimal with
// trailing zeros dropped. NaN prints "NaN", the infinities "inf" and "-inf",
// and magnitudes past the 64-bit integers in exponent form ("1e+300").
std::string format_tick(double value);

// Label texts for a list of levels (colour-bar ticks, contour levels): one
// decimal as format_tick, unless that would print two distinct levels alike or
// round a level to another order of magnitude (0.01 as "0", 0.05 as "0.1");
// then every level prints the decimals its value needs (0.01, 0.05, 0.25).
std::vector<std::string> level_labels(const std::vector<double>& values);

// The text of a field value shown beside levels labelled `level_texts` (as
// level_labels gives them; a high's or low's value): as many decimals as the
// finest level label, at least one, and more while fewer would print the value
// as zero or at another order of magnitude (0.04 as "0"); trailing zeros are
// dropped as in format_tick. A value too small for the decimals a label may
// carry prints in exponent form.
std::string value_label(double value, const std::vector<std::string>& level_texts);

// One glyph placed on a line: its coverage grid (0-255 per pixel) and where the
// grid's top-left pixel lands, or an empty grid for glyphs without an outline.
struct PlacedGlyph {
  bool has_outline = false;
  std::int64_t left = 0, top = 0;  // pixel position of the grid's first cell
  std::uint32_t width = 0, rows = 0;
  std::int64_t right_edge = 0;     // maximum x of the pixel bounding box
  std::vector<std::uint8_t> coverage;
};

// A canvas size: glyphs reaching into it get their coverage rasterised.
struct Visible {
  std::int64_t width, height;
};

// Lays out UTF-8 `text` in `font` scaled so that `px` pixels span ascent -
// descent, pen from (x, baseline), and hands every glyph to `sink` with its pen
// position and advance. `visible` null measures only (no coverage).
void layout_line(const Font& font, std::string_view text, double px, double x, double baseline,
                 const Visible* visible,
                 const std::function<void(const PlacedGlyph&, double caret, double advance)>& sink);

// UTF-8 to code points; each malformed byte becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

// The 5 x 7 bitmap glyph of a basic Latin character (32 to 126): row r is one
// byte, bit j set inks column j; rows 0-6 hold the letter, row 7 descenders.
// Null for any other character.
const std::array<std::uint8_t, 8>* bitmap_glyph(char32_t code);

}  // namespace ombrix_render::text

namespace ombrix_render {
// One bold line at scale 1, centred horizontally on the canvas.
void draw_centered_text_line(image::RgbaImage& canvas, std::string_view text, std::int32_t y, color::Rgba color,
                             std::uint32_t size_class);
}  // namespace ombrix_render
