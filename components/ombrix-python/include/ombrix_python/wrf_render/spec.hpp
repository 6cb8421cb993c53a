#pragma once

// The JSON specifications of the projected-map service: the WRF projection
// attributes, the render specification with its colour scales, contours,
// overlay and basemap style, and the projected surface specification of the
// geometry and overlay documents. Records hold what the text said; defaults
// are applied where the values are used (except a scale's `extend`, which
// reads as Both when absent).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ombrix_core/json_read.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_python::wrf_render::spec {

using ombrix_render::request::Color;
using ombrix_render::request::ContourStyle;
using ombrix_render::request::ExtendMode;
using ombrix_render::request::ProductVisualMode;
using ombrix_render::request::WindBarbStyle;
using ombrix_render::weather::WeatherPalette;

// WRF global attributes MAP_PROJ, TRUELAT1, TRUELAT2, STAND_LON, CEN_LAT, CEN_LON.
struct ProjectionSpec {
  std::int32_t map_proj = 0;
  std::optional<double> truelat1;
  std::optional<double> truelat2;
  std::optional<double> stand_lon;
  std::optional<double> cen_lat;
  std::optional<double> cen_lon;
};

enum class BasemapStyle : std::uint8_t { Filled, White, None };
std::string_view basemap_style_text(BasemapStyle style);

// The palettes a specification may name (the renderer's CapeRatio and
// TemperatureAdvection have no name here).
enum class PaletteSpec : std::uint8_t {
  Cape, ThreeCape, Ehi, Srh, Stp, LapseRate, Uh, MlMetric, Reflectivity, Winds, Temperature, Dewpoint, Rh,
  RelVort, SimIr, GeopotAnomaly, Precip, ShadedOverlay,
};
std::string_view palette_name(PaletteSpec palette);
WeatherPalette weather_palette_for(PaletteSpec palette);

struct PaletteScale {
  PaletteSpec palette = PaletteSpec::Cape;
  std::vector<double> levels;
  ExtendMode extend = ExtendMode::Both;
  std::optional<double> mask_below;
};

struct DiscreteScale {
  std::vector<double> levels;
  std::vector<Color> colors;
  ExtendMode extend = ExtendMode::Both;
  std::optional<double> mask_below;
};

// A colour scale, tagged by `kind` ("palette" or "discrete").
struct ScaleSpec {
  std::variant<PaletteScale, DiscreteScale> value;
};

struct ContourSpec {
  std::vector<double> levels;
  std::optional<ContourStyle> style;
};

struct OverlaySpec {
  ScaleSpec scale;
  std::optional<ProductVisualMode> visual_mode;
};

// The members a map canvas is dressed with, shared by the render and surface specifications.
struct FrameMembers {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<bool> colorbar;
  std::optional<double> tick_step;
  std::optional<std::string> title;
  std::optional<std::string> subtitle_left;
  std::optional<std::string> subtitle_center;
  std::optional<std::string> subtitle_right;
  std::optional<ProductVisualMode> visual_mode;
  std::optional<BasemapStyle> basemap_style;
  std::optional<bool> domain_frame;
};

struct RenderSpec {
  std::string output_path;
  std::string product_key;
  std::string field_units;
  ScaleSpec scale;
  ProjectionSpec projection;
  FrameMembers frame;
  std::optional<ContourSpec> contour;
  std::optional<OverlaySpec> overlay;
  std::optional<WindBarbStyle> wind_barbs;
};

struct ProjectedSurfaceSpec {
  ProjectionSpec projection;
  FrameMembers frame;
};

// Readers of parsed JSON values; every refusal is an ombrix_core::json::ReadError.
ProjectionSpec read_projection_spec(const ombrix_core::json::Value& value);
// {"projection": ProjectionSpec}, or a one-element array.
ProjectionSpec read_projection_spec_holder(const ombrix_core::json::Value& value);
// An output_path holding a NUL is refused as well, with ValueError (PythonError).
RenderSpec read_render_spec(const ombrix_core::json::Value& value);
ProjectedSurfaceSpec read_projected_surface_spec(const ombrix_core::json::Value& value);
ScaleSpec read_scale_spec(const ombrix_core::json::Value& value);

// The style records of the map renderer in their JSON forms.
Color read_color(const ombrix_core::json::Value& value);
ContourStyle read_contour_style(const ombrix_core::json::Value& value);
WindBarbStyle read_wind_barb_style(const ombrix_core::json::Value& value);

}  // namespace ombrix_python::wrf_render::spec
