#include "ombrix_products/direct/domain_window.hpp"

#include <algorithm>
#include <exception>

#include "ombrix_render/render/pipeline.hpp"

namespace ombrix_products::direct {

namespace {

using Kind = gridded::ProjectedGridIntersection::Kind;

// Points up to a pixel beyond a frame's extent still land in it; 2 percent of the extent is more
// than a pixel of any frame 50 or more pixels across.
constexpr double kExtentGrowth = 0.02;

gridded::ProjectedExtent grown_extent(const ProjectedMap& frame) {
  const double gx = (frame.x_max - frame.x_min) * kExtentGrowth, gy = (frame.y_max - frame.y_min) * kExtentGrowth;
  return {frame.x_min - gx, frame.x_max + gx, frame.y_min - gy, frame.y_max + gy};
}

bool is_isobaric(const FieldSelector& selector) {
  return selector.vertical.kind == ombrix_core::VerticalSelector::Kind::IsobaricHpa;
}

// One grid for every field but the isobaric ones, stored row by row in full, not closing around
// the globe.
const SelectedField2D* common_regional_field(const FieldMap& fields) {
  const SelectedField2D* first = nullptr;
  for (const auto& [selector, field] : fields) {
    if (is_isobaric(selector)) continue;
    const auto& g = field.grid;
    if (g.nx < 2 || g.ny < 2 || g.lat_deg.size() != g.nx * g.ny || g.lon_deg.size() != g.nx * g.ny ||
        field.values.size() != g.nx * g.ny) {
      return nullptr;
    }
    if (first == nullptr) {
      first = &field;
    } else if (g.nx != first->grid.nx || g.ny != first->grid.ny || g.lat_deg != first->grid.lat_deg ||
               g.lon_deg != first->grid.lon_deg) {
      return nullptr;
    }
  }
  if (first == nullptr) return nullptr;
  const auto& g = first->grid;
  if (ombrix_render::render::closes_around_the_globe(g.lat_deg, g.lon_deg, g.nx, g.ny)) return nullptr;
  return first;
}

// `grid` is the window of the field's grid, cut once for every field on it.
SelectedField2D cut_field(const SelectedField2D& field, const ombrix_core::LatLonGrid& grid,
                          const gridded::GridWindow& window) {
  return SelectedField2D{field.selector, field.units, grid, gridded::crop_values_f32(field.values, field.grid.nx, window),
                         field.projection};
}

}  // namespace

ProjectedMap cut_frame(ProjectedMap frame, std::uint64_t nx, const gridded::GridWindow& window) {
  frame.x = gridded::crop_2d_values(frame.x, nx, window);
  frame.y = gridded::crop_2d_values(frame.y, nx, window);
  return frame;
}

std::optional<gridded::GridWindow> frame_window(const ombrix_core::LatLonGrid& grid,
                                               const std::vector<const ProjectedMap*>& frames,
                                               std::pair<std::size_t, std::size_t> barb_strides) {
  std::optional<gridded::GridWindow> all;
  for (const ProjectedMap* frame : frames) {
    const auto found = gridded::classify_projected_grid_intersection(grid.nx, grid.ny, frame->x, frame->y,
                                                                     grown_extent(*frame), kDomainWindowMarginCells);
    if (found.kind != Kind::Window) return std::nullopt;
    const auto& w = found.window;
    if (!all) {
      all = w;
    } else {
      all = gridded::GridWindow{std::min(all->x0, w.x0), std::max(all->x1, w.x1), std::min(all->y0, w.y0),
                                std::max(all->y1, w.y1)};
    }
  }
  if (!all) return std::nullopt;
  const std::size_t sx = std::max<std::size_t>(barb_strides.first, 1), sy = std::max<std::size_t>(barb_strides.second, 1);
  all->x0 -= all->x0 % sx;
  all->y0 -= all->y0 % sy;
  if (all->x0 == 0 && all->y0 == 0 && all->x1 == grid.nx && all->y1 == grid.ny) return std::nullopt;
  return all;
}

std::optional<DomainWindowFields> cut_fields_to_domain_window(const DirectBatchRequest& request,
                                                              const std::vector<ProjectedMapKey>& keys,
                                                              const FieldMap& fields) {
  if (keys.empty() || request.contour_mode == 3) return std::nullopt;
  const SelectedField2D* reference = common_regional_field(fields);
  if (reference == nullptr) return std::nullopt;
  const auto& grid = reference->grid;

  // The frames exactly as the maps would fit them on the whole grid; one that cannot be fitted
  // leaves the whole grid to the maps, which then report that failure themselves.
  // Keys of one aspect share one frame.
  ombrix_render::projected_map::FrameStore own_store;
  auto* store = request.frames ? request.frames.get() : &own_store;
  PreparedProjectedMaps whole;
  try {
    for (const auto& key : keys) {
      if (whole.contains(key)) continue;
      whole.emplace(key, build_projected_map_with_projection(grid.lat_deg, grid.lon_deg, reference->projection,
                                                             request.domain.bounds, frame_aspect_of(key), store));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<const ProjectedMap*> frames;
  for (const auto& entry : whole) {
    const ProjectedMap& frame = entry.second;
    const auto same = [&](const ProjectedMap* seen) { return seen->x.shares(frame.x) && seen->y.shares(frame.y); };
    if (std::none_of(frames.begin(), frames.end(), same)) frames.push_back(&frame);
  }
  const auto strides = barb_strides_for_bounds(grid, request.domain.bounds);
  const auto window = frame_window(grid, frames, strides);
  if (!window) return std::nullopt;

  DomainWindowFields out;
  out.window = *window;
  out.fields.reserve(fields.size());
  const ombrix_core::LatLonGrid cut_grid = gridded::crop_latlon_grid(grid, *window);
  for (const auto& [selector, field] : fields) {
    if (!is_isobaric(selector)) out.fields.emplace(selector, cut_field(field, cut_grid, *window));
  }
  // Barbs are spaced by the extent of the grid points inside the bounds; the window holds all of
  // them whenever the frames do, and otherwise the maps keep the whole grid.
  if (barb_strides_for_bounds(out.fields.begin()->second.grid, request.domain.bounds) != strides) return std::nullopt;
  for (auto& [key, frame] : whole) out.frames.emplace(key, cut_frame(std::move(frame), grid.nx, *window));
  out.frame_grid = grid;
  return out;
}

bool drawn_from_window(const PlannedDirectRecipe& planned, const DomainWindowFields& window) {
  const auto selectors = plan_selectors(planned.fetch_plan);
  return !selectors.empty() && std::all_of(selectors.begin(), selectors.end(), [&](const FieldSelector& selector) {
    return find_field(window.fields, selector) != nullptr;
  });
}

}  // namespace ombrix_products::direct
