/*
 * Checks canvas sizes and makes canvases of one colour. The size check comes before any memory is
 * requested, the buffer then comes from the pixel pool, and the colour is written in row bands
 * that may run side by side.
 */
#include "ombrix_render/image.hpp"

#include "image/pixel_pool.hpp"
#include "image/row_bands.hpp"
#include "ombrix_render/error.hpp"

namespace ombrix_render::image {

std::size_t checked_canvas_bytes(std::uint64_t width, std::uint64_t height) {
  // Both factors fit in 32 bits, so the product cannot overflow 64 bits.
  const std::uint64_t pixels = width * height;
  // A product that wrapped is never relied on, because wrapping needs a factor above 32 bits and
  // that is refused here as well.
  if (width > 0xffffffffu || height > 0xffffffffu || pixels > kMaxCanvasPixels) {
    throw OmbrixRenderError::canvas_too_large(width, height);
  }
  return static_cast<std::size_t>(pixels) * 4;
}

RgbaImage RgbaImage::filled(std::uint32_t width, std::uint32_t height, color::Rgba fill) {
  RgbaImage img;
  const std::size_t bytes = checked_canvas_bytes(width, height);
  img.width = width;
  img.height = height;
  img.pixels = reserved_pixels(bytes);
  img.pixels.resize(bytes);  // zeroed: a transparent canvas is ready
  if (fill == color::Rgba{0, 0, 0, 0}) return img;
  for_each_row_band(height, width, [&](std::uint32_t first, std::uint32_t end) {
    std::uint8_t* p = img.pixels.data();
    // Offsets are widened before multiplying. At width 1000, a band starting at row 65 begins at
    // byte 260000, where the band before it ends.
    for (std::size_t i = std::size_t{first} * width * 4, stop = std::size_t{end} * width * 4; i < stop; i += 4) {
      p[i] = fill.r;
      p[i + 1] = fill.g;
      p[i + 2] = fill.b;
      p[i + 3] = fill.a;
    }
  });
  return img;
}

}  // namespace ombrix_render::image
