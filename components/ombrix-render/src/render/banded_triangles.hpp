#pragma once
// The triangles of a projected grid drawn band by band of canvas rows on the
// process-wide pool. A dense grid (one point per canvas pixel or more) has
// millions of tiny triangles; one walk over them on one thread was most of a
// satellite map's drawing time. Each band walks, in the grid's own order, the
// triangles whose rows reach into it and fills only its own rows, so every
// pixel sees the same triangles in the same order as in one walk over the
// whole grid: the bytes are the same, whatever the number of threads.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ombrix_render/rasterize.hpp"
#include "ombrix_render/render/pipeline.hpp"

namespace ombrix_render::render {

namespace banded_detail {

// Cells are grouped by this many along a grid row; each group keeps the span of
// canvas rows its drawable cells reach, so a band skips the groups far from it.
inline constexpr std::size_t kGroupCells = 64;
// Canvas rows per band, and the grid size below which one band is cheaper.
inline constexpr std::uint32_t kBandRows = 32;
inline constexpr std::size_t kParallelPoints = std::size_t{1} << 16;

struct GroupRows {
  std::int32_t lo = std::numeric_limits<std::int32_t>::max();
  std::int32_t hi = std::numeric_limits<std::int32_t>::min();
};

}  // namespace banded_detail

// Calls draw(a, b, c, rows) for the grid triangles of for_each_grid_triangle
// (cells with four present corners that do not cross the seam), once per band
// of canvas rows the triangle may reach, `rows` being that band. Within a band
// the calls come in the grid's order; bands run side by side. `draw` must touch
// only the canvas rows of `rows`.
template <class Draw>
void for_each_grid_triangle_in_bands(const ProjectedPixelTable& px, const SeamCells& seam, std::size_t nx,
                                     std::size_t ny, std::uint32_t height, Draw&& draw) {
  using namespace banded_detail;
  if (nx < 2 || ny < 2 || height == 0 || px.size() != nx * ny) return;
  const auto drawable = [&](std::size_t top_left) {
    return px[top_left].present() && px[top_left + 1].present() && px[top_left + nx].present() &&
           px[top_left + nx + 1].present() && !crosses_seam(seam, top_left);
  };
  const auto walk = [&](std::size_t row, std::size_t col_begin, std::size_t col_end, rasterize::RowSpan rows) {
    for (std::size_t column = col_begin; column < col_end; ++column) {
      const std::size_t tl = row * nx + column;
      if (!drawable(tl)) continue;
      const std::size_t tr = tl + 1, bl = tl + nx, br = bl + 1;
      const double lo = std::min({px[tl].y, px[tr].y, px[bl].y, px[br].y});
      const double hi = std::max({px[tl].y, px[tr].y, px[bl].y, px[br].y});
      // Centres are covered from floor(lowest y) to ceil(highest y) at most.
      if (hi < double(rows.first) - 1.0 || lo > double(rows.last) + 1.0) continue;
      draw(tl, tr, br, rows);
      draw(tl, br, bl, rows);
    }
  };
  const std::size_t cell_rows = ny - 1, cell_cols = nx - 1;
  if (nx * ny < kParallelPoints || height <= kBandRows) {
    for (std::size_t row = 0; row < cell_rows; ++row) walk(row, 0, cell_cols, {0, height - 1});
    return;
  }

  // 1. The canvas rows each group of cells reaches.
  const std::size_t groups = (cell_cols + kGroupCells - 1) / kGroupCells;
  std::vector<GroupRows> reach(cell_rows * groups);
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, cell_rows, 8), [&](const auto& range) {
    for (std::size_t row = range.begin(); row != range.end(); ++row) {
      for (std::size_t g = 0; g < groups; ++g) {
        GroupRows& out = reach[row * groups + g];
        const std::size_t end = std::min(cell_cols, (g + 1) * kGroupCells);
        for (std::size_t column = g * kGroupCells; column < end; ++column) {
          const std::size_t tl = row * nx + column;
          if (!drawable(tl)) continue;
          for (const std::size_t k : {tl, tl + 1, tl + nx, tl + nx + 1}) {
            // Present points lie inside the frame: 0 <= y < height.
            out.lo = std::min(out.lo, static_cast<std::int32_t>(std::floor(px[k].y)));
            out.hi = std::max(out.hi, static_cast<std::int32_t>(std::ceil(px[k].y)));
          }
        }
      }
    }
  });

  // 2. Each band walks the groups that reach it, in the grid's order.
  const std::uint32_t bands = (height + kBandRows - 1) / kBandRows;
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::uint32_t>(0, bands, 1), [&](const auto& range) {
    for (std::uint32_t b = range.begin(); b != range.end(); ++b) {
      const rasterize::RowSpan rows{b * kBandRows, std::min(height, (b + 1) * kBandRows) - 1};
      const auto first = static_cast<std::int64_t>(rows.first), last = static_cast<std::int64_t>(rows.last);
      for (std::size_t row = 0; row < cell_rows; ++row) {
        for (std::size_t g = 0; g < groups; ++g) {
          const GroupRows& r = reach[row * groups + g];
          if (r.hi < first - 1 || r.lo > last + 1) continue;
          walk(row, g * kGroupCells, std::min(cell_cols, (g + 1) * kGroupCells), rows);
        }
      }
    }
  });
}

}  // namespace ombrix_render::render
