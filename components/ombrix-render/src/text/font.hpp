#pragma once
// A FreeType face with the lock that serialises its glyph work, and the
// glyphs it has rasterised, which threads share without that lock.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "ombrix_render/text.hpp"
#include "text/glyph_cache.hpp"

namespace ombrix_render::text {

class Font {
 public:
  // Takes ownership of the bytes (a file's contents) or borrows static bytes.
  static std::shared_ptr<const Font> parse(std::vector<std::uint8_t> owned);
  static std::shared_ptr<const Font> parse_static(std::span<const unsigned char> bytes);
  ~Font();

  FontMetrics metrics() const { return metrics_; }
  double units_per_em() const { return units_per_em_; }

  // Lays out `text` at pixel size `px` from (x, baseline) and hands each glyph
  // to `sink` in order. Coverage is rasterised only for glyphs that reach into
  // `visible` (a canvas size); null skips rasterising altogether.
  template <typename Sink>
  void layout(std::u32string_view text, double px, double x, double baseline, const Visible* visible,
              Sink&& sink) const {
    const double f = px / (metrics_.ascender - metrics_.descender);
    double caret = x;
    for (char32_t c : text) {
      PlacedGlyph g;
      const double advance = place_glyph(c, f, caret, baseline, visible, g);
      sink(g, caret, advance);
      caret += advance;
    }
  }

 private:
  Font() = default;
  bool open(const unsigned char* data, std::size_t size);
  // Returns the advance in pixels and fills `g`.
  double place_glyph(char32_t c, double f, double x, double baseline, const Visible* visible, PlacedGlyph& g) const;
  // The glyph of `key` drawn by FreeType; the caller holds mutex_.
  RasterGlyph raster_glyph_locked(const GlyphKey& key) const;

  std::vector<std::uint8_t> owned_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  FontMetrics metrics_;
  double units_per_em_ = 1000.0;
  mutable std::mutex mutex_;
  mutable GlyphCache glyphs_;
};

}  // namespace ombrix_render::text
