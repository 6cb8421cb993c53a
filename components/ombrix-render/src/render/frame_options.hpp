#pragma once
// The options of a request that decide where its map lies on the canvas, set
// alike for the render and for the place-label layout worked out before it.

#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::render {

// Presentation, titles, canvas size, chrome, colour bar, domain frame and supersampling.
void set_frame_options(const request::MapRenderRequest& request, RenderOpts& opts);
// The projected grid (sharing the request's lists) with its seam cells, and the extent.
void set_projected_grid(const request::MapRenderRequest& request, RenderOpts& opts);
// Closes a grid that goes once round the globe by repeating its first column after its last
// (see closes_around_the_globe): the projected grid here; whether it did.
bool close_periodic_projected_grid(const request::MapRenderRequest& request, RenderOpts& opts);
overlay::ProjectedPlaceLabelOverlay place_label_overlay_of(const request::ProjectedPlaceLabel& label);

}  // namespace ombrix_render::render
