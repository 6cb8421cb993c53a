// The glyph cache of a face: read by every render thread, written on a miss.
#include "text/glyph_cache.hpp"

#include <mutex>

namespace ombrix_render::text {

std::size_t GlyphCache::KeyHash::operator()(const GlyphKey& k) const {
  std::uint64_t h = k.scale_bits * 0x9e3779b97f4a7c15ull;
  h ^= (std::uint64_t{k.code} << 14) ^ (static_cast<std::uint64_t>(k.dx) << 7) ^ static_cast<std::uint64_t>(k.dy);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::shared_ptr<const RasterGlyph> GlyphCache::find(const GlyphKey& key) const {
  const std::shared_lock lock(mutex_);
  const auto it = glyphs_.find(key);
  return it == glyphs_.end() ? nullptr : it->second;
}

void GlyphCache::keep(const GlyphKey& key, std::shared_ptr<const RasterGlyph> glyph) {
  const std::unique_lock lock(mutex_);
  if (glyphs_.size() >= kMaxGlyphs) glyphs_.clear();
  glyphs_.emplace(key, std::move(glyph));
}

}  // namespace ombrix_render::text
