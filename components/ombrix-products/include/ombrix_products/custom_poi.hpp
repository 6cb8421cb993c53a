#pragma once
// Caller-supplied points of interest and named clusters of them, drawn as
// line work on a map, and the one routine that places latitude/longitude
// points in a map's projected coordinates.

#include <span>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrix_products/geo_box.hpp"
#include "ombrix_render/projection.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_products::custom_poi {

using ombrix_render::projection::ProjectionSpec;
using ombrix_render::request::Color;
using ombrix_render::request::MapRenderRequest;
using ombrix_render::request::ProjectedLineOverlay;
// West, east, south, north in degrees.
using Bounds = geo::GeoBox;
// (latitude, longitude) in degrees.
using LatLon = std::pair<double, double>;
using XY = std::pair<double, double>;

struct CustomPoi {
  std::optional<double> heading_deg;  // clockwise from north
  std::string id;
  std::string name;
  std::optional<std::string> short_name;
  double lat = 0.0;
  double lon = 0.0;
  std::uint8_t category = 0;  // 0 draws the heading grey, 1 and 2 dark red

  // short_name when present and not empty, else name; "_" becomes a space;
  // at most 18 bytes, never cutting a UTF-8 character.
  std::string short_label() const;
};

struct CustomPoiCatalog {
  std::string name;
  std::vector<CustomPoi> pois;

  // The points with finite positions inside the bounds (edges included,
  // wrap-aware), sorted stably by id.
  CustomPoiCatalog filtered_to_bounds(const Bounds& bounds) const;
};

struct PoiCluster {
  std::string name;
  std::uint64_t count = 0;
  LatLon center;
  Bounds bounds;
};

struct CustomPoiOverlay {
  std::optional<Bounds> bounds;  // the map bounds the clusters were prepared for
  CustomPoiCatalog catalog;
  std::vector<PoiCluster> clusters;
};

struct ProjectedPointAnnotation {
  std::optional<double> heading_deg;
  std::string label;
  double x = 0.0, y = 0.0;
  double marker_arm_px = 5.0;
  double heading_length_px = 26.0;
  bool star = false;
  Color star_color{255, 111, 0, 235};
  Color cross_color{0, 0, 0, 255};
  std::uint32_t marker_line_px = 2;
  Color heading_color{90, 90, 90, 255};
  std::uint32_t heading_line_px = 2;
};

// Projects points exactly like the map grid: the given projection, else the
// one inferred from the grid, with the grid's mid latitude as the reference
// latitude. When the map bounds are given, a geographic map's central
// longitude is taken from them, as the map builder does. Throws
// ombrix_render::projection::ProjectionError.
std::vector<XY> project_geographic_points(const std::vector<LatLon>& points, std::span<const float> grid_lat,
                                          std::span<const float> grid_lon,
                                          const std::optional<ProjectionSpec>& projection,
                                          const std::optional<Bounds>& map_bounds = std::nullopt);

std::vector<ProjectedPointAnnotation> build_projected_camera_annotations(
    const std::vector<CustomPoi>& pois, std::span<const float> grid_lat, std::span<const float> grid_lon,
    const std::optional<ProjectionSpec>& projection, const std::optional<Bounds>& map_bounds = std::nullopt);

std::pair<std::vector<ProjectedLineOverlay>, std::vector<ProjectedPointAnnotation>>
build_projected_cluster_overview_geometry(const std::vector<PoiCluster>& clusters, std::span<const float> grid_lat,
                                          std::span<const float> grid_lon,
                                          const std::optional<ProjectionSpec>& projection,
                                          const std::optional<Bounds>& map_bounds = std::nullopt);

// The cross (and star diagonals) and heading arrow of one annotation, with
// `map_units_per_px` the size of one pixel in projected units.
std::vector<ProjectedLineOverlay> annotation_line_overlays(const ProjectedPointAnnotation& annotation,
                                                           double map_units_per_px);

// Appends the points inside the map bounds and the clusters overlapping them
// to the request's line overlays; nothing without a projected domain.
void apply_custom_poi_overlay(MapRenderRequest& request, const CustomPoiOverlay& overlay, const Bounds& map_bounds,
                              std::span<const float> grid_lat, std::span<const float> grid_lon,
                              const std::optional<ProjectionSpec>& projection);

}  // namespace ombrix_products::custom_poi
