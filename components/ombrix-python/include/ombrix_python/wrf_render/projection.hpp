#pragma once

// The projection engine of the projected-map service: WRF projections on a
// sphere of radius 6,370,000 m, the owned copies of the grid arrays, the
// projected surface of a grid fitted to a map frame, and the basemap layers
// projected into it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrix_python/wrf_render/metadata.hpp"
#include "ombrix_python/wrf_render/spec.hpp"
#include "ombrix_render/features.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_python::wrf_render::projection {

using spec::ProjectedExtent;
using spec::ProjectionSpec;
using spec::ProjParameters;

inline constexpr double kEarthRadiusM = 6370000.0;

// The precomputed cone of a Lambert conformal projection.
struct LambertProjector {
  double n = 0.0;         // cone constant
  double f = 0.0;         // Lambert factor F (dimensionless)
  double rho0 = 0.0;      // radius of the reference latitude, metres
  double lon0_rad = 0.0;  // standard longitude

  static LambertProjector create(double truelat1, double truelat2, double stand_lon, double cen_lat);
};

struct Projector {
  struct Lambert {
    double truelat1, truelat2, stand_lon, cen_lat;
    LambertProjector cone;
  };
  struct PolarStereographic {
    bool north;
    double truelat1, stand_lon;
  };
  struct Mercator {
    double truelat1, cen_lon;
  };
  struct LatLon {};

  std::variant<Lambert, PolarStereographic, Mercator, LatLon> value;
  // Set for a grid that crosses the meridian where longitudes as supplied tear the map (the
  // date line, where they jump from 180 to -180), or that lies more than half a turn from the
  // central meridian (0..360 longitudes west of Greenwich): longitudes are then taken within 180
  // degrees of this meridian, so the grid and the basemap lie whole about it and the map tears
  // on the far side of the globe instead. Unset, longitudes are taken as supplied.
  std::optional<double> lon_origin;

  // (x, y) in metres, or (lon, lat) in degrees for LatLon, of the longitude as taken_lon takes
  // it. Never fails.
  std::pair<double, double> project(double lat, double lon) const;
  // The same of the longitude exactly as supplied.
  std::pair<double, double> project_as_supplied(double lat, double lon) const;
  // `lon`, or, when it lies more than 180 degrees from lon_origin, the same meridian within
  // (lon_origin - 180, lon_origin + 180]. A longitude already in range keeps its bits.
  double taken_lon(double lon) const;
  // The meridian a grid crossing the date line is taken about: the standard longitude of a
  // cone or the central one of a cylinder; nothing for the plain map, which has none, and for
  // polar stereographic, which goes all the way round.
  std::optional<double> central_lon() const;
  ProjParameters projection_info() const;
  std::int32_t map_proj() const;
  // "lambert_conformal_conic", "polar_stereographic_north", ...
  std::string_view kind() const;
  // The meridian opposite the one where the projected map tears apart, as the basemap's cut
  // takes it (lon_origin, else Greenwich); nothing for a projection that is continuous all the
  // way round.
  std::optional<double> cut_central_lon() const;
};

// Throws PythonError (ValueError) for a missing parameter, an unsupported
// MAP_PROJ or parameters that give the projection no finite constants.
Projector projector_from_spec(const ProjectionSpec& spec);

spec::ProjectionDescription describe_projection(const Projector& projector, const ProjectionSpec& spec);
spec::ProjectedProjectionDescription projection_description(const ProjectionSpec& spec);

// One float64 array argument, copied row-major.
struct Array2Data {
  std::vector<double> values;
  std::size_t ny = 0;
  std::size_t nx = 0;

  std::vector<float> to_f32() const;
};

// A two-dimensional float64 array in someone else's memory: the first
// element's address and the byte steps between rows and columns (either may
// be negative). `swap_bytes` marks elements stored in the other byte order.
struct StridedArrayView {
  const std::byte* first = nullptr;
  std::size_t ny = 0;
  std::size_t nx = 0;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t column_stride = 0;
  bool swap_bytes = false;
};

// Copies in logical row-major order; ValueError "{} must be a non-empty 2-D array".
Array2Data extract_array(std::string_view name, const StridedArrayView& view);
// ValueError "{} shape mismatch: expected ({}, {}), got ({}, {})".
void ensure_same_shape(const Array2Data& reference, const Array2Data& other, std::string_view name);
std::pair<Array2Data, Array2Data> extract_lat_lon_arrays(const StridedArrayView& lat, const StridedArrayView& lon);

// The arrays of a render call; the optional ones are absent when not passed.
struct ProjectedRenderArrays {
  Array2Data lat, lon, field;
  std::optional<Array2Data> contour_field, overlay_field, wind_u, wind_v;
};

struct RenderArrayViews {
  StridedArrayView lat, lon, field;
  std::optional<StridedArrayView> contour_field, overlay_field, wind_u, wind_v;
};

// lat, lon (shape checked against lat), field (checked against lat), then the
// optional arrays unchecked: their shapes are the pipeline's to compare.
ProjectedRenderArrays extract_projected_render_arrays(const RenderArrayViews& views);

struct MapFrame {
  std::uint32_t x_start = 0, y_start = 0, width = 1, height = 1;
  friend bool operator==(const MapFrame&, const MapFrame&) = default;
};

// The prepared projected surface of one grid.
struct Geometry {
  std::vector<double> x, y;
  std::array<spec::ProjectedCorner, 4> corners;
  ProjectedExtent valid_extent;
  ProjectedExtent padded_extent;
  Projector projector;
  MapFrame map_frame;
  std::uint32_t width = 1100, height = 850;
  spec::ProductVisualMode visual_mode = spec::ProductVisualMode::FilledMeteorology;
  bool colorbar = true;
  bool has_title = false;
  bool domain_frame = true;
};

// The canvas after defaults: size, colour bar, visual mode, title flag, domain frame.
struct CanvasChoice {
  std::uint32_t width, height;
  bool colorbar;
  spec::ProductVisualMode visual_mode;
  bool has_title;
  bool domain_frame;
};
CanvasChoice canvas_choice(const spec::FrameMembers& frame);

// Where the map renderer puts the map frame on a canvas of that choice.
MapFrame map_frame_for(const CanvasChoice& canvas);

Geometry prepare_projected_surface(const spec::ProjectedSurfaceSpec& spec, const Array2Data& lat,
                                   std::span<const double> lon);

spec::ProjectedGeometryMetadata geometry_metadata(std::string_view kind, const spec::ProjectedSurfaceSpec& spec,
                                                  const Geometry& geometry, std::size_t ny, std::size_t nx,
                                                  bool include_projected_domain);

spec::ProjectedGeometryMetadata geometry_description(const spec::ProjectedSurfaceSpec& spec, const Array2Data& lat,
                                                     const Array2Data& lon, bool include_projected_domain);

// Basemap layers projected into the frame; `white` selects the white-style layer set.
std::vector<ombrix_render::request::ProjectedLineOverlay> project_lines(const Projector& projector,
                                                                        const ProjectedExtent& extent, bool white);
std::vector<ombrix_render::request::ProjectedPolygonFill> project_polygons(const Projector& projector,
                                                                           const ProjectedExtent& extent, bool white);
// The same on given layers (the two above pass the process-wide basemap).
std::vector<ombrix_render::request::ProjectedLineOverlay> project_line_layers(
    const Projector& projector, const ProjectedExtent& extent,
    const std::vector<ombrix_render::features::StyledLonLatLayer>& layers);
std::vector<ombrix_render::request::ProjectedPolygonFill> project_polygon_layers(
    const Projector& projector, const ProjectedExtent& extent,
    std::vector<ombrix_render::features::StyledLonLatPolygonLayer> layers);

spec::ProjectedBasemapOverlayMetadata projected_overlay_description(const spec::ProjectedSurfaceSpec& spec,
                                                                    const Array2Data& lat, const Array2Data& lon,
                                                                    bool include_geometry);

}  // namespace ombrix_python::wrf_render::projection
