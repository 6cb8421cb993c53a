#pragma once
// Checks a request's layer shapes before drawing, and resolves its colour map.

#include "ombrix_render/colormap.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::render {

// Throws the first OmbrixRenderError among: RGBA layer shape, projected domain,
// contour layers, wind-barb layers (u then v).
void validate_request(const request::MapRenderRequest& request);

// The request's colour-map options.
colormap::ColormapOptions colormap_options(const request::MapRenderRequest& request);

colormap::LeveledColormap build_colormap(const request::ColorScale& scale, const colormap::ColormapOptions& options);

}  // namespace ombrix_render::render
