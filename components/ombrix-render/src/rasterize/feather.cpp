// Softens the outer edge of a drawn raster.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ombrix_render/rasterize.hpp"

namespace ombrix_render::rasterize {
namespace {

constexpr std::uint8_t kEdgeAlpha = 216;

// Whether a pixel has the canvas border or a transparent pixel among its eight
// neighbours, judged on the alpha snapshot.
bool on_raster_edge(const std::vector<std::uint8_t>& alpha, std::uint32_t width, std::uint32_t height,
                    std::uint32_t x, std::uint32_t y) {
  if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) return true;
  for (std::uint32_t ny = y - 1; ny <= y + 1; ++ny) {
    for (std::uint32_t nx = x - 1; nx <= x + 1; ++nx) {
      if (alpha[std::size_t{ny} * width + nx] == 0) return true;
    }
  }
  return false;
}

}  // namespace

void feather_projected_raster_edges(image::RgbaImage& canvas) {
  const std::uint32_t width = canvas.width;
  const std::uint32_t height = canvas.height;
  if (width < 2 || height < 2 || canvas.pixels.size() / 4 < std::size_t{width} * height) return;
  std::vector<std::uint8_t> alpha(std::size_t{width} * height);
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = canvas.pixels[i * 4 + 3];
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t a = alpha[std::size_t{y} * width + x];
      if (a == 0 || !on_raster_edge(alpha, width, height, x, y)) continue;
      canvas.at(x, y)[3] = std::min(a, kEdgeAlpha);
    }
  }
}

}  // namespace ombrix_render::rasterize
