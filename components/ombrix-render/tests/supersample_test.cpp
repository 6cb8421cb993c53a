// The sharpening after a supersampled render reads each pixel's four
// neighbours. On a canvas large enough to be sharpened in bands of rows on the
// pool, every row must be what sharpening that row with its neighbours alone
// gives, so rows on either side of a band's edge see the other band's pixels
// as they were before sharpening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ombrix_render/render/pipeline.hpp"

namespace ombrix_render::render {
namespace {

image::RgbaImage rows_of(const image::RgbaImage& img, std::uint32_t first, std::uint32_t count) {
  image::RgbaImage out = image::RgbaImage::transparent(img.width, count);
  std::copy_n(img.at(0, first), std::size_t{img.width} * count * 4, out.pixels.begin());
  return out;
}

std::vector<std::uint8_t> row_bytes(const image::RgbaImage& img, std::uint32_t y) {
  return {img.at(0, y), img.at(0, y) + std::size_t{img.width} * 4};
}

TEST(SharpenImage, EachRowIsItsOwnNeighbourhoodSharpenedOnABandedCanvas) {
  // Odd sizes: the height is no multiple of the band's, the bands' edges fall
  // on odd rows. Noise with transparent patches and saturated pixels.
  const std::uint32_t w = 301, h = 467;
  auto canvas = image::RgbaImage::transparent(w, h);
  std::uint32_t seed = 77;
  for (auto& b : canvas.pixels) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if ((x / 5 + y / 3) % 7 == 0) canvas.put(x, y, {0, 0, 0, 0});
      if ((x + 2 * y) % 19 == 0) canvas.put(x, y, {255, 255, 255, 255});
    }
  }
  const auto sharp = sharpen_image(canvas);
  ASSERT_EQ(sharp.width, w);
  ASSERT_EQ(sharp.height, h);
  const std::vector<std::uint8_t> clear(std::size_t{w} * 4, 0);
  EXPECT_EQ(row_bytes(sharp, 0), clear);
  EXPECT_EQ(row_bytes(sharp, h - 1), clear);
  for (std::uint32_t y = 1; y + 1 < h; ++y) {
    const auto alone = sharpen_image(rows_of(canvas, y - 1, 3));
    ASSERT_EQ(row_bytes(sharp, y), row_bytes(alone, 1)) << "row " << y;
  }
}

}  // namespace
}  // namespace ombrix_render::render
