#pragma once
// Which grid triangles cover each pixel centre of a map frame, in the order
// the triangles are drawn. The maps of one grid on one frame cover the same
// pixels with the same triangles, so it is kept beside the projected pixel table
// (shared by the threads drawing that grid on that frame) and each further map
// is filled pixel by pixel instead of walking every triangle of the grid again.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ombrix_render/colormap.hpp"
#include "ombrix_render/image.hpp"
#include "ombrix_render/render/pipeline.hpp"

namespace ombrix_render::render {

struct PixelCoverage {
  // A triangle is numbered 2 x the row-major index of its cell's top-left
  // corner, plus 0 for (top-left, top-right, bottom-right) and 1 for
  // (top-left, bottom-right, bottom-left), as the grid triangles are walked.
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr std::uint32_t kShared = 0x80000000u;

  std::uint32_t width = 0, height = 0;
  // Per pixel (row-major): kNone when no triangle covers it, the number of the
  // one triangle that does, or kShared | o when several do: then shared[o] is
  // how many, and their numbers follow it in drawing order. Nearly every
  // covered pixel has one triangle, so a pixel is one word (a canvas's worth,
  // mapped apart as a canvas is).
  ombrix_core::memory::MappedVector<std::uint32_t> pixel;
  std::vector<std::uint32_t> shared;
  // Per cell (by its top-left corner), for triangle 0 in the low two bits and
  // triangle 1 in the next two: kPlaced when its corners are finite and it is
  // not degenerate, kPlain when it is also no sliver (see the fill). They
  // depend on the pixel table only, not on the values filled.
  static constexpr std::uint8_t kPlaced = 1, kPlain = 2;
  std::vector<std::uint8_t> shape;

  // The triangles covering pixel p, in drawing order.
  std::span<const std::uint32_t> triangles_of(std::size_t p) const {
    const std::uint32_t v = pixel[p];
    if (v == kNone) return {};
    if (v < kShared) return {&pixel[p], 1};
    const std::size_t o = v & ~kShared;
    return {&shared[o + 1], shared[o]};
  }
};

// None when the triangles or the pixels covered by several cannot be numbered
// in 31 bits. The walk runs band by band of rows on the pool.
std::optional<PixelCoverage> pixel_coverage(const ProjectedPixelTable& px, const SeamCells& seam, std::size_t ny,
                                            std::size_t nx, std::uint32_t width, std::uint32_t height);

// The same bytes as rasterising every grid triangle through the colour map in
// order (`px` being the table the coverage was made from): each pixel takes
// the colour of the last triangle covering it whose corner values are finite
// and whose colour is not transparent.
void rasterize_covered_values(image::RgbaImage& raster, const PixelCoverage& coverage, const ProjectedPixelTable& px,
                              std::span<const double> values, std::size_t nx, const colormap::LeveledColormap& cmap);

// The coverage for `table` on a frame of this size when the thread's pixel
// table cache holds that table and the table has already filled one map, on
// this thread or another sharing it; made then and kept with the table. Null
// otherwise (a single map of a grid fills its triangles directly, as cheaply as
// the coverage is found).
std::shared_ptr<const PixelCoverage> cached_pixel_coverage(const ProjectedPixelTable& table, const SeamCells& seam,
                                                           std::size_t ny, std::size_t nx, std::uint32_t width,
                                                           std::uint32_t height);

}  // namespace ombrix_render::render
