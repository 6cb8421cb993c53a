#pragma once
// Glyphs already rasterised, per face. Map labels repeat a few characters at
// one size thousands of times an hour; a glyph's coverage depends only on the
// character, the scale and where its origin falls inside a pixel (in 1/64
// steps), so each such glyph is drawn by FreeType once and copied after.
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace ombrix_render::text {

// One glyph at one scale and sub-pixel origin: its advance and its pixel box
// relative to the whole pixel of the origin (y up), with the coverage of that box.
struct RasterGlyph {
  double advance = 0.0;
  bool has_outline = false;
  std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::vector<std::uint8_t> coverage;  // empty when the rasteriser refused the outline
};

struct GlyphKey {
  char32_t code = 0;
  std::uint64_t scale_bits = 0;  // the font-unit scale, bit for bit
  std::int64_t dx = 0, dy = 0;   // origin inside its pixel, 26.6
  bool operator==(const GlyphKey&) const = default;
};

class GlyphCache {
 public:
  std::shared_ptr<const RasterGlyph> find(const GlyphKey& key) const;
  void keep(const GlyphKey& key, std::shared_ptr<const RasterGlyph> glyph);

 private:
  struct KeyHash {
    std::size_t operator()(const GlyphKey& k) const;
  };
  // Some ten megabytes of coverage a face at most: the labels of an hour's maps
  // repeat far fewer glyphs, and text at positions and sizes without end
  // starts over rather than growing.
  static constexpr std::size_t kMaxGlyphs = 1 << 14;
  mutable std::shared_mutex mutex_;
  std::unordered_map<GlyphKey, std::shared_ptr<const RasterGlyph>, KeyHash> glyphs_;
};

}  // namespace ombrix_render::text
