#pragma once
// A domain's direct maps drawn from the part of the model grid they show. A city map of a
// continental grid would otherwise copy, project and walk every point of the grid for each map;
// cut to the window of its frames it costs what its own area costs, and draws the same pixels.
#include <optional>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_products/direct/planning.hpp"
#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/direct/render_request.hpp"
#include "ombrix_products/gridded/crop.hpp"

namespace ombrix_products::direct {

// The fields of a batch cut to one window of their grid, and the frames the batch's maps are
// drawn in: fitted on the whole grid, their points cut the same way.
struct DomainWindowFields {
  gridded::GridWindow window;
  FieldMap fields;
  PreparedProjectedMaps frames;
  ombrix_core::LatLonGrid frame_grid;  // the whole grid
};

// Grid cells kept beyond the points that fall in a frame (a frame also holds points up to a pixel
// outside its extent).
inline constexpr std::uint64_t kDomainWindowMarginCells = 2;

// The window of the grid points whose projected position lies in any of the frames, each frame's
// extent grown by 2 percent of its size on every side, padded by kDomainWindowMarginCells and
// with its first column and row moved back to multiples of the barb strides (barbs are drawn
// every stride-th point counted from the window's first). Nothing when that window is the whole
// grid or holds no point.
std::optional<gridded::GridWindow> frame_window(const ombrix_core::LatLonGrid& grid,
                                               const std::vector<const ProjectedMap*>& frames,
                                               std::pair<std::size_t, std::size_t> barb_strides);

// The frame with its points cut to the window of a grid whose rows hold nx points; its extent and
// basemap stay those fitted on the whole grid (moved from `frame`, which a caller keeping it copies).
ProjectedMap cut_frame(ProjectedMap frame, std::uint64_t nx, const gridded::GridWindow& window);

// The batch's fields cut to the window of the frames of `keys`, or nothing when the maps must be
// drawn from the whole grid: no window (see frame_window), fields on different grids, a grid
// that closes around the globe (drawn as one periodic grid) or bands drawn as polygons
// (contour_mode 3, traced over the whole grid). Isobaric fields are left out of the window:
// their below-ground mask is drawn as polygons of whole runs of grid cells, so their maps keep
// the whole grid.
std::optional<DomainWindowFields> cut_fields_to_domain_window(const DirectBatchRequest& request,
                                                              const std::vector<ProjectedMapKey>& keys,
                                                              const FieldMap& fields);

// Whether every field the recipe reads is in the window, so its map is drawn from it.
bool drawn_from_window(const PlannedDirectRecipe& planned, const DomainWindowFields& window);

}  // namespace ombrix_products::direct
