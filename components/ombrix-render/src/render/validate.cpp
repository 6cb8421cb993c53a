#include "ombrix_render/render/validate.hpp"

#include "ombrix_render/error.hpp"

namespace ombrix_render::render {

void validate_request(const request::MapRenderRequest& r) {
  const auto& g = r.field.grid;
  const std::size_t n = g.nx * g.ny;
  if (r.rgba_grid) {
    const auto& rg = *r.rgba_grid;
    if (rg.grid.nx != g.nx || rg.grid.ny != g.ny || rg.rgba.size() != n) {
      throw OmbrixRenderError::layer_shape_mismatch("rgba_grid", n, rg.rgba.size());
    }
  }
  if (r.projected_domain) {
    const auto& d = *r.projected_domain;
    if (g.nx < 2 || g.ny < 2) throw OmbrixRenderError::degenerate_projected_grid();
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
  return colormap::ColormapOptions{r.fill_level_density,     r.fill_min_levels,     r.color_interpolation,
                                   r.colorbar_level_density, r.colorbar_min_levels, r.colorbar_continuous};
}

colormap::LeveledColormap build_colormap(const request::ColorScale& scale, const colormap::ColormapOptions& options) {
  const auto s = scale.resolved_discrete();
  return colormap::LeveledColormap::from_palette_with_options(s.colors, s.levels, s.extend, s.mask_below, options);
}

}  // namespace ombrix_render::render
