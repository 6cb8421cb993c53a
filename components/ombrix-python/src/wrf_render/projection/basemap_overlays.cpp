// Basemap lines and polygons projected into a grid's map frame: lines are cut
// into runs of vertices near the frame and split where they cross the meridian
// the projection tears at (Projector::cut_central_lon); polygon rings are moved
// whole to the projector's side of the tear and kept when their box comes near
// the frame. A vertex that projects to no finite point cannot be drawn: it ends
// a line run and is left out of rings and their boxes.
#include <algorithm>
#include <cmath>

#include "ombrix_python/wrf_render/projection.hpp"
#include "ombrix_render/basemap_lines.hpp"

namespace ombrix_python::wrf_render::projection {

namespace {

using ombrix_render::features::StyledLonLatLayer;
using ombrix_render::features::StyledLonLatPolygonLayer;
using ombrix_render::request::ProjectedLineOverlay;
using ombrix_render::request::ProjectedPolygonFill;
using XY = ombrix_render::request::XY;

// The extent widened by `fraction` of its size on each side.
ProjectedExtent widened(const ProjectedExtent& e, double fraction) {
  const double mx = (e.x_max - e.x_min) * fraction;
  const double my = (e.y_max - e.y_min) * fraction;
  return ProjectedExtent{e.x_min - mx, e.x_max + mx, e.y_min - my, e.y_max + my};
}

// The whole turns a ring is moved by so that the middle of its longitudes lies where the
// projector takes it. The basemap's rings never cross the date line, but a grid taken about a
// meridian of its own tears the map elsewhere: each vertex brought round alone would split a
// ring there and join its halves across the map.
double ring_shift(const Projector& projector, const std::vector<XY>& ring) {
  if (!projector.lon_origin) return 0.0;
  double lo = 180.0, hi = -180.0;
  for (const auto& [lon, lat] : ring) {
    if (!std::isfinite(lon)) continue;
    lo = std::min(lo, lon);
    hi = std::max(hi, lon);
  }
  if (lo > hi) return 0.0;
  const double middle = (lo + hi) / 2.0;
  return projector.taken_lon(middle) - middle;
}

// Projects a ring in place, dropping vertices with no finite projection, and
// returns the box of what is left.
ProjectedExtent project_ring(const Projector& projector, std::vector<XY>& ring) {
  ProjectedExtent box;
  std::size_t kept = 0;
  const double shift = ring_shift(projector, ring);
  for (const auto& [lon, lat] : ring) {
    const auto [x, y] = projector.project_as_supplied(lat, shift == 0.0 ? lon : lon + shift);
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    ring[kept++] = {x, y};
    box.x_min = std::min(box.x_min, x);
    box.x_max = std::max(box.x_max, x);
    box.y_min = std::min(box.y_min, y);
    box.y_max = std::max(box.y_max, y);
  }
  ring.resize(kept);
  return box;
}

bool meets(const ProjectedExtent& box, const ProjectedExtent& window) {
  return box.x_max >= window.x_min && box.x_min <= window.x_max && box.y_max >= window.y_min &&
         box.y_min <= window.y_max;
}

}  // namespace

std::vector<ProjectedLineOverlay> project_line_layers(const Projector& projector, const ProjectedExtent& extent,
                                                      const std::vector<StyledLonLatLayer>& layers) {
  const ProjectedExtent w = widened(extent, 0.1);
  std::vector<ProjectedLineOverlay> out;
  // The basemap holds the date line as both -180 and 180, and the cut counts a vertex on it as
  // lying on its east side (180); the projector, taking longitudes as supplied, would put -180
  // at the far edge of the map from its neighbours. A projector taken about a meridian of its
  // own brings both to the same place.
  const auto project = [&projector](double lon, double lat) {
    return projector.project(lat, lon == -180.0 ? 180.0 : lon);
  };
  ombrix_render::basemap_lines::project_line_layers(layers, project, {w.x_min, w.x_max, w.y_min, w.y_max},
                                                    projector.cut_central_lon(), out);
  return out;
}

std::vector<ProjectedPolygonFill> project_polygon_layers(const Projector& projector, const ProjectedExtent& extent,
                                                         std::vector<StyledLonLatPolygonLayer> layers) {
  const ProjectedExtent window = widened(extent, 0.5);
  std::vector<ProjectedPolygonFill> out;
  for (auto& layer : layers) {
    for (auto& polygon : layer.polygons) {
      std::vector<std::vector<XY>> kept;
      for (auto& ring : polygon) {
        if (meets(project_ring(projector, ring), window)) kept.push_back(std::move(ring));
      }
      polygon = {};
      if (!kept.empty()) {
        out.push_back(ProjectedPolygonFill{std::move(kept), layer.color, static_cast<std::uint8_t>(layer.role)});
      }
    }
  }
  return out;
}

std::vector<ProjectedLineOverlay> project_lines(const Projector& projector, const ProjectedExtent& extent,
                                                bool white) {
  return project_line_layers(projector, extent, ombrix_render::features::load_styled_conus_features_for(white));
}

std::vector<ProjectedPolygonFill> project_polygons(const Projector& projector, const ProjectedExtent& extent,
                                                   bool white) {
  return project_polygon_layers(projector, extent, ombrix_render::features::load_styled_conus_polygons_for(white));
}

spec::ProjectedBasemapOverlayMetadata projected_overlay_description(const spec::ProjectedSurfaceSpec& spec,
                                                                    const Array2Data& lat, const Array2Data& lon,
                                                                    bool include_geometry) {
  const Geometry geometry = prepare_projected_surface(spec, lat, lon.values);
  spec::ProjectedBasemapOverlayMetadata meta;
  meta.geometry = geometry_metadata("projected_basemap_overlays", spec, geometry, lat.ny, lat.nx, false);
  std::vector<ProjectedLineOverlay> lines;
  std::vector<ProjectedPolygonFill> fills;
  const auto style = spec.frame.basemap_style.value_or(spec::BasemapStyle::None);
  if (style != spec::BasemapStyle::None) {
    const bool white = style == spec::BasemapStyle::White;
    lines = project_lines(geometry.projector, geometry.padded_extent, white);
    fills = project_polygons(geometry.projector, geometry.padded_extent, white);
  }
  meta.basemap_style = style;
  auto& counts = meta.counts;
  counts.line_overlays = lines.size();
  for (const auto& line : lines) counts.line_points += line.points.size();
  counts.polygon_fills = fills.size();
  for (const auto& fill : fills) {
    counts.polygon_rings += fill.rings.size();
    for (const auto& ring : fill.rings) counts.polygon_points += ring.size();
  }
  if (include_geometry) {
    meta.line_overlays = std::move(lines);
    meta.polygon_fills = std::move(fills);
  }
  return meta;
}

}  // namespace ombrix_python::wrf_render::projection
