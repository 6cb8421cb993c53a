#pragma once
// The fitted map frame of one grid: projected grid points, the visible extent
// and the basemap lines and fills already projected into it.

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <vector>

#include "ombrix_core/shared_list.hpp"
#include "ombrix_render/projection.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::projected_map {

struct Bounds {
  double west = 0.0, east = 0.0, south = 0.0, north = 0.0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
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
  friend bool operator==(const ProjectedMapOptions&, const ProjectedMapOptions&) = default;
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

// Frames fitted once and handed to every caller asking for the same grid and options: the lanes
// drawing one domain each fit the domain's frame on the same grid, and a full-size grid is two
// million points to project. Grids are told apart by their coordinates (the store keeps a copy
// of each grid it has seen), never by where they lie in memory. A caller asking for a frame
// another caller is fitting waits for it; a fit that fails leaves nothing behind, and the next
// caller fits it itself. Copies of a returned frame share its point lists.
class FrameStore {
 public:
  ProjectedMap get_or_build(std::span<const float> lat, std::span<const float> lon,
                            const ProjectedMapOptions& options);

 private:
  struct Grid {
    std::vector<float> lat, lon;
  };
  struct Entry {
    const Grid* grid;
    ProjectedMapOptions options;
    std::optional<ProjectedMap> map;  // absent while it is being fitted
  };

  const Grid& grid_of(std::span<const float> lat, std::span<const float> lon);

  std::mutex mutex_;
  std::condition_variable fitted_;
  std::list<Grid> grids_;
  std::list<Entry> entries_;
};

}  // namespace ombrix_render::projected_map
