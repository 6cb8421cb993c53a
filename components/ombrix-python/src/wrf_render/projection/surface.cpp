// The projected surface of a grid: every point projected, the extent of the
// finite points, that extent widened to the map frame's aspect ratio, the four
// grid corners, and where the map frame sits on the canvas.
#include <algorithm>
#include <cmath>

#include "ombrix_python/wrf_render/projection.hpp"
#include "ombrix_render/numeric.hpp"
#include "ombrix_render/presentation.hpp"
#include "ombrix_render/render/layout.hpp"

namespace ombrix_python::wrf_render::projection {

namespace {

using ombrix_render::sat_add;
using spec::ProductVisualMode;

constexpr double kDegToRad = 0.017453292519943295;

// The valid extent widened on one axis, centred, to the frame's aspect ratio.
ProjectedExtent padded_to_aspect(const ProjectedExtent& valid, double aspect) {
  const double w = std::max(valid.x_max - valid.x_min, 1e-12);
  const double h = std::max(valid.y_max - valid.y_min, 1e-12);
  ProjectedExtent padded = valid;
  if (w / h > aspect) {
    const double p = (w / aspect - h) * 0.5;
    padded.y_min -= p;
    padded.y_max += p;
  } else {
    const double p = (aspect * h - w) * 0.5;
    padded.x_min -= p;
    padded.x_max += p;
  }
  return padded;
}

spec::ProjectedCorner corner_at(const Projector& projector, const Array2Data& lat, std::span<const double> lon,
                                std::size_t index, std::string_view name, std::size_t point) {
  const auto [x, y] = projector.project(lat.values[point], lon[point]);
  return spec::ProjectedCorner{index, std::string(name), lat.values[point], lon[point], x, y};
}

// Whether the grid's longitudes, as supplied, jump by more than half a turn between
// neighbouring points: the grid crosses the date line (or, in 0..360 longitudes, Greenwich), and
// projected as supplied the cells there would be drawn across the whole map.
bool crosses_longitude_jump(std::span<const double> lon, std::size_t ny, std::size_t nx) {
  const auto jumps = [&](std::size_t a, std::size_t b) { return std::abs(lon[a] - lon[b]) > 180.0; };
  for (std::size_t r = 0; r < ny; ++r) {
    for (std::size_t c = 0; c < nx; ++c) {
      const std::size_t i = r * nx + c;
      if ((c + 1 < nx && jumps(i, i + 1)) || (r + 1 < ny && jumps(i, i + nx))) return true;
    }
  }
  return false;
}

// The mean direction of the finite longitudes: the middle of a plain map's grid wherever it
// lies on the globe.
std::optional<double> mean_longitude(std::span<const double> lon) {
  double s = 0.0, c = 0.0;
  for (const double v : lon) {
    if (!std::isfinite(v)) continue;
    s += std::sin(v * kDegToRad);
    c += std::cos(v * kDegToRad);
  }
  if (s == 0.0 && c == 0.0) return std::nullopt;
  return std::atan2(s, c) / kDegToRad;
}

// Whether some finite longitude lies more than half a turn from the reference meridian, as a
// grid given in 0..360 longitudes does west of Greenwich: the cone and the cylinder would take
// the whole turn into its angle.
bool beyond_half_turn(std::span<const double> lon, double reference) {
  return std::any_of(lon.begin(), lon.end(), [reference](double v) { return std::abs(v - reference) > 180.0; });
}

// A grid that crosses the jump, or lies more than half a turn from the central meridian (Greenwich
// for the plain map), is taken about a meridian of its own, so 0..360 and -180..180 longitudes
// draw the same map; every other grid keeps its longitudes, and its map, exactly as before.
std::optional<double> longitude_origin(const Projector& projector, std::span<const double> lon, std::size_t ny,
                                       std::size_t nx) {
  if (std::holds_alternative<Projector::PolarStereographic>(projector.value)) return std::nullopt;
  const auto central = projector.central_lon();
  if (!crosses_longitude_jump(lon, ny, nx) && !beyond_half_turn(lon, central.value_or(0.0))) return std::nullopt;
  if (central) return central;
  return mean_longitude(lon);
}

spec::PixelBounds pixel_bounds_of(const MapFrame& frame) {
  return spec::PixelBounds{frame.x_start, frame.y_start, sat_add(frame.x_start, frame.width),
                           sat_add(frame.y_start, frame.height)};
}

}  // namespace

CanvasChoice canvas_choice(const spec::FrameMembers& frame) {
  const bool has_title = frame.title || frame.subtitle_left || frame.subtitle_center || frame.subtitle_right;
  return CanvasChoice{frame.width.value_or(1100),
                      frame.height.value_or(850),
                      frame.colorbar.value_or(true),
                      frame.visual_mode.value_or(ProductVisualMode::FilledMeteorology),
                      has_title,
                      frame.domain_frame.value_or(true)};
}

// The frame is the renderer's own layout of that canvas, the map area shortened
// where a domain frame keeps it clear of the colour bar's labels, so the
// projected extent is fitted to, and the reply reports, the rectangle the map is
// drawn into.
MapFrame map_frame_for(const CanvasChoice& canvas) {
  namespace layout = ombrix_render::render;
  const auto l = layout::compute_layout(canvas.width, canvas.height, canvas.colorbar, canvas.has_title,
                                        ombrix_render::presentation::RenderPresentation::for_mode(canvas.visual_mode),
                                        ombrix_render::request::ChromeScale::auto_default());
  return MapFrame{l.map_x, l.map_y, l.map_width,
                  layout::domain_frame_map_height(l, canvas.colorbar, canvas.domain_frame)};
}

Geometry prepare_projected_surface(const spec::ProjectedSurfaceSpec& spec, const Array2Data& lat,
                                   std::span<const double> lon) {
  const CanvasChoice canvas = canvas_choice(spec.frame);
  Geometry g;
  g.projector = projector_from_spec(spec.projection);
  g.projector.lon_origin = longitude_origin(g.projector, lon, lat.ny, lat.nx);
  g.width = canvas.width;
  g.height = canvas.height;
  g.colorbar = canvas.colorbar;
  g.visual_mode = canvas.visual_mode;
  g.has_title = canvas.has_title;
  g.domain_frame = canvas.domain_frame;
  g.map_frame = map_frame_for(canvas);
  const double aspect = static_cast<double>(g.map_frame.width) / static_cast<double>(std::max(g.map_frame.height, 1u));

  const std::size_t count = lat.values.size();
  g.x.resize(count);
  g.y.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto [x, y] = g.projector.project(lat.values[i], lon[i]);
    g.x[i] = x;
    g.y[i] = y;
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    g.valid_extent.x_min = std::min(g.valid_extent.x_min, x);
    g.valid_extent.x_max = std::max(g.valid_extent.x_max, x);
    g.valid_extent.y_min = std::min(g.valid_extent.y_min, y);
    g.valid_extent.y_max = std::max(g.valid_extent.y_max, y);
  }

  const std::size_t ny = lat.ny;
  const std::size_t nx = lat.nx;
  g.corners = {corner_at(g.projector, lat, lon, 0, "top_left", 0),
               corner_at(g.projector, lat, lon, 1, "bottom_right", (ny - 1) * nx + nx - 1),
               corner_at(g.projector, lat, lon, 2, "bottom_left", (ny - 1) * nx),
               corner_at(g.projector, lat, lon, 3, "top_right", nx - 1)};
  g.padded_extent = padded_to_aspect(g.valid_extent, aspect);
  return g;
}

spec::ProjectedGeometryMetadata geometry_metadata(std::string_view kind, const spec::ProjectedSurfaceSpec& spec,
                                                  const Geometry& geometry, std::size_t ny, std::size_t nx,
                                                  bool include_projected_domain) {
  const CanvasChoice canvas = canvas_choice(spec.frame);
  const spec::PixelBounds bounds = pixel_bounds_of(geometry.map_frame);
  spec::ProjectedGeometryMetadata meta;
  meta.kind = std::string(kind);
  meta.grid_shape = spec::GridShape{ny, nx};
  meta.pixel_bounds = bounds;
  meta.data_extent = geometry.padded_extent;
  meta.valid_data_extent = geometry.valid_extent;
  meta.projection_info = geometry.projector.projection_info();
  meta.projection = describe_projection(geometry.projector, spec.projection);
  meta.extents = spec::ProjectedExtents{geometry.padded_extent, geometry.valid_extent};
  meta.layout = spec::ProjectedLayout{bounds,          canvas.width,    canvas.height, 0, canvas.visual_mode,
                                      canvas.colorbar, canvas.has_title};
  meta.projected_corners = geometry.corners;
  if (include_projected_domain) {
    const auto& e = geometry.padded_extent;
    meta.projected_domain = ombrix_render::request::ProjectedDomain{geometry.x, geometry.y, e.x_min, e.x_max, e.y_min,
                                                                    e.y_max};
  }
  return meta;
}

spec::ProjectedGeometryMetadata geometry_description(const spec::ProjectedSurfaceSpec& spec, const Array2Data& lat,
                                                     const Array2Data& lon, bool include_projected_domain) {
  const Geometry geometry = prepare_projected_surface(spec, lat, lon.values);
  return geometry_metadata("projected_geometry", spec, geometry, lat.ny, lat.nx, include_projected_domain);
}

}  // namespace ombrix_python::wrf_render::projection
