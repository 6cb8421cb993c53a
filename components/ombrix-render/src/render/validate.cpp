/*
 * Checks the sizes in a map request and turns its colour settings into a colormap.
 * validate_request throws at the first problem it meets: canvas size first, then the colour grid,
 * the projected domain, the contours and the wind barbs. When it returns, each of those layers
 * holds one entry per point of the field grid. build_colormap runs apart from these checks and
 * first expands a preset scale to explicit colours and levels.
 */
#include "ombrix_render/render/validate.hpp"

#include <algorithm>

#include "ombrix_render/error.hpp"
#include "ombrix_render/image.hpp"

namespace ombrix_render::render {

namespace {

// The canvas asked for, checked before any layer is built: the working canvas of a
// supersampled render is factor times larger on each side.
void validate_canvas_size(const request::MapRenderRequest& r) {
  const std::uint64_t w = r.width, h = r.height;
  if (w == 0 || h == 0) throw OmbrixRenderError::empty_canvas(w, h);
  if (w * h > image::kMaxCanvasPixels) throw OmbrixRenderError::canvas_too_large(w, h);
  // A factor of 0 counts as 1. At the bounds tested below the product is 2^28 * 2^14 * 2^14 =
  // 2^56, which fits in 64 bits.
  const std::uint64_t factor = std::max<std::uint32_t>(r.supersample_factor, 1);
  // w * h is at most 2^28 here, so with the factor bounded first the product cannot overflow.
  if (factor > (std::uint64_t{1} << 14) || w * h * factor * factor > image::kMaxCanvasPixels) {
    throw OmbrixRenderError::supersampled_canvas_too_large(w, h, r.supersample_factor);
  }
}

}  // namespace

void validate_request(const request::MapRenderRequest& r) {
  validate_canvas_size(r);
  const auto& g = r.field.grid;
  const std::size_t n = g.nx * g.ny;
  if (r.rgba_grid) {
    const auto& rg = *r.rgba_grid;
    // Both sides are compared, not just the count: a 3 x 4 grid and a 4 x 3 grid both hold 12
    // points.
    if (rg.grid.nx != g.nx || rg.grid.ny != g.ny || rg.rgba.size() != n) {
      throw OmbrixRenderError::layer_shape_mismatch("rgba_grid", n, rg.rgba.size());
    }
  }
  if (r.projected_domain) {
    const auto& d = *r.projected_domain;
    if (g.nx < 2 || g.ny < 2) throw OmbrixRenderError::degenerate_projected_grid();
    // Once x and y agree in length, testing x against n covers both.
    if (d.x.size() != d.y.size()) throw OmbrixRenderError::invalid_projected_grid();
    if (d.x.size() != n) throw OmbrixRenderError::layer_shape_mismatch("projected_domain", n, d.x.size());
  }
  for (const auto& c : r.contours) {
    if (c.values.size() != n) throw OmbrixRenderError::layer_shape_mismatch("contour", n, c.values.size());
  }
  for (const auto& b : r.wind_barbs) {
    if (b.u.size() != n) throw OmbrixRenderError::layer_shape_mismatch("wind_barb_u", n, b.u.size());
    if (b.v.size() != n) throw OmbrixRenderError::layer_shape_mismatch("wind_barb_v", n, b.v.size());
  }
}

colormap::ColormapOptions colormap_options(const request::MapRenderRequest& r) {
  // Filled by position, so this order must follow the members of ColormapOptions.
  return colormap::ColormapOptions{r.fill_level_density,     r.fill_min_levels,     r.color_interpolation,
                                   r.colorbar_level_density, r.colorbar_min_levels, r.colorbar_continuous};
}

colormap::LeveledColormap build_colormap(const request::ColorScale& scale, const colormap::ColormapOptions& options) {
  const auto s = scale.resolved_discrete();
  return colormap::LeveledColormap::from_palette_with_options(s.colors, s.levels, s.extend, s.mask_below, options);
}

}  // namespace ombrix_render::render
