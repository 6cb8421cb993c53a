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
  std::uint32_t width = 0, height = 0;
  // Pixel p (row-major) is covered by triangles[start[p] .. start[p + 1]).
  std::vector<std::uint32_t> start;
  // 2 x the row-major index of the cell's top-left corner, plus 0 for the
  // triangle (top-left, top-right, bottom-right), 1 for (top-left,
  // bottom-right, bottom-left), as the grid triangles are walked.
  std::vector<std::uint32_t> triangles;
};

// None when the triangles or the frame's pixels cannot be numbered in 32 bits.
std::optional<PixelCoverage> pixel_coverage(const ProjectedPixelTable& px, const SeamCells& seam, std::size_t ny,
                                            std::size_t nx, std::uint32_t width, std::uint32_t height);

// The same bytes as rasterising every grid triangle through the colour map in
// order: each pixel takes the colour of the last triangle covering it whose
// corner values are finite and whose colour is not transparent.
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
