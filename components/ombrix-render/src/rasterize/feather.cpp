// Softens the outer edge of a drawn raster.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/pixel_loops.hpp"
#include "image/row_bands.hpp"
#include "ombrix_render/rasterize.hpp"

namespace ombrix_render::rasterize {
namespace {

constexpr std::uint8_t kEdgeAlpha = 216;

void soften(std::uint8_t& alpha) { alpha = std::min(alpha, kEdgeAlpha); }

// The alpha bytes of n pixels. Read as whole pixels, the alpha the top byte
// of each, the loop vectorises; a pixel's bytes are in memory order r, g, b, a.
OMBRIX_PIXEL_LOOP void copy_alpha(const std::uint8_t* pixels, std::uint8_t* alpha, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t p;
      std::memcpy(&p, pixels + i * 4, sizeof p);
      alpha[i] = static_cast<std::uint8_t>(p >> 24);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) alpha[i] = pixels[i * 4 + 3];
  }
}

// One inner row: down[x] is the smallest alpha of the column of three at x;
// edge[x] is 1 where pixel x is drawn and a neighbour is transparent (the first
// and last pixel are judged apart).
OMBRIX_PIXEL_LOOP void inner_row_edges(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                                       std::uint8_t* down, std::uint8_t* edge, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) down[x] = std::min(std::min(above[x], row[x]), below[x]);
  edge[0] = 0;
  edge[width - 1] = 0;
  for (std::uint32_t x = 1; x + 1 < width; ++x) {
    const std::uint8_t least = std::min(std::min(down[x - 1], down[x]), down[x + 1]);
    edge[x] = static_cast<std::uint8_t>((least == 0) & (row[x] != 0));
  }
}

}  // namespace

// A drawn pixel is on the edge when the canvas border or a transparent pixel
// is among its eight neighbours, judged on a snapshot of the alpha channel.
// A transparent neighbour is a zero smallest alpha over the 3 x 3 block, so a
// row's edges are found from the smallest alpha down each column of three rows
// and then across three columns: byte loops that vectorise, instead of nine
// reads and branches per pixel. Bands of rows take the snapshot, then soften
// their own rows from it.
void feather_projected_raster_edges(image::RgbaImage& canvas) {
  const std::uint32_t width = canvas.width;
  const std::uint32_t height = canvas.height;
  if (width < 2 || height < 2 || canvas.pixels.size() / 4 < std::size_t{width} * height) return;
  std::vector<std::uint8_t> alpha(std::size_t{width} * height);
  image::for_each_row_band(height, width, [&](std::uint32_t first, std::uint32_t end) {
    const std::size_t begin = std::size_t{first} * width;
    copy_alpha(canvas.pixels.data() + begin * 4, alpha.data() + begin, (std::size_t{end} - first) * width);
  });
  const auto at = [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t& { return canvas.at(x, y)[3]; };
  image::for_each_row_band(height, width, [&](std::uint32_t first, std::uint32_t end) {
    std::vector<std::uint8_t> down(width);
    // Padded to whole words: edges are rare, so the row is skimmed eight flags at a time.
    std::vector<std::uint8_t> edge((std::size_t{width} + 7) / 8 * 8, 0);
    for (std::uint32_t y = first; y < end; ++y) {
      const std::uint8_t* row = &alpha[std::size_t{y} * width];
      if (y == 0 || y == height - 1) {
        for (std::uint32_t x = 0; x < width; ++x) {
          if (row[x] != 0) soften(at(x, y));
        }
        continue;
      }
      inner_row_edges(row - width, row, row + width, down.data(), edge.data(), width);
      if (row[0] != 0) soften(at(0, y));
      if (row[width - 1] != 0) soften(at(width - 1, y));
      for (std::size_t word = 0; word < edge.size(); word += 8) {
        std::uint64_t any;
        std::memcpy(&any, &edge[word], sizeof any);
        if (any == 0) continue;
        for (std::size_t x = word; x < word + 8; ++x) {
          if (edge[x] != 0) soften(at(static_cast<std::uint32_t>(x), y));
        }
      }
    }
  });
}

}  // namespace ombrix_render::rasterize
