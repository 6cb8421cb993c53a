/*
 * Builds map requests and the grids, fields and layers they hold. The create functions check that
 * a list has one entry per grid point before moving it in. The MapRenderRequest factories take
 * over a field, choose its colour scale and set display defaults; contours and barbs are then
 * added, and refused if their grid differs from the field's. Those layers keep values without a
 * grid, so the field's grid must stay as it was when they were added.
 */
#include "ombrix_render/request.hpp"

#include <span>
#include <array>
#include <cmath>

#include "ombrix_render/error.hpp"
#include "ombrix_render/projected_map.hpp"

namespace ombrix_render::request {

namespace {
// True when a list of `count` entries covers an nx x ny grid; a product that
// overflows can never match a list length.
bool holds_grid(std::size_t count, std::size_t nx, std::size_t ny) {
  // Dividing avoids the overflow itself: with a 64-bit size_t, nx = 2^33 and ny = 2^31 would
  // multiply to 0 and match an empty list, but 2^31 exceeds the quotient 2^31 - 1. The nx test
  // prevents a division by zero.
  if (nx != 0 && ny > std::numeric_limits<std::size_t>::max() / nx) return false;
  return count == nx * ny;
}
}  // namespace

LatLonGrid LatLonGrid::create(std::size_t nx, std::size_t ny, ombrix_core::SharedFloats lat, ombrix_core::SharedFloats lon) {
  if (!holds_grid(lat.size(), nx, ny) || lon.size() != lat.size()) {
    throw OmbrixRenderError::invalid_grid_shape(nx, ny);
  }
  return LatLonGrid{std::move(lat), std::move(lon), nx, ny};
}

namespace {

// Coordinates match when equal or both missing: a grid with NaN points (outside a
// projection's domain, for example) is still the same grid as its copy.
bool same_coordinates(std::span<const float> a, std::span<const float> b) {
  // Grids that share one array skip the scan. The loop relies on the caller having found the
  // lengths equal, since it indexes b up to the size of a.
  if (a.data() == b.data()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i]) && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
  }
  return true;
}

}  // namespace

bool LatLonGrid::same_grid(const LatLonGrid& other) const {
  if (nx != other.nx || ny != other.ny || lat.size() != other.lat.size() || lon.size() != other.lon.size()) {
    return false;
  }
  return same_coordinates(lat, other.lat) && same_coordinates(lon, other.lon);
}

Field2D Field2D::create(std::string name, std::string units, LatLonGrid grid, std::vector<float> values) {
  if (!holds_grid(values.size(), grid.nx, grid.ny)) {
    throw OmbrixRenderError::invalid_grid_shape(grid.nx, grid.ny);
  }
  return Field2D{std::move(name), std::move(units), std::move(grid), std::move(values)};
}

// Returns explicit colours and levels whichever form is held, looking a preset up again on each
// call.
DiscreteColorScale ColorScale::resolved_discrete() const {
  if (const auto* d = std::get_if<DiscreteColorScale>(&value)) return *d;
  return weather::preset_scale(std::get<WeatherPreset>(value));
}

// A stride of 0 becomes 1, as a step of 0 would never advance. Grids are not compared here;
// add_wind_barbs does that first.
WindBarbLayer WindBarbLayer::from_fields(const Field2D& u, const Field2D& v, const WindBarbStyle& style) {
  return WindBarbLayer{u.values,
                       v.values,
                       std::max<std::size_t>(style.stride_x, 1),
                       std::max<std::size_t>(style.stride_y, 1),
                       style.color,
                       style.width,
                       style.length_px};
}

RgbaGridField RgbaGridField::create(LatLonGrid grid, std::vector<Color> rgba) {
  if (!holds_grid(rgba.size(), grid.nx, grid.ny)) throw OmbrixRenderError::invalid_grid_shape(grid.nx, grid.ny);
  return RgbaGridField{std::move(grid), std::move(rgba)};
}

// Role 3 gives "state"; 5 and above give "generic".
std::string_view line_role_text(std::uint8_t role) {
  static constexpr std::array<std::string_view, 5> kTexts = {"coast", "lake", "international", "state", "county"};
  return role < kTexts.size() ? kTexts[role] : "generic";
}

// The numbering is its own: lake is 2 here but 1 among the line roles.
std::string_view polygon_role_text(std::uint8_t role) {
  static constexpr std::array<std::string_view, 3> kTexts = {"ocean", "land", "lake"};
  return role < kTexts.size() ? kTexts[role] : "generic";
}

// Bytes 0 to 8 are cast unchanged, so they must match the enum's numbering; larger ones fall back
// to BelowRight.
PlaceLabelAnchor place_label_anchor_from_byte(std::uint8_t byte) {
  return byte <= 8 ? static_cast<PlaceLabelAnchor>(byte) : PlaceLabelAnchor::BelowRight;
}

namespace {
// The order must follow the numbering of ProductVisualMode, since both lookups below convert
// between position and enum by a cast.
constexpr std::array<std::string_view, 6> kVisualModeTexts = {
    "filled_meteorology", "upper_air_analysis", "overlay_analysis",
    "severe_diagnostic",  "panel_member",       "comparison_panel"};
}  // namespace

std::string_view visual_mode_text(ProductVisualMode mode) {
  return kVisualModeTexts[static_cast<std::size_t>(mode)];
}

std::optional<ProductVisualMode> visual_mode_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kVisualModeTexts.size(); ++i) {
    if (kVisualModeTexts[i] == text) return static_cast<ProductVisualMode>(i);
  }
  return std::nullopt;
}

namespace {
ProductKeyMetadata metadata_for(std::string_view slug, const std::string& units,
                                    std::optional<std::string> kind) {
  ProductKeyMetadata m;
  m.title = std::string(slug);
  m.units = units;
  m.product_kind = std::move(kind);
  return m;
}
}  // namespace

// One transparent colour over 0 to 1. It also serves as a marker: is_contour_only_placeholder
// compares against it, so a change here changes what that test recognises.
DiscreteColorScale contour_only_placeholder_scale() {
  return DiscreteColorScale{{0.0, 1.0}, {Color{0, 0, 0, 0}}, ExtendMode::Neither, std::nullopt};
}

MapRenderRequest MapRenderRequest::contour_only(Field2D field) {
  MapRenderRequest r(std::move(field), ColorScale::discrete(contour_only_placeholder_scale()));
  r.colorbar = false;
  r.visual_mode = ProductVisualMode::OverlayAnalysis;
  r.fill_level_density = 8;
  r.fill_min_levels = 5;
  r.color_interpolation = 8;
  return r;
}

MapRenderRequest MapRenderRequest::for_palette_fill(Field2D field, WeatherPalette palette,
                                                    std::vector<double> levels, ExtendMode extend) {
  MapRenderRequest r(std::move(field),
                     ColorScale::discrete(weather::palette_scale(palette, std::move(levels), extend, std::nullopt)));
  r.colorbar = true;
  r.visual_mode = ProductVisualMode::FilledMeteorology;
  return r;
}

MapRenderRequest MapRenderRequest::for_weather_product(Field2D field, WeatherProduct product) {
  const auto& info = weather::product_info(product);
  MapRenderRequest r(std::move(field), ColorScale::preset(info.preset));
  r.title = std::string(info.title);
  r.tick_step = info.tick_step;
  r.legend_note = LegendNote{"", weather::is_cape_ratio_product(product)};
  // Units come from r.field because the parameter was moved from above.
  r.product_metadata = metadata_for(info.title, r.field.units, std::nullopt);
  r.colorbar = true;
  r.visual_mode = ProductVisualMode::SevereDiagnostic;
  return r;
}

MapRenderRequest MapRenderRequest::for_derived_product(Field2D field, DerivedProduct product) {
  const auto& info = weather::product_info(product);
  // The preset is expanded here, whereas for_weather_product stores it and leaves that to
  // resolved_discrete.
  MapRenderRequest r(std::move(field), ColorScale::discrete(weather::preset_scale(info.preset)));
  r.title = std::string(info.title);
  r.tick_step = info.tick_step;
  r.legend_note = LegendNote{"", false};
  r.product_metadata = metadata_for(info.title, r.field.units, std::string("derived"));
  r.colorbar = true;
  r.visual_mode = info.severe_diagnostic ? ProductVisualMode::SevereDiagnostic : ProductVisualMode::FilledMeteorology;
  return r;
}

bool MapRenderRequest::is_contour_only_placeholder() const {
  if (rgba_grid || colorbar) return false;
  const auto* d = std::get_if<DiscreteColorScale>(&scale.value);
  // Compared by value, so an equal scale built elsewhere counts too; one stored as a preset does
  // not.
  return d != nullptr && *d == contour_only_placeholder_scale();
}

MapRenderRequest& MapRenderRequest::add_contour_field(const Field2D& f, std::vector<double> levels,
                                                      const ContourStyle& style) {
  // Checked before the push, so a mismatch leaves the request unchanged.
  if (!f.grid.same_grid(field.grid)) throw OmbrixRenderError::overlay_grid_mismatch("contour");
  contours.push_back(
      ContourLayer{f.values, std::move(levels), style.color, style.width, style.labels, style.show_extrema});
  return *this;
}

MapRenderRequest& MapRenderRequest::add_wind_barbs(const Field2D& u, const Field2D& v, const WindBarbStyle& style) {
  if (!u.grid.same_grid(field.grid)) throw OmbrixRenderError::overlay_grid_mismatch("wind_barb_u");
  if (!v.grid.same_grid(field.grid)) throw OmbrixRenderError::overlay_grid_mismatch("wind_barb_v");
  wind_barbs.push_back(WindBarbLayer::from_fields(u, v, style));
  return *this;
}

// Replaces earlier line overlays and fills rather than adding to them. Setting the domain makes
// validate_request demand a grid of at least 2 x 2 and one coordinate pair per point; nothing is
// checked here.
void MapRenderRequest::apply_projected_map(const projected_map::ProjectedMap& map) {
  projected_domain =
      ProjectedDomain{map.x, map.y, map.x_min, map.x_max, map.y_min, map.y_max, map.seam_central_lon};
  line_overlays = map.lines;
  polygon_fills = map.polygons;
}

}  // namespace ombrix_render::request
