// Tidying a finished canvas: empty rows cut at top and bottom (the title's top
// margin kept above, two rows below) and the content centred horizontally, both
// against the canvas colour. Both take the same pixels for content: the
// transparent one-pixel border a supersampled render leaves is not, or no
// supersampled map would ever lose the empty rows above its title.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/pixel_pool.hpp"
#include "ombrix_render/render/pipeline.hpp"

namespace ombrix_render::render {
namespace {

int distance(const std::uint8_t* p, Rgba bg) {
  return std::abs(int(p[0]) - bg.r) + std::abs(int(p[1]) - bg.g) + std::abs(int(p[2]) - bg.b) +
         std::abs(int(p[3]) - bg.a);
}

bool is_content(const std::uint8_t* p, Rgba bg) { return p[3] >= 7 && distance(p, bg) >= 7; }

RgbaImage copy_rows(const RgbaImage& src, std::uint32_t first, std::uint32_t count) {
  RgbaImage out;
  out.width = src.width;
  out.height = count;
  const std::size_t stride = std::size_t{src.width} * 4;
  out.pixels = image::reserved_pixels(stride * count);
  out.pixels.assign(src.pixels.begin() + std::ptrdiff_t(stride * first),
                    src.pixels.begin() + std::ptrdiff_t(stride * (std::size_t{first} + count)));
  return out;
}

}  // namespace

bool row_is_canvas_background(const RgbaImage& canvas, std::uint32_t y, Rgba bg) {
  for (std::uint32_t x = 0; x < canvas.width; ++x) {
    if (is_content(canvas.at(x, y), bg)) return false;
  }
  return true;
}

RgbaImage trim_vertical_canvas_whitespace(RgbaImage canvas, Rgba bg, std::uint32_t top_margin) {
  const std::uint32_t H = canvas.height;
  if (H <= 2) return canvas;
  std::uint32_t top = 0;
  while (top < H && row_is_canvas_background(canvas, top, bg)) ++top;
  if (top == H) return canvas;
  std::uint32_t last = H - 1;
  while (last > top && row_is_canvas_background(canvas, last, bg)) --last;
  const std::uint32_t margin = std::max<std::uint32_t>(top_margin, 2);
  const std::uint32_t first = top >= margin ? top - margin : 0;
  const std::uint32_t l = std::min(H - 1, last + 2);
  const std::uint32_t n = l < first ? 1 : l - first + 1;
  if (first == 0 && n == H) return canvas;
  RgbaImage out = copy_rows(canvas, first, std::min(n, H - first));
  image::recycle(std::move(canvas));
  return out;
}

RgbaImage center_horizontal_canvas_content(RgbaImage canvas, Rgba bg) {
  const std::uint32_t W = canvas.width, H = canvas.height;
  if (W < 3 || H == 0) return canvas;
  // Each row is searched only where it could widen the span found so far:
  // from the left up to the leftmost content column, from the right down to
  // the rightmost.
  std::int64_t min_col = W, max_col = -1;
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < min_col; ++x) {
      if (!is_content(canvas.at(std::uint32_t(x), y), bg)) continue;
      min_col = x;
      break;
    }
    for (std::int64_t x = std::int64_t{W} - 1; x > max_col; --x) {
      if (!is_content(canvas.at(std::uint32_t(x), y), bg)) continue;
      max_col = x;
      break;
    }
  }
  if (max_col < 0) return canvas;
  const std::int64_t diff = (std::int64_t{W} - 1 - max_col) - min_col;
  if (diff >= -1 && diff <= 1) return canvas;
  const std::int64_t shift = diff / 2;
  RgbaImage out = RgbaImage::filled(W, H, bg);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::uint8_t* p = canvas.at(x, y);
      if (!is_content(p, bg)) continue;
      const std::int64_t tx = std::int64_t{x} + shift;
      if (tx < 0 || tx >= W) continue;
      std::memcpy(out.at(static_cast<std::uint32_t>(tx), y), p, 4);
    }
  }
  image::recycle(std::move(canvas));
  return out;
}

}  // namespace ombrix_render::render
