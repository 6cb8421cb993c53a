#pragma once
// The fitted map frame of one grid: projected grid points, the visible extent
// and the basemap lines and fills already projected into it.

#include <span>
#include <optional>
#include <vector>

#include "ombrix_core/shared_list.hpp"
#include "ombrix_render/projection.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::projected_map {

struct Bounds {
  double west = 0.0, east = 0.0, south = 0.0, north = 0.0;
};

struct ProjectedMapOptions {
  std::optional<double> reference_lat;
  std::optional<Bounds> bounds;
  projection::ProjectionSpec projection = projection::ProjectionSpec::infer();
  double target_aspect = 1.0;
  double extent_margin = 0.0;
  double polygon_margin = 0.5;
  double line_margin = 0.1;
  std::optional<bool> basemap = false;  // absent: no basemap; false: coarse; true: detailed
};

struct ProjectedMap {
  ombrix_core::SharedDoubles x;  // copies share the lists
  ombrix_core::SharedDoubles y;
  double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
  std::vector<request::ProjectedLineOverlay> lines;
  std::vector<request::ProjectedPolygonFill> polygons;
  std::optional<double> seam_central_lon = std::nullopt;  // as in request::ProjectedDomain
};

// Errors are projection::ProjectionError carrying the message text.
ProjectedMap build_projected_map(std::span<const float> lat, std::span<const float> lon, const Bounds& bounds,
                                 double target_aspect);
ProjectedMap build_projected_map_with_options(std::span<const float> lat, std::span<const float> lon,
                                              const ProjectedMapOptions& options);
request::ProjectedDomain build_projected_domain(std::span<const float> lat, std::span<const float> lon,
                                                const ProjectedMapOptions& options);
request::ProjectedDomain project_domain(std::span<const float> lat, std::span<const float> lon,
                                        const projection::ResolvedProjector& projector,
                                        const std::optional<Bounds>& bounds, double extent_margin,
                                        double target_aspect);

}  // namespace ombrix_render::projected_map
