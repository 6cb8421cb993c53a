// Measuring and drawing one line of text, TrueType or bitmap.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "ombrix_render/numeric.hpp"
#include "ombrix_render/text.hpp"
#include "text/bitmap_font.hpp"
#include "text/font.hpp"

namespace ombrix_render::text {
namespace {

// Measures and draws single lines of text, and turns numbers into label texts. Callers name a size
// class, a weight and a scale; these become a pixel size for a TrueType face, or a block size for
// 8x8 bitmap glyphs when no face is available. Measuring and drawing take the same font choice and
// the same layout, so a measured width fits what is drawn. The label functions work apart from
// that: they print few decimals and add more when rounding would merge levels or misstate a
// value's magnitude.
const Font* chosen_font(bool bold) {
  const auto& f = fonts();
  if (bold && f.bold) return f.bold.get();
  return f.regular.get();
}

double clamped_scale(float scale) { return std::clamp(double(scale), 0.65, 2.0); }

// Block size of the bitmap glyphs: max(round(scale x max(class, 1)), 1).
std::uint32_t bitmap_block(std::uint32_t size_class, float scale) {
  // Class 2 at scale 1.2 gives 2.4 and so blocks of 2 pixels.
  const double k = std::round(clamped_scale(scale) * double(std::max<std::uint32_t>(size_class, 1)));
  return std::max<std::uint32_t>(saturating_cast<std::uint32_t>(k), 1);
}

double usable_pixel_size(std::uint32_t size_class, bool bold, float scale) {
  const double px = pixel_size(size_class, bold, scale);
  // Written as a test for greater than zero so that NaN fails it too and gets 12.
  return px > 0.0 ? px : 12.0;
}

void draw_bitmap_text(image::RgbaImage& canvas, std::string_view text, std::int64_t x, std::int64_t y, Rgba color,
                      std::uint32_t k) {
  const std::u32string chars = decode_utf8(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto* glyph = bitmap_glyph(chars[i]);
    // The cell position comes from the index, so a character without a glyph leaves a blank cell
    // and does not pull the rest left.
    if (glyph == nullptr) continue;
    const std::int64_t cell_x = x + std::int64_t{8} * k * static_cast<std::int64_t>(i);
    for (std::int64_t r = 0; r < 8; ++r) {
      for (std::int64_t j = 0; j < 8; ++j) {
        // The lowest bit of a row is its leftmost column.
        if (((*glyph)[r] >> j & 1) == 0) continue;
        const std::int64_t bx = cell_x + k * j, by = y + k * r;
        // Both loops are clamped to the canvas before the casts to unsigned, where a negative
        // coordinate would wrap to a huge one.
        for (std::int64_t py = std::max<std::int64_t>(by, 0); py < std::min<std::int64_t>(by + k, canvas.height); ++py) {
          for (std::int64_t px = std::max<std::int64_t>(bx, 0); px < std::min<std::int64_t>(bx + k, canvas.width); ++px) {
            canvas.put(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py), color);
          }
        }
      }
    }
  }
}

void blend_glyph(image::RgbaImage& canvas, const PlacedGlyph& g, Rgba color) {
  // Coverage is empty for a glyph wholly off the canvas and for one the rasteriser refused.
  if (g.coverage.empty()) return;
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    const std::int64_t cy = g.top + r;
    if (cy < 0 || cy >= canvas.height) continue;
    for (std::uint32_t c = 0; c < g.width; ++c) {
      const std::int64_t cx = g.left + c;
      if (cx < 0 || cx >= canvas.width) continue;
      const double cov = g.coverage[std::size_t{r} * g.width + c] / 255.0;
      // Coverage scales the colour's own alpha: coverage 128 with alpha 200 gives 100.
      const auto alpha = std::min<std::uint32_t>(round_saturating<std::uint32_t>(std::abs(cov) * color.a), 255);
      if (alpha == 0) continue;
      color::blend_pixel(canvas.at(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy)), color, alpha);
    }
  }
}

// Enough for any level a map labels in its display units; a value that needs
// more is printed at this many decimals.
constexpr int kMaxLabelDecimals = 8;

std::string trim_decimal_zeros(std::string s) {
  // Without this check a whole number would lose real digits, 10 becoming 1.
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// The fewest decimals that print the value exactly. The tolerance absorbs the
// last-bit error of levels made by repeated addition, so 0.1 + 0.2 prints 0.3.
std::string exact_label(double v) {
  if (!std::isfinite(v) || v == std::floor(v)) return format_tick(v);
  for (int d = 1; d < kMaxLabelDecimals; ++d) {
    std::string s = fmt::format("{:.{}f}", v, d);
    // The tolerance is relative to the value. Trimming matters when a value sits just off a whole
    // number: 2.9999999999999996 is accepted as 3.0 and printed as 3.
    if (std::abs(std::strtod(s.c_str(), nullptr) - v) <= 1e-9 * std::abs(v)) return trim_decimal_zeros(std::move(s));
  }
  return trim_decimal_zeros(fmt::format("{:.{}f}", v, kMaxLabelDecimals));
}

// The text of a value no decimal form serves: NaN and the infinities as words,
// and magnitudes of 2^63 and more (every one of them a whole number) in the
// shortest exponent form that reads back as the value (1e+300), where a
// 64-bit integer could not hold them and fixed digits would run to hundreds.
std::optional<std::string> beyond_decimals(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // The bounds differ because -2^63 still fits a signed 64-bit integer and 2^63 does not.
  // format_tick relies on this before it casts.
  if (v >= kTwoTo63 || v < -kTwoTo63) return fmt::format("{}", v);
  return std::nullopt;
}

// The power of ten of the leading digit: 250 gives 2 and 0.04 gives -2. Zero has none, so
// names_magnitude deals with it first.
int decimal_magnitude(double v) { return static_cast<int>(std::floor(std::log10(std::abs(v)))); }

// Whether a rounded text still names the value `e`: a non-zero value may not
// print as zero or as a number of another order of magnitude.
bool names_magnitude(const std::string& rounded, double e) {
  const double r = std::strtod(rounded.c_str(), nullptr);
  if (!std::isfinite(r) || !std::isfinite(e)) return true;
  if (e == 0) return r == 0;
  // 0.04 printed as 0 fails, and so does 0.96 printed as 1, whose magnitude is 0 and not -1. 0.26
  // printed as 0.3 passes.
  return r != 0 && decimal_magnitude(r) == decimal_magnitude(e);
}

// Whether the one-decimal text still names the level its exact text names.
bool same_magnitude(const std::string& rounded, const std::string& exact) {
  return rounded == exact || names_magnitude(rounded, std::strtod(exact.c_str(), nullptr));
}

std::size_t decimals_of(const std::string& label) {
  const auto dot = label.find('.');
  return dot == std::string::npos ? 0 : label.size() - dot - 1;
}

}  // namespace

double base_pixel_size(std::uint32_t size_class, bool bold) {
  // Class 0 counts as class 1. Regular text starts at 12 pixels and bold at 15, with 4 more per
  // class, so bold class 3 is 23.
  return 4.0 * (double(std::max<std::uint32_t>(size_class, 1)) - 1.0) + (bold ? 15.0 : 12.0);
}

double pixel_size(std::uint32_t size_class, bool bold, float scale) {
  return base_pixel_size(size_class, bold) * clamped_scale(scale);
}

std::uint32_t line_height(const Font& font, double px) {
  const auto m = font.metrics();
  const double f = px / (m.ascender - m.descender);
  // With ascender 800, descender -200, gap 90 and px 20, f is 0.02 and 16 + 4 + 1.8 rounds up to
  // 22.
  const double h = std::ceil(f * m.ascender - f * m.descender + f * m.line_gap);
  return std::max(saturating_cast<std::uint32_t>(h), saturating_cast<std::uint32_t>(std::ceil(px)));
}

std::uint32_t measure_text_with(const Font* font, std::string_view text, std::uint32_t size_class, bool bold,
                                float scale) {
  if (font == nullptr) {
    // Computed in 64 bits and capped, so a very long text reports the largest width instead of
    // wrapping to a small one.
    const std::uint64_t w = std::uint64_t{8} * bitmap_block(size_class, scale) * text.size();
    return w > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(w);
  }
  if (text.empty()) return 0;
  const double px = usable_pixel_size(size_class, bold, scale);
  const auto m = font->metrics();
  const double ascent = m.ascender * px / (m.ascender - m.descender);
  std::optional<std::int64_t> right;
  double last_end = 0.0;
  // Starting at x = 0 with the ascent as baseline gives the same sub-pixel fractions as drawing at
  // whole coordinates, so both can share cached glyphs. The null canvas leaves coverage out.
  font->layout(decode_utf8(text), px, 0.0, ascent, nullptr, [&](const PlacedGlyph& g, double caret, double advance) {
    // The last glyph with an outline sets the width, so trailing spaces add nothing. A text of
    // spaces alone falls back to where the caret ends.
    if (g.has_outline) right = g.right_edge;
    last_end = caret + advance;
  });
  if (right) return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*right, 0, 0xffffffff));
  return saturating_cast<std::uint32_t>(std::ceil(std::max(last_end, 0.0)));
}

void draw_text_with(const Font* font, image::RgbaImage& canvas, std::string_view text, std::int32_t x, std::int32_t y,
                    Rgba color, std::uint32_t size_class, bool bold, float scale) {
  if (font == nullptr) {
    draw_bitmap_text(canvas, text, x, y, color, bitmap_block(size_class, scale));
    return;
  }
  if (text.empty()) return;
  const double px = usable_pixel_size(size_class, bold, scale);
  const auto m = font->metrics();
  // y is the top of the line, not its baseline: with ascender 800, descender -200 and px 20, y =
  // 100 puts the baseline at 116.
  const double baseline = double(y) + m.ascender * px / (m.ascender - m.descender);
  const Visible visible{canvas.width, canvas.height};
  font->layout(decode_utf8(text), px, double(x), baseline, &visible,
               [&](const PlacedGlyph& g, double, double) { blend_glyph(canvas, g, color); });
}

void layout_line(const Font& font, std::string_view text, double px, double x, double baseline,
                 const Visible* visible,
                 const std::function<void(const PlacedGlyph&, double caret, double advance)>& sink) {
  font.layout(decode_utf8(text), px, x, baseline, visible, sink);
}

std::uint32_t measure_text(std::string_view text, std::uint32_t size_class, bool bold, float scale) {
  return measure_text_with(chosen_font(bold), text, size_class, bold, scale);
}

void draw_text_inner(image::RgbaImage& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba color,
                     std::uint32_t size_class, bool bold, float scale) {
  draw_text_with(chosen_font(bold), canvas, text, x, y, color, size_class, bold, scale);
}

std::string format_tick(double value) {
  if (const auto text = beyond_decimals(value)) return *text;
  // Going through an integer prints 5 without a decimal point and turns negative zero into a plain
  // 0.
  if (value == std::floor(value)) return fmt::format("{}", saturating_cast<std::int64_t>(value));
  std::string s = fmt::format("{:.1f}", value);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}


// The choice is made for the whole set, so one scale never mixes the two styles. Levels 1.02 and
// 1.04 both round to 1, so every level gets its exact text. A level that appears twice does no
// harm, since its exact texts agree.
std::vector<std::string> level_labels(const std::vector<double>& values) {
  std::vector<std::string> rounded, exact;
  for (double v : values) {
    rounded.push_back(format_tick(v));
    exact.push_back(exact_label(v));
  }
  // Levels may come in any order, so merged texts are found by text, not as neighbours.
  std::unordered_map<std::string_view, std::string_view> named;
  // The map holds views into the strings of both vectors, so it may be filled only after the
  // vectors have stopped growing.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!same_magnitude(rounded[i], exact[i])) return exact;
    const auto [it, fresh] = named.emplace(rounded[i], exact[i]);
    if (!fresh && it->second != exact[i]) return exact;
  }
  return rounded;
}

std::string value_label(double value, const std::vector<std::string>& level_texts) {
  if (const auto text = beyond_decimals(value)) return *text;
  std::size_t decimals = 1;
  for (const auto& t : level_texts) decimals = std::max(decimals, decimals_of(t));
  // Starts at the precision of the levels and adds decimals until the magnitude is right: 0.0034
  // beside levels 0.5 and 1 gives 0, 0, then 0.003. 9.96 skips 10 and prints in full.
  for (; decimals <= std::size_t{kMaxLabelDecimals}; ++decimals) {
    std::string s = trim_decimal_zeros(fmt::format("{:.{}f}", value, decimals));
    // Only a true zero keeps this text; a small negative value fails the next check and gets more
    // decimals.
    if (s == "-0") s = "0";
    if (names_magnitude(s, value)) return s;
  }
  // For values too small for eight decimals, such as 3e-12.
  return fmt::format("{:.2g}", value);
}

}  // namespace ombrix_render::text

namespace ombrix_render {

void draw_centered_text_line(image::RgbaImage& canvas, std::string_view text, std::int32_t y, color::Rgba color,
                             std::uint32_t size_class) {
  const std::uint32_t w = text::measure_text(text, size_class, true, 1.0f);
  // The subtraction is signed, so text wider than the canvas starts left of it and is cut equally
  // at both ends: widths 100 and 130 give x = -15.
  const auto x = static_cast<std::int32_t>((std::int64_t{canvas.width} - std::int64_t{w}) / 2);
  text::draw_text_inner(canvas, text, x, y, color, size_class, true, 1.0f);
}

}  // namespace ombrix_render
