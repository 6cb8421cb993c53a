#pragma once
// The map render request: one scalar field on a latitude/longitude grid, the
// colour scale that fills it, overlay layers, the projected frame, titles and
// presentation options. The renderer reads it and never changes it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ombrix_core/shared_list.hpp"
#include "ombrix_core/product_metadata.hpp"
#include "ombrix_render/color_scale.hpp"
#include "ombrix_render/weather.hpp"

namespace ombrix_render::projected_map {
struct ProjectedMap;
}

namespace ombrix_render::request {

using weather::DerivedProduct;
using weather::WeatherPalette;
using weather::WeatherPreset;
using weather::WeatherProduct;

// Render-side grid (32-bit degrees, row-major, nx columns by ny rows).
// Copies of a grid share its coordinate lists (a map request copies its field's grid).
struct LatLonGrid {
  ombrix_core::SharedFloats lat;
  ombrix_core::SharedFloats lon;
  std::size_t nx = 0;
  std::size_t ny = 0;

  // lat must hold nx*ny values and lon as many; else InvalidGridShape{nx, ny}.
  static LatLonGrid create(std::size_t nx, std::size_t ny, ombrix_core::SharedFloats lat, ombrix_core::SharedFloats lon);
  std::size_t point_count() const { return lat.size(); }
  // Equal shape and every coordinate equal as 32-bit floats (NaN never matches).
  bool same_grid(const LatLonGrid& other) const;
};

// Render-side field; values hold nx*ny 32-bit floats (NaN = missing).
struct Field2D {
  std::string name;
  std::string units;
  LatLonGrid grid;
  std::vector<float> values;

  // values must hold nx*ny elements; else InvalidGridShape{nx, ny}.
  static Field2D create(std::string name, std::string units, LatLonGrid grid, std::vector<float> values);
};

struct ColorScale {
  std::variant<DiscreteColorScale, WeatherPreset> value;

  static ColorScale discrete(DiscreteColorScale scale) { return ColorScale{std::move(scale)}; }
  static ColorScale preset(WeatherPreset preset) { return ColorScale{preset}; }
  // A copy of the discrete scale, or the preset's built-in scale.
  DiscreteColorScale resolved_discrete() const;
};

struct ContourStyle {
  Color color;
  std::uint32_t width = 1;
  bool labels = false;
  bool show_extrema = false;
  friend bool operator==(const ContourStyle&, const ContourStyle&) = default;
};

// Copies of a layer share its values: the maps of one domain that contour the
// same field carry the same layer.
struct ContourLayer {
  ombrix_core::SharedFloats values;
  std::vector<double> levels;
  Color color;
  std::uint32_t width = 1;
  bool labels = false;
  bool show_extrema = false;
};

struct WindBarbStyle {
  std::size_t stride_x = 1;
  std::size_t stride_y = 1;
  Color color;
  std::uint32_t width = 1;
  double length_px = 0.0;
  friend bool operator==(const WindBarbStyle&, const WindBarbStyle&) = default;
};

// Copies of a layer share its value lists: the maps of one wind field on one
// domain carry the same barbs.
struct WindBarbLayer {
  ombrix_core::SharedFloats u;  // knots
  ombrix_core::SharedFloats v;  // knots
  std::size_t stride_x = 1;
  std::size_t stride_y = 1;
  Color color;
  std::uint32_t width = 1;
  double length_px = 0.0;

  // Copies both value lists unchecked; strides raised to at least 1.
  static WindBarbLayer from_fields(const Field2D& u, const Field2D& v, const WindBarbStyle& style);
};

struct RgbaGridField {
  LatLonGrid grid;
  std::vector<Color> rgba;  // one per grid point

  static RgbaGridField create(LatLonGrid grid, std::vector<Color> rgba);
};

struct ProjectedDomain {
  ombrix_core::SharedDoubles x;  // copies share the lists, as the grid's coordinates
  ombrix_core::SharedDoubles y;
  double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
  // The projection's central longitude when it cuts the globe along the
  // opposite meridian (projection::ResolvedProjector::seam_central_lon): grid
  // cells joining the two sides of that cut are not drawn. None: no cut known.
  std::optional<double> seam_central_lon = std::nullopt;
};

enum class LineRole : std::uint8_t { Coast = 0, Lake = 1, International = 2, State = 3, County = 4, Generic = 5 };
enum class PolygonRole : std::uint8_t { Ocean = 0, Land = 1, Lake = 2, Generic = 3 };
// Text forms used in the projected basemap overlay documents; unknown bytes read "generic".
std::string_view line_role_text(std::uint8_t role);
std::string_view polygon_role_text(std::uint8_t role);

using XY = std::pair<double, double>;

struct ProjectedLineOverlay {
  std::vector<XY> points;  // projected metres
  Color color;
  std::uint32_t width = 1;
  std::uint8_t role = static_cast<std::uint8_t>(LineRole::Generic);  // LineRole byte
};

struct ProjectedPolygonFill {
  std::vector<std::vector<XY>> rings;  // outline first, then holes
  Color color;
  std::uint8_t role = static_cast<std::uint8_t>(PolygonRole::Generic);  // PolygonRole byte
};

enum class PlaceLabelAnchor : std::uint8_t {
  Center = 0, Left = 1, Right = 2, Above = 3, Below = 4, AboveLeft = 5, AboveRight = 6, BelowLeft = 7, BelowRight = 8,
};
PlaceLabelAnchor place_label_anchor_from_byte(std::uint8_t byte);

struct ProjectedPlaceLabel {
  std::optional<std::string> text;
  double x = 0.0, y = 0.0;
  std::uint32_t marker_radius_px = 0;
  Color marker_fill;
  Color marker_stroke;
  std::uint32_t marker_stroke_px = 0;
  Color text_color;
  Color halo_color;
  std::uint32_t halo_px = 0;
  std::uint32_t size_class = 0;
  std::int32_t offset_x_px = 0, offset_y_px = 0;
  PlaceLabelAnchor anchor = PlaceLabelAnchor::BelowRight;
  bool bold = false;
  std::uint8_t style_tier = 0;
};

struct ProjectedPointMarker {
  double x = 0.0, y = 0.0;
  Color color;
  std::uint32_t size_px = 1;
  std::uint32_t line_width_px = 1;
  std::uint8_t style = 0;  // 0 circle, 1 plus, other: diagonal cross
};

struct LegendNote {
  std::string text;
  bool ratio = false;
};

struct DomainFrameStyle {
  std::uint32_t padding_px = 5;
  Color color{0, 0, 0, 255};
  std::uint32_t line_width_px = 3;
  bool clear_outside = true;
  bool outline = true;
  bool enabled = true;
};

struct ChromeScale {
  struct Auto {
    std::uint32_t reference_width = 1200;
    std::uint32_t reference_height = 900;
    float min = 1.0f;
    float max = 3.0f;
  };
  struct Fixed {
    float value = 1.0f;
  };
  std::variant<Auto, Fixed> value = Auto{};

  static ChromeScale auto_default() { return ChromeScale{}; }
  static ChromeScale fixed(float v) { return ChromeScale{Fixed{v}}; }
};

enum class ProductVisualMode : std::uint8_t {
  FilledMeteorology = 0, UpperAirAnalysis = 1, OverlayAnalysis = 2, SevereDiagnostic = 3, PanelMember = 4,
  ComparisonPanel = 5,
};
std::string_view visual_mode_text(ProductVisualMode mode);
std::optional<ProductVisualMode> visual_mode_from_text(std::string_view text);

// Description of the product a map shows (the builders fill the recipe slug as
// its title, the units and, for derived products, the kind "derived").
using ProductKeyMetadata = ombrix_core::ProductKeyMetadata;

inline constexpr std::size_t kNeverSplit = std::numeric_limits<std::size_t>::max();

struct MapRenderRequest {
  Field2D field;
  std::optional<RgbaGridField> rgba_grid;
  std::optional<ProductKeyMetadata> product_metadata;
  ColorScale scale;
  std::optional<std::string> title;
  std::optional<std::string> subtitle_left;
  std::optional<std::string> subtitle_center;
  std::optional<std::string> subtitle_right;
  std::optional<ProjectedDomain> projected_domain;
  std::vector<ProjectedPolygonFill> polygon_fills;
  std::vector<ProjectedPolygonFill> overlay_polygon_fills;
  std::vector<ProjectedPlaceLabel> place_labels;
  std::vector<ProjectedPointMarker> point_markers;
  std::vector<ProjectedLineOverlay> line_overlays;
  std::vector<ContourLayer> contours;
  std::vector<WindBarbLayer> wind_barbs;
  std::optional<LegendNote> legend_note;
  std::optional<double> tick_step;
  std::size_t colorbar_level_density = 1;
  std::size_t colorbar_min_levels = kNeverSplit;
  bool colorbar_continuous = false;
  std::optional<DomainFrameStyle> domain_frame;
  std::size_t fill_level_density = 1;
  std::size_t fill_min_levels = kNeverSplit;
  std::size_t color_interpolation = 1;
  ChromeScale chrome_scale;
  std::uint32_t width = 1100;
  std::uint32_t height = 850;
  Color background{255, 255, 255, 255};
  std::uint32_t supersample_factor = 1;
  bool colorbar = false;
  ProductVisualMode visual_mode = ProductVisualMode::FilledMeteorology;

  // Builders.
  static MapRenderRequest contour_only(Field2D field);
  static MapRenderRequest for_palette_fill(Field2D field, WeatherPalette palette, std::vector<double> levels,
                                           ExtendMode extend);
  static MapRenderRequest for_weather_product(Field2D field, WeatherProduct product);
  static MapRenderRequest for_derived_product(Field2D field, DerivedProduct product);

  // True when the scale is exactly the transparent placeholder of contour_only
  // (and there is no RGBA layer and no colour bar).
  bool is_contour_only_placeholder() const;

  // Layer operations; on error the request is unchanged.
  MapRenderRequest& add_contour_field(const Field2D& field, std::vector<double> levels, const ContourStyle& style);
  MapRenderRequest& add_wind_barbs(const Field2D& u, const Field2D& v, const WindBarbStyle& style);
  void set_rgba_grid(RgbaGridField grid) { rgba_grid = std::move(grid); }
  void apply_projected_map(const projected_map::ProjectedMap& map);

  // Every member not named at its default.
  MapRenderRequest(Field2D f, ColorScale s) : field(std::move(f)), scale(std::move(s)) {}
};

// The transparent placeholder scale of contour-only requests.
DiscreteColorScale contour_only_placeholder_scale();

}  // namespace ombrix_render::request
