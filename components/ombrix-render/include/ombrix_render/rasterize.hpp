#pragma once
// Triangle rasterisation of projected grids: a grid cell on the canvas is two
// triangles filled pixel by pixel from its corners (a field value through a
// levelled colour map, an RGBA colour, or plain coverage), and the finished
// raster's outer edge is feathered. Pixels are overwritten, never blended.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "ombrix_render/color.hpp"
#include "ombrix_render/colormap.hpp"
#include "ombrix_render/image.hpp"

namespace ombrix_render::rasterize {

// A triangle corner in canvas pixels.
struct Vertex {
  double x = 0.0;
  double y = 0.0;
};

// Canvas rows first..last inclusive: a band of the canvas one thread fills.
struct RowSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// Every canvas row; the fills below touch only the rows of their span.
inline constexpr RowSpan kAllRows{0, std::numeric_limits<std::uint32_t>::max()};

// A corner carrying a field value.
struct ValueVertex {
  double x = 0.0;
  double y = 0.0;
  double value = 0.0;
};

// The colour a levelled colour map gives a value: transparent for NaN, below
// mask_below, or with no levels or colours; `under` (else transparent) below the
// first level; `over` (else the last colour) at or above the last; otherwise the
// colour of the bin holding the value.
color::Rgba colormap_color(const colormap::LeveledColormap& colormap, double value);

// The open-end colours colormap_color can give a value, which a colour bar
// must show beside its bins: `under` unless the mask hides every value below
// the first level, and `over`; none that is transparent or has no bins to
// stand beside.
struct OpenEndColours {
  std::optional<color::Rgba> under, over;
};
OpenEndColours drawn_open_ends(const colormap::LeveledColormap& colormap);

// Fills the triangle with the colour of the interpolated value; skipped when a
// corner value is not finite. Transparent colours leave pixels unchanged.
void rasterize_triangle(image::RgbaImage& canvas, const colormap::LeveledColormap& colormap, ValueVertex c0,
                        ValueVertex c1, ValueVertex c2, RowSpan rows = kAllRows);

// Fills the triangle with the interpolated corner colours; skipped when all three
// are fully transparent. Pixels whose interpolated alpha is 0 are unchanged.
void rasterize_rgba_triangle(image::RgbaImage& canvas, color::Rgba colour0, color::Rgba colour1,
                             color::Rgba colour2, Vertex p0, Vertex p1, Vertex p2, RowSpan rows = kAllRows);

// Sets every covered pixel to opaque white.
void rasterize_mask_triangle(image::RgbaImage& canvas, Vertex p0, Vertex p1, Vertex p2, RowSpan rows = kAllRows);

// Caps at 216 the alpha of every drawn pixel that borders a transparent pixel or
// the canvas edge (judged on the raster as it was before the call).
void feather_projected_raster_edges(image::RgbaImage& canvas);

// Walks a projected grid of nx x ny points cell by cell, rows outer. A cell is
// drawn when has_position(index) holds for its four corners and skip_cell(index
// of its top-left corner) does not; it is split along the diagonal from
// (row, column) to (row + 1, column + 1) and handed to draw(a, b, c) as the
// row-major corner indices of its two triangles, in order:
// (r, c), (r, c + 1), (r + 1, c + 1), then (r, c), (r + 1, c + 1), (r + 1, c).
template <class HasPosition, class SkipCell, class Draw>
void for_each_grid_triangle(std::size_t nx, std::size_t ny, HasPosition&& has_position, SkipCell&& skip_cell,
                            Draw&& draw) {
  if (nx < 2 || ny < 2) return;
  for (std::size_t row = 0; row + 1 < ny; ++row) {
    for (std::size_t column = 0; column + 1 < nx; ++column) {
      const std::size_t top_left = row * nx + column;
      const std::size_t top_right = top_left + 1;
      const std::size_t bottom_left = top_left + nx;
      const std::size_t bottom_right = bottom_left + 1;
      if (!has_position(top_left) || !has_position(top_right) || !has_position(bottom_right) ||
          !has_position(bottom_left) || skip_cell(top_left))
        continue;
      draw(top_left, top_right, bottom_right);
      draw(top_left, bottom_right, bottom_left);
    }
  }
}

// Every cell with its four corners placed.
template <class HasPosition, class Draw>
void for_each_grid_triangle(std::size_t nx, std::size_t ny, HasPosition&& has_position, Draw&& draw) {
  for_each_grid_triangle(nx, ny, has_position, [](std::size_t) { return false; }, draw);
}

}  // namespace ombrix_render::rasterize
