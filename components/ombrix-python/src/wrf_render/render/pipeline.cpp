// The render pipeline of the projected-map service: the arrays and the
// specification checked against each other, the base map rendered through the
// map renderer in the grid's own projection (basemap, contours, barbs), an
// optional overlay pass laid over it, the PNG written, the render described.
// Every pairing of arrays and specification parts is checked before anything
// is rendered, so a refused call costs no render and writes no file.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ombrix_python/python_error.hpp"
#include "ombrix_python/wrf_render/render.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/renderer.hpp"
#include "ombrix_render/weather.hpp"

namespace ombrix_python::wrf_render::render {

namespace {

namespace req = ombrix_render::request;
using projection::Array2Data;
using projection::ensure_same_shape;

[[noreturn]] void to_runtime_error(const ombrix_render::error::OmbrixRenderError& error) {
  throw PythonError::runtime_error(error.what());
}

// Runs a renderer step, turning its error into RuntimeError with the display text.
template <typename Step>
auto renderer_step(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const ombrix_render::error::OmbrixRenderError& e) {
    to_runtime_error(e);
  }
}

void check_pairings(const spec::RenderSpec& spec, const projection::ProjectedRenderArrays& arrays) {
  if (arrays.contour_field) ensure_same_shape(arrays.field, *arrays.contour_field, "contour_field");
  if (arrays.overlay_field) {
    ensure_same_shape(arrays.field, *arrays.overlay_field, "overlay_field");
    if (!spec.overlay) throw PythonError::value_error("Overlay field provided without overlay spec");
  }
  if (arrays.wind_u.has_value() != arrays.wind_v.has_value()) {
    throw PythonError::value_error("wind_u and wind_v must both be provided or both be omitted");
  }
  if (arrays.wind_u) {
    ensure_same_shape(arrays.field, *arrays.wind_u, "wind_u");
    ensure_same_shape(arrays.field, *arrays.wind_v, "wind_v");
  }
  if (spec.overlay && !arrays.overlay_field) {
    throw PythonError::value_error("Overlay spec provided without overlay field array");
  }
  if (arrays.contour_field && !spec.contour) {
    throw PythonError::value_error("Contour field provided without contour spec");
  }
}

req::DiscreteColorScale color_scale(const spec::ScaleSpec& scale) {
  if (const auto* palette = std::get_if<spec::PaletteScale>(&scale.value)) {
    return ombrix_render::weather::palette_scale(spec::weather_palette_for(palette->palette), palette->levels,
                                                 palette->extend, palette->mask_below);
  }
  const auto& discrete = std::get<spec::DiscreteScale>(scale.value);
  return req::DiscreteColorScale{discrete.levels, discrete.colors, discrete.extend, discrete.mask_below};
}

req::LatLonGrid render_grid(const projection::ProjectedRenderArrays& arrays) {
  const std::size_t nx = arrays.field.nx;
  const std::size_t ny = arrays.field.ny;
  if (nx == 0 || ny == 0 || arrays.lat.values.size() != nx * ny || arrays.lon.values.size() != nx * ny) {
    to_runtime_error(ombrix_render::error::OmbrixRenderError::invalid_grid_shape(nx, ny));
  }
  req::LatLonGrid grid;
  grid.lat = arrays.lat.to_f32();
  grid.lon = arrays.lon.to_f32();
  grid.nx = nx;
  grid.ny = ny;
  return grid;
}

req::Field2D layer_field(std::string name, std::string units, const req::LatLonGrid& grid, const Array2Data& values) {
  return renderer_step([&] { return req::Field2D::create(std::move(name), std::move(units), grid, values.to_f32()); });
}

// Layers are appended directly rather than through the request's grid check:
// every layer here is built on the base field's own grid, and that check,
// comparing coordinates as floats, refuses a grid holding NaN even against
// itself, so a grid with a few missing coordinates could carry no contours or
// barbs at all.
void add_contour_layer(req::MapRenderRequest& request, const req::LatLonGrid& grid, const spec::RenderSpec& spec,
                       const Array2Data& values) {
  const auto field = layer_field(fmt::format("{} Contours", spec.product_key), spec.field_units, grid, values);
  const req::ContourStyle style = spec.contour->style.value_or(req::ContourStyle{{0, 0, 0, 255}, 1, false, false});
  request.contours.push_back(req::ContourLayer{field.values, spec.contour->levels, style.color, style.width,
                                               style.labels, style.show_extrema});
}

void add_wind_barbs(req::MapRenderRequest& request, const req::LatLonGrid& grid, const spec::RenderSpec& spec,
                    const Array2Data& u, const Array2Data& v) {
  const req::WindBarbStyle style = spec.wind_barbs.value_or(req::WindBarbStyle{8, 8, {0, 0, 0, 255}, 1, 20.0});
  const auto field_u = layer_field(fmt::format("{} Wind U", spec.product_key), "kt", grid, u);
  const auto field_v = layer_field(fmt::format("{} Wind V", spec.product_key), "kt", grid, v);
  request.wind_barbs.push_back(req::WindBarbLayer::from_fields(field_u, field_v, style));
}

// A request in the grid's projected frame, with the renderer's filled-map defaults.
req::MapRenderRequest framed_request(req::Field2D field, const spec::ScaleSpec& scale,
                                     const projection::Geometry& geometry, const spec::RenderSpec& spec) {
  auto request = req::MapRenderRequest::for_palette_fill(std::move(field), req::WeatherPalette::Cape, {},
                                                         req::ExtendMode::Both);
  request.scale = req::ColorScale::discrete(color_scale(scale));
  request.width = geometry.width;
  request.height = geometry.height;
  request.supersample_factor = 1;
  const auto& e = geometry.padded_extent;
  request.projected_domain = req::ProjectedDomain{geometry.x, geometry.y, e.x_min, e.x_max, e.y_min, e.y_max};
  if (spec.frame.domain_frame.value_or(true)) request.domain_frame = req::DomainFrameStyle{5, {0, 0, 0, 255}, 3, true, true, true};
  return request;
}

req::MapRenderRequest build_base_request(req::Field2D field, const projection::Geometry& geometry,
                                         const spec::RenderSpec& spec) {
  auto request = framed_request(std::move(field), spec.scale, geometry, spec);
  request.tick_step = spec.frame.tick_step;
  request.title = spec.frame.title;
  request.subtitle_left = spec.frame.subtitle_left;
  request.subtitle_center = spec.frame.subtitle_center;
  request.subtitle_right = spec.frame.subtitle_right;
  request.background = {255, 255, 255, 255};
  request.colorbar = geometry.colorbar;
  request.visual_mode = geometry.visual_mode;
  const auto style = spec.frame.basemap_style.value_or(spec::BasemapStyle::None);
  if (style != spec::BasemapStyle::None) {
    const bool white = style == spec::BasemapStyle::White;
    request.polygon_fills = projection::project_polygons(geometry.projector, geometry.padded_extent, white);
    request.line_overlays = projection::project_lines(geometry.projector, geometry.padded_extent, white);
  }
  return request;
}

// The overlay pass is laid over the base canvas pixel for pixel, so it is laid
// out as the base is (same colour-bar band, same title band, empty titles):
// otherwise its map frame would be taller than the base's and every overlay
// feature would land off its place. Its own chrome is cleared afterwards.
req::MapRenderRequest build_overlay_request(const spec::RenderSpec& spec, const req::LatLonGrid& grid,
                                            const Array2Data& values, const projection::Geometry& geometry,
                                            const spec::OverlaySpec& overlay) {
  // The renderer titles a map by its field's name: over an untitled base (an empty product key and
  // no title) the overlay's field goes unnamed, so it has no title band either.
  std::string name = geometry.has_title ? fmt::format("{} Overlay", spec.product_key) : std::string();
  auto field = layer_field(std::move(name), spec.field_units, grid, values);
  auto request = framed_request(std::move(field), overlay.scale, geometry, spec);
  if (geometry.has_title) {
    request.title = request.subtitle_left = request.subtitle_center = request.subtitle_right = std::string();
  }
  request.background = {0, 0, 0, 0};
  request.colorbar = geometry.colorbar;
  if (request.domain_frame) {  // the base draws the frame
    request.domain_frame->outline = false;
    request.domain_frame->color = {0, 0, 0, 0};
  }
  // A mode laid out otherwise than the base's (a panel mode over a full-size map, or the other
  // way) would move the overlay's frame off the base's; the overlay then takes the base's mode.
  const auto mode = overlay.visual_mode.value_or(req::ProductVisualMode::OverlayAnalysis);
  const projection::CanvasChoice own{geometry.width, geometry.height, geometry.colorbar, mode, geometry.has_title,
                                     geometry.domain_frame};
  request.visual_mode = projection::map_frame_for(own) == geometry.map_frame ? mode : geometry.visual_mode;
  return request;
}

// Makes everything of the overlay canvas outside the map frame transparent: its
// colour bar and ticks belong to the overlay's own scale, not to the map. (The
// overlay's domain frame is transparent and has no outline, which keeps its
// colour bar in the layout's band below the frame instead of right under the
// data.)
void clear_outside_map_frame(ombrix_render::image::RgbaImage& canvas, const projection::MapFrame& frame) {
  const std::uint64_t x_end = std::uint64_t{frame.x_start} + frame.width;
  const std::uint64_t y_end = std::uint64_t{frame.y_start} + frame.height;
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    const bool row_inside = y >= frame.y_start && y < y_end;
    for (std::uint32_t x = 0; x < canvas.width; ++x) {
      if (row_inside && x >= frame.x_start && x < x_end) continue;
      std::uint8_t* p = canvas.at(x, y);
      p[0] = p[1] = p[2] = p[3] = 0;
    }
  }
}

// The renderer titles a map without a title of its own by its field's name, the
// product key: the surface is laid out, and described, with that title band.
spec::ProjectedSurfaceSpec surface_spec_of(const spec::RenderSpec& spec) {
  spec::ProjectedSurfaceSpec surface{spec.projection, spec.frame};
  const auto& f = spec.frame;
  const bool titled = f.title || f.subtitle_left || f.subtitle_center || f.subtitle_right;
  if (!titled && !spec.product_key.empty()) surface.frame.title = spec.product_key;
  return surface;
}

}  // namespace

void check_canvas_size(const spec::FrameMembers& frame) {
  const std::uint32_t width = frame.width.value_or(1100);
  const std::uint32_t height = frame.height.value_or(850);
  for (const auto& [name, side] : {std::pair{"width", width}, std::pair{"height", height}}) {
    if (side == 0 || side > kMaxCanvasSide) {
      throw PythonError::value_error(fmt::format("{} must be between 1 and {} pixels, got {}", name, kMaxCanvasSide, side));
    }
  }
  if (std::uint64_t{width} * height > kMaxCanvasArea) {
    throw PythonError::value_error(fmt::format("width x height must be at most {} pixels, got {}x{}", kMaxCanvasArea,
                                               width, height));
  }
}

void check_scale(const spec::ScaleSpec& scale, std::string_view name) {
  const auto& levels = std::visit([](const auto& s) -> const std::vector<double>& { return s.levels; }, scale.value);
  if (levels.size() < 2) {
    throw PythonError::value_error(fmt::format("{}.levels must hold at least 2 values, got {}", name, levels.size()));
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (!std::isfinite(levels[i]) || (i > 0 && !(levels[i] > levels[i - 1]))) {
      throw PythonError::value_error(fmt::format("{}.levels must be finite and strictly increasing", name));
    }
  }
  const auto* discrete = std::get_if<spec::DiscreteScale>(&scale.value);
  if (discrete != nullptr && discrete->colors.empty()) {
    throw PythonError::value_error(fmt::format("{}.colors must not be empty", name));
  }
}

void check_render_spec(const spec::RenderSpec& spec) {
  check_canvas_size(spec.frame);
  check_scale(spec.scale, "scale");
  if (spec.overlay) check_scale(spec.overlay->scale, "overlay.scale");
}

spec::ProjectedMapRenderMetadata render_projected_map_impl(spec::RenderSpec spec,
                                                           projection::ProjectedRenderArrays arrays) {
  check_pairings(spec, arrays);
  const spec::ProjectedSurfaceSpec surface = surface_spec_of(spec);
  const projection::Geometry geometry = projection::prepare_projected_surface(surface, arrays.lat, arrays.lon.values);
  // Without one finite projected point there is no extent to draw: the renderer
  // would lay out an empty frame, so the grid is refused as input instead.
  if (!std::isfinite(geometry.valid_extent.x_min)) {
    throw PythonError::value_error("lat and lon hold no grid point with a finite projection");
  }
  const req::LatLonGrid grid = render_grid(arrays);
  auto base_field = layer_field(spec.product_key, spec.field_units, grid, arrays.field);
  auto base = build_base_request(std::move(base_field), geometry, spec);
  if (!spec.overlay && arrays.contour_field) add_contour_layer(base, grid, spec, *arrays.contour_field);
  if (arrays.wind_u) add_wind_barbs(base, grid, spec, *arrays.wind_u, *arrays.wind_v);

  const ombrix_render::QuillRenderer renderer;
  auto canvas = renderer_step([&] { return renderer.render_image(base); });
  if (spec.overlay) {
    auto overlay = build_overlay_request(spec, grid, *arrays.overlay_field, geometry, *spec.overlay);
    if (arrays.contour_field) add_contour_layer(overlay, grid, spec, *arrays.contour_field);
    auto overlay_canvas = renderer_step([&] { return renderer.render_image(overlay); });
    clear_outside_map_frame(overlay_canvas, geometry.map_frame);
    strip_overlay_background(overlay_canvas);
    alpha_composite(canvas, overlay_canvas);
  }
  write_png(spec.output_path, canvas);

  spec::ProjectedMapRenderMetadata meta;
  meta.output_path = spec.output_path;
  meta.geometry = projection::geometry_metadata("projected_map_render", surface, geometry, arrays.lat.ny,
                                                arrays.lat.nx, false);
  meta.layers = spec::ProjectedMapLayers{spec.frame.basemap_style.value_or(spec::BasemapStyle::None),
                                         arrays.contour_field.has_value(), spec.overlay.has_value(),
                                         arrays.wind_u.has_value()};
  return meta;
}

}  // namespace ombrix_python::wrf_render::render
