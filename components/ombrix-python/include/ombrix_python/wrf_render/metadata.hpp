#pragma once

// The records behind the service's description documents: the projection
// description, the geometry of a projected grid and its basemap overlays.
// They are written member by member in the order declared here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ombrix_python/wrf_render/spec.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_python::wrf_render::spec {

// One proj-style parameter; the list is kept sorted by name.
struct ProjParameter {
  std::string name;
  std::variant<double, std::string> value;
  friend bool operator==(const ProjParameter&, const ProjParameter&) = default;
};
using ProjParameters = std::vector<ProjParameter>;

struct ProjectionDescription {
  std::int32_t map_proj = 0;
  std::string kind;
  double earth_radius_m = 6370000.0;
  ProjectionSpec parameters;
  ProjParameters projected_crs;
};

struct ProjectedProjectionDescription {
  std::string kind = "projected_projection";
  std::uint32_t schema_version = 1;
  ProjParameters projection_info;
  ProjectionDescription projection;
};

struct ProjectedExtent {
  double x_min = std::numeric_limits<double>::infinity();
  double x_max = -std::numeric_limits<double>::infinity();
  double y_min = std::numeric_limits<double>::infinity();
  double y_max = -std::numeric_limits<double>::infinity();
};

struct ProjectedExtents {
  ProjectedExtent padded;
  ProjectedExtent valid;
};

struct ProjectedCorner {
  std::size_t index = 0;
  std::string grid_corner;
  double lat = 0.0, lon = 0.0, x = 0.0, y = 0.0;
};

struct PixelBounds {
  std::uint32_t x_start = 0, y_start = 0, x_end = 0, y_end = 0;
};

struct GridShape {
  std::size_t ny = 0, nx = 0;
};

struct ProjectedLayout {
  PixelBounds pixel_bounds;
  std::uint32_t width = 0, height = 0;
  std::uint32_t crop_top = 0;
  ProductVisualMode visual_mode = ProductVisualMode::FilledMeteorology;
  bool colorbar = true;
  bool has_title = false;
};

// The geometry members shared by the geometry, overlay and render documents.
struct ProjectedGeometryMetadata {
  std::string kind;
  std::uint32_t schema_version = 1;
  GridShape grid_shape;
  PixelBounds pixel_bounds;
  ProjectedExtent data_extent;
  ProjectedExtent valid_data_extent;
  ProjParameters projection_info;
  ProjectionDescription projection;
  ProjectedExtents extents;
  ProjectedLayout layout;
  std::array<ProjectedCorner, 4> projected_corners;
  std::optional<ombrix_render::request::ProjectedDomain> projected_domain;
};

struct BasemapOverlayCounts {
  std::size_t line_overlays = 0;
  std::size_t line_points = 0;
  std::size_t polygon_fills = 0;
  std::size_t polygon_rings = 0;
  std::size_t polygon_points = 0;
};

struct ProjectedBasemapOverlayMetadata {
  BasemapStyle basemap_style = BasemapStyle::None;
  ProjectedGeometryMetadata geometry;  // its kind is "projected_basemap_overlays"; no projected domain
  BasemapOverlayCounts counts;
  std::optional<std::vector<ombrix_render::request::ProjectedLineOverlay>> line_overlays;
  std::optional<std::vector<ombrix_render::request::ProjectedPolygonFill>> polygon_fills;
};

struct ProjectedMapLayers {
  BasemapStyle basemap_style = BasemapStyle::None;
  bool contours = false;
  bool overlay_fill = false;
  bool wind_barbs = false;
};

// The record behind "projected_map_render": the geometry members (kind
// "projected_map_render", no projected domain), the PNG path and the layers drawn.
struct ProjectedMapRenderMetadata {
  std::string output_path;
  ProjectedGeometryMetadata geometry;
  ProjectedMapLayers layers;
};

}  // namespace ombrix_python::wrf_render::spec
