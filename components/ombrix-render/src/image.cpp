#include "ombrix_render/image.hpp"

#include "ombrix_render/error.hpp"

namespace ombrix_render::image {

std::size_t checked_canvas_bytes(std::uint64_t width, std::uint64_t height) {
  // Both factors fit in 32 bits, so the product cannot overflow 64 bits.
  const std::uint64_t pixels = width * height;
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
  img.pixels.resize(bytes);
  for (std::size_t i = 0; i < bytes; i += 4) {
    img.pixels[i] = fill.r;
    img.pixels[i + 1] = fill.g;
    img.pixels[i + 2] = fill.b;
    img.pixels[i + 3] = fill.a;
  }
  return img;
}

}  // namespace ombrix_render::image
