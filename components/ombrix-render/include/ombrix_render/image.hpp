#pragma once
// The RGBA canvas every drawing stage writes into: rows top to bottom, four
// bytes per pixel (r, g, b, a). Its size is checked before anything is allocated.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrix_core/mapped_memory.hpp"
#include "ombrix_render/color.hpp"

namespace ombrix_render::image {

// Largest canvas the renderer allocates: 2^28 pixels (1 GiB of RGBA bytes).
inline constexpr std::uint64_t kMaxCanvasPixels = std::uint64_t{1} << 28;

// A canvas's bytes. A supersampled map's canvas is tens of megabytes: its pages are mapped apart
// and go back to the system when it is freed (the pixel pool keeps a few for the next canvas).
using PixelBytes = ombrix_core::memory::MappedVector<std::uint8_t>;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBytes pixels;

  // A canvas filled with `fill`; throws OmbrixRenderError::canvas_too_large when
  // width x height exceeds kMaxCanvasPixels (computed in 64 bits).
  static RgbaImage filled(std::uint32_t width, std::uint32_t height, color::Rgba fill);
  static RgbaImage transparent(std::uint32_t width, std::uint32_t height) {
    return filled(width, height, color::Rgba{0, 0, 0, 0});
  }

  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (std::size_t{y} * width + x) * 4;
  }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (std::size_t{y} * width + x) * 4;
  }
  color::Rgba get(std::uint32_t x, std::uint32_t y) const {
    const auto* p = at(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
  void put(std::uint32_t x, std::uint32_t y, color::Rgba c) {
    auto* p = at(x, y);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
  }
};

// Byte count of a width x height RGBA canvas, or throws canvas_too_large.
std::size_t checked_canvas_bytes(std::uint64_t width, std::uint64_t height);

}  // namespace ombrix_render::image
