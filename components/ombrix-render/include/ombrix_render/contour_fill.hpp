#pragma once
// Filled contours and contour lines as vector geometry in the projected plane:
// the contour engine run over a field's projected grid, its band polygons
// coloured through the scale's colour map, its isoline segments turned into
// line overlays. Products append the result to a map request's overlay lists.

#include <cstdint>
#include <utility>
#include <vector>

#include "ombrix_contour/geometry.hpp"
#include "ombrix_contour/topology.hpp"
#include "ombrix_render/colormap.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::contour_fill {

// Fills (polygon role 3) then lines (line role 5).
struct ProjectedContourGeometry {
  std::vector<request::ProjectedPolygonFill> fills;
  std::vector<request::ProjectedLineOverlay> lines;
};

// Whole milliseconds of each stage, from a monotonic clock; the two isoline
// stages are 0 when no contour levels are given.
struct ContourGeometryProfile {
  std::uint64_t grid_ms = 0;     // building and checking the projected grid
  std::uint64_t field_ms = 0;    // widening the values, building the contour field
  std::uint64_t fill_ms = 0;     // extracting the filled bands
  std::uint64_t polygon_ms = 0;  // colouring and converting the band polygons
  std::uint64_t isoline_ms = 0;  // level checks and isoline extraction
  std::uint64_t line_ms = 0;     // converting segments to line overlays
  std::uint64_t total_ms = 0;    // the whole call
};

// Throws OmbrixRenderError: LayerShapeMismatch when the domain's x or y does not
// hold nx * ny values ("projected_contour_fill_x", then "_y"); ContourTopology
// carrying the contour library's message for a grid under 2 x 2, a non-finite
// projected point, a scale that cannot form bins or bad contour levels.
std::pair<ProjectedContourGeometry, ContourGeometryProfile> build_projected_contour_geometry_profile(
    const request::Field2D& field, const request::ProjectedDomain& domain, const request::ColorScale& scale,
    const std::vector<double>& contour_levels, request::Color line_color, std::uint32_t line_width);

// The points of a ring whose two coordinates are both finite, in order.
std::vector<request::XY> ring_to_points(const ombrix_contour::Ring& ring);

// One band polygon as a fill: dropped (none) when its bin index is outside
// `bins`, when the scale's mask-below value lies at or above the bin's upper
// bound, or when no ring keeps three finite points.
std::optional<request::ProjectedPolygonFill> contour_ring_points(const ombrix_contour::topology::BandPolygon& band,
                                                                 const std::vector<ombrix_contour::LevelBin>& bins,
                                                                 const request::DiscreteColorScale& scale,
                                                                 const colormap::LeveledColormap& colormap);

}  // namespace ombrix_render::contour_fill
