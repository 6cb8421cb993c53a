// Text on the sounding canvas: the once-loaded TrueType face and the 7 x 10
// bitmap glyphs used when the face is unavailable.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "ombrix_render/text.hpp"
#include "sondrix/render/canvas.hpp"

namespace sondrix::render::canvas {

namespace {

using ombrix_render::text::Font;
using ombrix_render::text::PlacedGlyph;

// Glyphs exist for these; every other character is blank.
bool has_glyph(char32_t ch) {
  // Lowercase letters are left out on purpose of lookup: char_bitmap turns them into capitals
  // before it reads the table.
  if (ch >= '0' && ch <= '9') return true;
  if (ch >= 'A' && ch <= 'Z') return true;
  return std::u32string_view(U" !#%()*+,-./:<=>?[]^_~").find(ch) != std::u32string_view::npos;
}

// The 7 x 10 glyphs are the 5 x 7 map glyphs widened to 7 columns and
// lengthened to 9 rows (repeating the columns and rows that least change a
// letter's shape), descenders moved to row 9; six glyphs are drawn by hand.
std::array<std::uint16_t, 10> widened(const std::array<std::uint8_t, 8>& g) {
  // Lists the source column for each of the 7 output columns, so columns 1 and 3 are doubled.
  // kRows does the same for rows 1 and 5.
  constexpr int kCols[7] = {0, 1, 1, 2, 3, 3, 4};
  constexpr int kRows[9] = {0, 1, 1, 2, 3, 4, 5, 5, 6};
  std::array<std::uint16_t, 10> out{};
  for (int r = 0; r < 10; ++r) {
    const int src = r < 9 ? kRows[r] : 7;
    for (int c = 0; c < 7; ++c) {
      // The source keeps its leftmost column in bit 0, the output in bit 6, so the row is mirrored
      // as it is widened. A source row of 0x11 becomes 0x41 and 0x02 becomes 0x30.
      if (g[src] >> kCols[c] & 1) out[r] |= static_cast<std::uint16_t>(1u << (6 - c));
    }
  }
  return out;
}

std::array<std::array<std::uint16_t, 10>, 95> build_glyphs() {
  std::array<std::array<std::uint16_t, 10>, 95> table{};
  for (char32_t ch = 32; ch < 127; ++ch) {
    if (!has_glyph(ch)) continue;
    // The result is dereferenced directly, so a character added to has_glyph also needs a glyph in
    // bitmap_glyph.
    table[ch - 32] = widened(*ombrix_render::text::bitmap_glyph(ch));
  }
  // These assignments have to follow the loop, which would otherwise overwrite them. Each value is
  // one row from the top down, with bit 6 as the left column: in L, 0x40 is the stem and 0x7e the
  // foot.
  table['0' - 32] = {0x1c, 0x22, 0x41, 0x45, 0x49, 0x51, 0x41, 0x22, 0x1c, 0x00};
  table['A' - 32] = {0x1c, 0x22, 0x41, 0x41, 0x7f, 0x41, 0x41, 0x41, 0x41, 0x00};
  table['L' - 32] = {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7e, 0x00};
  table['%' - 32] = {0x61, 0x62, 0x04, 0x08, 0x10, 0x20, 0x26, 0x46, 0x00, 0x00};
  table[',' - 32] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c, 0x04, 0x08};
  table['~' - 32] = {0x00, 0x00, 0x30, 0x49, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00};
  return table;
}

// Largest scale drawn with the face (806 px): a glyph's coverage grid is
// its pixel box, so an unbounded scale would be an unbounded allocation.
constexpr std::int32_t kMaxFaceScale = 100;

// Pixel size of a text scale: 14, 22, 31, then 8 px per step.
float pixel_size(std::int32_t s) {
  // Callers have already raised s to at least 1. Scale 4 gives 38 px, scale 5 gives 46, and
  // everything above 100 is drawn at the size of 100.
  s = std::min(s, kMaxFaceScale);
  if (s == 1) return 14.0f;
  if (s == 2) return 22.0f;
  if (s == 3) return 31.0f;
  return static_cast<float>(8.0 * (double(s) - 1.0) + 14.0);
}

double ascent_of(const Font& face, double px) {
  const auto m = ombrix_render::text::font_metrics(face);
  // px is thus the full height from descender to ascender. With an ascender of 0.8 and a descender
  // of -0.2, 14 px of text has its baseline 11.2 px below its top.
  return m.ascender * px / (m.ascender - m.descender);
}

std::int32_t clamp_i32(double v) {
  // Written as a negation so that NaN also gives 0. Together with the upper limit this keeps the
  // cast defined.
  if (!(v > 0.0)) return 0;
  return v >= double(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                              : static_cast<std::int32_t>(v);
}

}  // namespace

std::shared_ptr<const Font> load_embedded_font() { return ombrix_render::text::builtin_font(false); }

const Font* text_font() {
  // Loaded on the first call only, and kept for the rest of the program, so the returned pointer
  // stays valid. A null result is what selects the bitmap glyphs in the functions below.
  static const std::shared_ptr<const Font> kFace = load_embedded_font();
  return kFace.get();
}

std::array<std::uint16_t, 10> char_bitmap(char32_t ch) {
  static const auto kGlyphs = build_glyphs();
  if (ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
  // Characters outside the table give an all-zero bitmap, which draws nothing. Without this the
  // subtraction below would index past the table.
  if (ch < 32 || ch > 126) return {};
  return kGlyphs[ch - 32];
}

void Canvas::draw_char(char32_t ch, std::int32_t x, std::int32_t y, Color color) {
  const auto rows = char_bitmap(ch);
  for (std::int64_t r = 0; r < 10; ++r) {
    for (std::int64_t c = 0; c < 7; ++c) {
      if ((rows[r] >> (6 - c) & 1) == 0) continue;
      const std::int64_t px = x + c, py = y + r;
      // Only the upper end needs testing, since r and c are never negative. put_pixel_blend does
      // the clipping to the canvas.
      if (px <= std::numeric_limits<std::int32_t>::max() && py <= std::numeric_limits<std::int32_t>::max()) {
        put_pixel_blend(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), color);
      }
    }
  }
}

// In both branches x is the left end and y the top of the text, not its baseline, so callers need
// not know which kind of glyph is in use.
void Canvas::draw_text_with(const Font* face, std::string_view text, std::int32_t x, std::int32_t y, Color color,
                            std::int32_t scale) {
  const std::int32_t s = std::max(scale, 1);
  if (face == nullptr) {
    std::int64_t pen = x;
    for (char32_t ch : ombrix_render::text::decode_utf8(text)) {
      if (pen >= std::int64_t{width_}) break;  // everything further is off the canvas
      if (pen >= std::numeric_limits<std::int32_t>::min()) draw_char(ch, static_cast<std::int32_t>(pen), y, color);
      // A cell is 7 glyph columns and 1 blank one, times the scale. Characters without a glyph
      // advance the pen as well, which text_width_with relies on.
      pen += std::int64_t{8} * s;
    }
    return;
  }
  if (text.empty()) return;
  const double px = pixel_size(s);
  const double baseline = double(y) + ascent_of(*face, px);
  const ombrix_render::text::Visible visible{width_, height_};
  const double alpha = static_cast<double>(color >> 24);
  ombrix_render::text::layout_line(*face, text, px, double(x), baseline, &visible,
                                   [&](const PlacedGlyph& g, double, double) {
                                     if (g.coverage.empty()) return;
                                     for (std::uint32_t r = 0; r < g.rows; ++r) {
                                       const std::int64_t py = g.top + r;
                                       // This and the column test skip pixels off the canvas
                                       // before the coordinates are narrowed to 32 bits.
                                       if (py < 0 || py >= height_) continue;
                                       for (std::uint32_t c = 0; c < g.width; ++c) {
                                         const std::int64_t pxl = g.left + c;
                                         if (pxl < 0 || pxl >= width_) continue;
                                         const double cov = g.coverage[std::size_t{r} * g.width + c] / 255.0;
                                         // Coverage scales the alpha of the text color, rounded to
                                         // the nearest step: coverage 128 with alpha 200 gives
                                         // 100. The glyph edges are then smoothed by the blending
                                         // in put_pixel_blend.
                                         const double a = std::min(std::round(std::fabs(cov) * alpha), 255.0);
                                         put_pixel_blend(static_cast<std::int32_t>(pxl), static_cast<std::int32_t>(py),
                                                         (color & 0x00ffffffu) | static_cast<Color>(a) << 24);
                                       }
                                     }
                                   });
}

std::int32_t Canvas::text_width_with(const Font* face, std::string_view text, std::int32_t scale) {
  const std::int32_t s = std::max(scale, 1);
  if (text.empty()) return 0;
  if (face == nullptr) {
    const double n = double(ombrix_render::text::decode_utf8(text).size());
    // The blank column after the last character is not counted: three characters at scale 1
    // measure 8 * 3 - 1 = 23.
    return clamp_i32((8.0 * n - 1.0) * s);
  }
  const double px = pixel_size(s);
  // Ends up as the right edge of the last glyph that has ink, as each such glyph overwrites it.
  // Trailing spaces therefore do not widen the text.
  std::optional<std::int64_t> right;
  double last_end = 0.0;
  // Laid out from x = 0, so that positions can be read as widths, and without a visible area, as
  // the measure must not depend on the canvas.
  ombrix_render::text::layout_line(*face, text, px, 0.0, ascent_of(*face, px), nullptr,
                                   [&](const PlacedGlyph& g, double caret, double advance) {
                                     if (g.has_outline && g.width > 0 && g.rows > 0) right = g.right_edge;
                                     last_end = caret + advance;
                                   });
  if (right) return clamp_i32(double(std::max<std::int64_t>(*right, 0)));
  // Reached when no glyph has ink, as with text made of spaces. The end of the last advance is
  // used then, rounded up.
  return clamp_i32(std::ceil(std::max(last_end, 0.0)));
}

void Canvas::draw_text_scaled(std::string_view text, std::int32_t x, std::int32_t y, Color color,
                              std::int32_t scale) {
  draw_text_with(text_font(), text, x, y, color, scale);
}

// Has to use the same face and scale as draw_text_scaled, or text aligned by this width would be
// misplaced.
std::int32_t Canvas::text_width_scaled(std::string_view text, std::int32_t scale) {
  return text_width_with(text_font(), text, scale);
}

}  // namespace sondrix::render::canvas
