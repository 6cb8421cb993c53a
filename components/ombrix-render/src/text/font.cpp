// FreeType parsing and rasterising of one face. Glyphs are loaded unscaled and
// scaled exactly so that ascent - descent equals the requested pixel size.
#include "text/font.hpp"

#include FT_OUTLINE_H
#include FT_BBOX_H

#include <bit>
#include <cmath>

#include "ombrix_render/numeric.hpp"

namespace ombrix_render::text {

// Turns font bytes into glyph coverage and pixel positions. A face opens once, over bytes it owns
// or over borrowed ones, and a failed open yields null, not a half-built font. From then on
// place_glyph splits each position into a whole pixel and a 1/64 fraction, looks the glyph up in
// the cache by that fraction and, on a miss, has FreeType draw it under the face's lock.
// decode_utf8 supplies the code points that a layout walks through.
std::shared_ptr<const Font> Font::parse(std::vector<std::uint8_t> owned) {
  std::shared_ptr<Font> font(new Font());
  font->owned_ = std::move(owned);
  if (!font->open(font->owned_.data(), font->owned_.size())) return nullptr;
  return font;
}

std::shared_ptr<const Font> Font::parse_static(std::span<const unsigned char> bytes) {
  std::shared_ptr<Font> font(new Font());
  if (!font->open(bytes.data(), bytes.size())) return nullptr;
  return font;
}

bool Font::open(const unsigned char* data, std::size_t size) {
  if (FT_Init_FreeType(&library_) != 0) return false;
  // FreeType keeps reading these bytes while the face lives and makes no copy, so parse moves the
  // vector into the font before opening it.
  if (FT_New_Memory_Face(library_, data, static_cast<FT_Long>(size), 0, &face_) != 0) return false;
  if (!FT_IS_SCALABLE(face_) || face_->ascender - face_->descender <= 0) return false;
  metrics_.ascender = face_->ascender;
  metrics_.descender = face_->descender;
  // The gap is what the line height adds to ascent plus descent: 900, -200 and a height of 1150
  // give 50. A smaller height gives 0.
  metrics_.line_gap = std::max<double>(0.0, double(face_->height) - (face_->ascender - face_->descender));
  units_per_em_ = face_->units_per_EM;
  metrics_.units_per_em = units_per_em_;
  return true;
}

Font::~Font() {
  // The face belongs to the library, so it goes first; owned_ is destroyed after this body and
  // outlives both.
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

// Scales font units to 26.6 pixels and applies only the fractional part of
// the origin (x, -baseline in y-up space), so the outline stays small whatever
// the position; the whole pixels are added by place_glyph in 64 bits.
RasterGlyph Font::raster_glyph_locked(const GlyphKey& key) const {
  RasterGlyph r;
  const FT_UInt index = FT_Get_Char_Index(face_, key.code);
  if (FT_Load_Glyph(face_, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return r;
  const FT_GlyphSlot slot = face_->glyph;
  const double f = std::bit_cast<double>(key.scale_bits);
  r.advance = double(slot->advance.x) * f;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return r;

  FT_Outline& outline = slot->outline;
  // FreeType matrices are 16.16 and the outline must end up in 1/64 pixels, hence both factors: f
  // = 0.01 becomes 41943.
  const FT_Fixed scale = static_cast<FT_Fixed>(std::llround(f * 64.0 * 65536.0));
  FT_Matrix m{scale, 0, 0, scale};
  FT_Outline_Transform(&outline, &m);
  FT_Outline_Translate(&outline, static_cast<FT_Pos>(key.dx), static_cast<FT_Pos>(key.dy));
  FT_BBox box;
  if (FT_Outline_Get_BBox(&outline, &box) != 0) return r;
  r.has_outline = true;
  r.x0 = static_cast<std::int64_t>(std::floor(box.xMin / 64.0));
  r.x1 = static_cast<std::int64_t>(std::ceil(box.xMax / 64.0));
  r.y0 = static_cast<std::int64_t>(std::floor(box.yMin / 64.0));
  r.y1 = static_cast<std::int64_t>(std::ceil(box.yMax / 64.0));
  const auto width = static_cast<std::uint32_t>(std::max<std::int64_t>(r.x1 - r.x0, 0));
  const auto rows = static_cast<std::uint32_t>(std::max<std::int64_t>(r.y1 - r.y0, 0));
  if (width == 0 || rows == 0) return r;

  r.coverage.assign(std::size_t{width} * rows, 0);
  // A shift by whole pixels moves the box corner to the bitmap's origin and leaves the sub-pixel
  // fraction as it was.
  FT_Outline_Translate(&outline, static_cast<FT_Pos>(-r.x0 * 64), static_cast<FT_Pos>(-r.y0 * 64));
  FT_Bitmap bitmap{};
  bitmap.rows = rows;
  bitmap.width = width;
  bitmap.pitch = static_cast<int>(width);
  bitmap.buffer = r.coverage.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(library_, &outline, &bitmap) != 0) r.coverage.clear();
  return r;
}

double Font::place_glyph(char32_t c, double f, double x, double baseline, const Visible* visible,
                         PlacedGlyph& g) const {
  const double fx = std::floor(x), fy = std::floor(-baseline);
  // For x = 10.26 the whole pixel is 10 and dx is 17. A fraction close to 1 rounds to 64, which is
  // a key of its own.
  const GlyphKey key{c, std::bit_cast<std::uint64_t>(f), std::lround((x - fx) * 64.0),
                     std::lround((-baseline - fy) * 64.0)};
  auto r = glyphs_.find(key);
  if (!r) {
    {
      // Loading a glyph overwrites the face's single slot, so one thread draws at a time. Two
      // threads missing the same key both draw it, with equal results.
      const std::lock_guard lock(mutex_);
      r = std::make_shared<const RasterGlyph>(raster_glyph_locked(key));
    }
    glyphs_.keep(key, r);
  }
  if (!r->has_outline) return r->advance;
  const std::int64_t ox = saturating_cast<std::int64_t>(fx), oy = saturating_cast<std::int64_t>(fy);
  g.has_outline = true;
  g.right_edge = std::max<std::int64_t>(ox + r->x1, 0);
  g.left = ox + r->x0;
  // Back to y down: baseline 20 gives fy = -20, so a box top of 9 lands on row 11.
  g.top = -(oy + r->y1);
  g.width = static_cast<std::uint32_t>(std::max<std::int64_t>(r->x1 - r->x0, 0));
  g.rows = static_cast<std::uint32_t>(std::max<std::int64_t>(r->y1 - r->y0, 0));
  if (visible == nullptr || g.width == 0 || g.rows == 0) return r->advance;
  const bool reaches = g.left < visible->width && g.left + g.width > 0 && g.top < visible->height && g.top + g.rows > 0;
  if (reaches) g.coverage = r->coverage;
  return r->advance;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + extra >= s.size())) {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    char32_t c = extra == 0 ? b : b & (0x3f >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xc0) != 0x80) ok = false;
      c = (c << 6) | (cb & 0x3f);
    }
    out.push_back(ok ? c : 0xfffd);
    // A broken sequence costs one byte only, so the byte after a bad lead is decoded again: C3 41
    // gives U+FFFD and then A.
    i += ok ? extra + 1 : 1;
  }
  return out;
}

}  // namespace ombrix_render::text
