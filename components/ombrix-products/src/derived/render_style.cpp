/*
 * Decides how each ordinary derived recipe looks and builds its map request from the computed
 * grids. A recipe is looked up in a style table, its grid is fetched and narrowed to float, and a
 * colour scale is chosen by the style's kind. Chrome, titles and the projected map are added next.
 * In contour mode 3 the cell values are then replaced by contour polygons, which needs the
 * projected map to be in place already. Wind barbs come last, for the one recipe that has them.
 */
#include "ombrix_products/derived/render_style.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <array>
#include <cmath>
#include <limits>

#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/direct/render_request.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"
#include "ombrix_render/colormap.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::derived {

namespace {

namespace render = ombrix_render::render;
namespace rq = ombrix_render::request;
using ombrix_render::weather::DerivedProduct;
using ombrix_render::weather::WeatherPalette;
using ombrix_render::weather::WeatherProduct;
using rq::Color;
using rq::ColorScale;
using rq::DiscreteColorScale;
using rq::ExtendMode;
using rq::ProductVisualMode;
using R = DerivedRecipe;
using Member = std::optional<Grid> DerivedComputedFields::*;

// Metres per second to knots: a 10 m/s wind becomes about 19.44 kt.
constexpr double kKnotsPerMs = 1.9438445;
// Shown in WRF GDEX titles when neither product override yields a token.
constexpr std::string_view kFallbackDatasetToken = "d612005";

// start, start + step, ... by repeated addition, `count` values.
std::vector<double> stepped_levels(double start, double step, std::size_t count) {
  // A start of 280, a step of 4 and a count of 26 give 280 to 380. With a step such as 0.1 the
  // rounding errors add up, so a level can differ from start + i * step in its last digits.
  std::vector<double> levels;
  levels.reserve(count);
  double value = start;
  for (std::size_t i = 0; i < count; ++i, value += step) levels.push_back(value);
  return levels;
}

std::vector<Color> hex_colors(std::initializer_list<std::string_view> hex) {
  std::vector<Color> colors;
  for (const auto text : hex) colors.push_back(Color::from_hex(text));
  return colors;
}

// Tells request_for_style which parts of a Style to read. Weather uses just the product. Palette
// uses the palette, levels, extend, tick and mode, and Custom does the same with its colour
// function in place of the palette. WetBulb takes its scale from surface_temperature_scale_c and
// reads tick and mode. Apparent reads none of them.
enum class ScaleKind : std::uint8_t { Weather, Palette, Custom, WetBulb, Apparent };

// One row of the style table. The rows are built by position, so reordering the fields or
// inserting one means changing the helpers in style_of as well.
struct Style {
  // A pointer to member, so a row names its grid without holding any data; required_values applies
  // it to the fields of the current run.
  Member member;
  std::string_view member_name;
  std::string_view units;
  ScaleKind kind;
  WeatherProduct product = WeatherProduct::Sbcape;  // Weather
  WeatherPalette palette = WeatherPalette::Temperature;  // Palette
  double start = 0.0, step = 0.0;
  std::size_t count = 0;
  ExtendMode extend = ExtendMode::Neither;
  // Null for the other kinds, so it may be called for Custom rows only.
  std::vector<Color> (*colors)() = nullptr;  // Custom
  std::optional<double> tick;  // absent: the product's own
  // Weather and Apparent requests set their visual mode themselves and do not read this.
  ProductVisualMode mode = ProductVisualMode::SevereDiagnostic;
};

// Expands to two arguments, the member pointer and its name as text, so the name in error messages
// always matches the member.
#define OMBRIX_MEMBER(name) &DerivedComputedFields::name, #name

// Returns the style of a recipe, or null when the table has no row for it. The table is a local
// static: it is built once, and the language makes that first use safe when several render threads
// arrive together. The pointer stays valid afterwards.
const Style* style_of(DerivedRecipe recipe) {
  using K = ScaleKind;
  using M = ProductVisualMode;
  using P = WeatherPalette;
  using W = WeatherProduct;
  static const std::array<std::optional<Style>, DerivedRecipe::kCount> table = [] {
    std::array<std::optional<Style>, DerivedRecipe::kCount> t;
    const auto weather = [](Member m, std::string_view name, std::string_view units, W product) {
      return Style{m, name, units, K::Weather, product};
    };
    const auto palette = [](Member m, std::string_view name, std::string_view units, P p, double start, double step,
                            std::size_t count, ExtendMode extend, double tick, M mode) {
      // Sbcape just fills the product's position in the row; Palette requests do not read it.
      return Style{m, name, units, K::Palette, W::Sbcape, p, start, step, count, extend, nullptr, tick, mode};
    };
    const auto custom = [](Member m, std::string_view name, std::string_view units, double start, double step,
                           std::size_t count, std::vector<Color> (*colors)(), ExtendMode extend, double tick, M mode) {
      // Neither the product nor the palette given here is read for Custom rows; they hold the
      // positions before the levels.
      return Style{m, name, units, K::Custom, W::Sbcape, P::Temperature, start, step, count, extend, colors, tick, mode};
    };
    t[R::Sbcape] = weather(OMBRIX_MEMBER(sbcape_jkg), "J/kg", W::Sbcape);
    t[R::Sbcin] = weather(OMBRIX_MEMBER(sbcin_jkg), "J/kg", W::Sbcin);
    t[R::Sblcl] = weather(OMBRIX_MEMBER(sblcl_m), "m", W::Lcl);
    t[R::Mlcape] = weather(OMBRIX_MEMBER(mlcape_jkg), "J/kg", W::Mlcape);
    t[R::Mlcin] = weather(OMBRIX_MEMBER(mlcin_jkg), "J/kg", W::Mlcin);
    t[R::Mucape] = weather(OMBRIX_MEMBER(mucape_jkg), "J/kg", W::Mucape);
    t[R::Mucin] = weather(OMBRIX_MEMBER(mucin_jkg), "J/kg", W::Mucin);
    // Levels from 280 to 380 K with a tick at every second level. This recipe also needs the 10 m
    // wind components, which build_render_artifact_with_contour_mode fetches itself.
    t[R::ThetaE2m10mWinds] =
        palette(OMBRIX_MEMBER(theta_e_2m_k), "K", P::Temperature, 280, 4, 26, ExtendMode::Both, 8, M::UpperAirAnalysis);
    t[R::Vpd2m] = custom(OMBRIX_MEMBER(vpd_2m_hpa), "hPa", 0, 2, 21, vpd_scale_colors, ExtendMode::Max, 4,
                         M::FilledMeteorology);
    t[R::DewpointDepression2m] = custom(OMBRIX_MEMBER(dewpoint_depression_2m_c), "degC", 0, 4, 11,
                                        dewpoint_depression_scale_colors, ExtendMode::Max, 8, M::FilledMeteorology);
    // Level start, step and count stay at zero because the wet-bulb scale brings its own levels;
    // only tick and mode are added by hand.
    t[R::Wetbulb2m] = Style{OMBRIX_MEMBER(wetbulb_2m_c), "degC", K::WetBulb};
    t[R::Wetbulb2m]->tick = 5;
    t[R::Wetbulb2m]->mode = M::FilledMeteorology;
    // Eleven levels from 0 to 100 enclose ten intervals, which matches the ten colours. Neither
    // end is extended.
    t[R::FireWeatherComposite] = custom(OMBRIX_MEMBER(fire_weather_composite), "index", 0, 10, 11,
                                        fire_weather_composite_scale_colors, ExtendMode::Neither, 20, M::SevereDiagnostic);
    t[R::ApparentTemperature2m] = Style{OMBRIX_MEMBER(apparent_temperature_2m_c), "degC", K::Apparent};
    t[R::ApparentTemperature2m]->mode = M::FilledMeteorology;
    // 17 levels from -30 to 50 degC; wind chill below has 15, from -40 to 30.
    t[R::HeatIndex2m] = palette(OMBRIX_MEMBER(heat_index_2m_c), "degC", P::Temperature, -30, 5, 17, ExtendMode::Both, 5,
                                M::FilledMeteorology);
    t[R::WindChill2m] = palette(OMBRIX_MEMBER(wind_chill_2m_c), "degC", P::Temperature, -40, 5, 15, ExtendMode::Both, 5,
                                M::FilledMeteorology);
    t[R::LiftedIndex] = palette(OMBRIX_MEMBER(lifted_index_c), "degC", P::Temperature, -12, 1, 25, ExtendMode::Both, 1,
                                M::SevereDiagnostic);
    // 81 levels 0.1 apart run from 2 to 10 degC/km, giving a nearly smooth fill, while the tick of
    // 1 keeps the labels sparse.
    t[R::LapseRate700500] = palette(OMBRIX_MEMBER(lapse_rate_700_500_cpkm), "degC/km", P::LapseRate, 2.0, 0.1, 81,
                                    ExtendMode::Both, 1, M::SevereDiagnostic);
    t[R::LapseRate03km] = palette(OMBRIX_MEMBER(lapse_rate_0_3km_cpkm), "degC/km", P::LapseRate, 2.0, 0.1, 81,
                                  ExtendMode::Both, 1, M::SevereDiagnostic);
    // 0 to 80 kt. A shear magnitude cannot be negative, so only the upper end is extended.
    t[R::BulkShear01km] =
        palette(OMBRIX_MEMBER(shear_01km_kt), "kt", P::Winds, 0, 5, 17, ExtendMode::Max, 5, M::SevereDiagnostic);
    t[R::BulkShear06km] =
        palette(OMBRIX_MEMBER(shear_06km_kt), "kt", P::Winds, 0, 5, 17, ExtendMode::Max, 5, M::SevereDiagnostic);
    t[R::Srh01km] = weather(OMBRIX_MEMBER(srh_01km_m2s2), "m^2/s^2", W::Srh01km);
    t[R::Srh03km] = weather(OMBRIX_MEMBER(srh_03km_m2s2), "m^2/s^2", W::Srh03km);
    // Both layer depths use the same product, and so the same scale; the two rows differ in the
    // grid they read.
    t[R::Ehi01km] = weather(OMBRIX_MEMBER(ehi_01km), "dimensionless", W::Ehi);
    t[R::Ehi03km] = weather(OMBRIX_MEMBER(ehi_03km), "dimensionless", W::Ehi);
    t[R::StpFixed] = weather(OMBRIX_MEMBER(stp_fixed), "dimensionless", W::StpFixed);
    t[R::ScpMu03km06kmProxy] = weather(OMBRIX_MEMBER(scp_mu_03km_06km_proxy), "dimensionless", W::Scp);
    t[R::TemperatureAdvection700mb] = palette(OMBRIX_MEMBER(temperature_advection_700mb_cph), "degC/hr",
                                              P::Temperature, -12, 1, 25, ExtendMode::Both, 1, M::UpperAirAnalysis);
    t[R::TemperatureAdvection850mb] = palette(OMBRIX_MEMBER(temperature_advection_850mb_cph), "degC/hr",
                                              P::Temperature, -12, 1, 25, ExtendMode::Both, 1, M::UpperAirAnalysis);
    return t;
  }();
  const auto& style = table[recipe.index()];
  // The index must be below kCount, as the array access is unchecked.
  return style ? &*style : nullptr;
}

#undef OMBRIX_MEMBER

// Fetches a grid that the recipe cannot do without. An absent one throws with both the field and
// the recipe named, instead of giving an empty map. The reference points into `fields`, which must
// outlive its use.
const Grid& required_values(const DerivedComputedFields& fields, Member member, std::string_view member_name,
                            std::string_view slug) {
  const auto& values = fields.*member;
  if (!values) {
    throw ProductsError::other(
        fmt::format("derived field '{}' was not computed for requested recipe '{}'", member_name, slug));
  }
  return *values;
}

// Scales in double precision and narrows afterwards, so the conversion factor is not rounded to
// float first. NaN stays NaN.
std::vector<float> to_f32(const Grid& values, double scale = 1.0) {
  std::vector<float> out(values.size());
  std::transform(values.begin(), values.end(), out.begin(),
                 [scale](double v) { return static_cast<float>(v * scale); });
  return out;
}

rq::Field2D core_field(std::string_view slug, std::string_view units, const ombrix_core::LatLonGrid& grid,
                       const Grid& values) {
  return rq::Field2D::create(std::string(slug), std::string(units),
                             rq::LatLonGrid::create(grid.nx, grid.ny, grid.lat_deg, grid.lon_deg), to_f32(values));
}

// Takes the field by value and moves it into the request, so a caller that still needs it has to
// pass a copy.
MapRenderRequest request_for_style(const Style& style, rq::Field2D field) {
  switch (style.kind) {
    case ScaleKind::Weather: {
      auto request = MapRenderRequest::for_weather_product(std::move(field), style.product);
      request.visual_mode = ProductVisualMode::SevereDiagnostic;
      return request;
    }
    case ScaleKind::Palette: {
      auto request = MapRenderRequest::for_palette_fill(
          std::move(field), style.palette, stepped_levels(style.start, style.step, style.count), style.extend);
      request.tick_step = style.tick;
      request.visual_mode = style.mode;
      return request;
    }
    case ScaleKind::Custom:
    case ScaleKind::WetBulb: {
      // The colour function is called in the second branch alone, since WetBulb rows leave that
      // pointer null.
      DiscreteColorScale scale = style.kind == ScaleKind::WetBulb
                                     ? surface_temperature_scale_c()
                                     : DiscreteColorScale{stepped_levels(style.start, style.step, style.count),
                                                          style.colors(), style.extend, std::nullopt};
      MapRenderRequest request(std::move(field), ColorScale::discrete(std::move(scale)));
      // This request is built from a bare scale and not by one of the for_... factories, so the
      // colour bar is switched on here.
      request.colorbar = true;
      request.tick_step = style.tick;
      request.visual_mode = style.mode;
      return request;
    }
    case ScaleKind::Apparent: {
      auto request = MapRenderRequest::for_derived_product(std::move(field), DerivedProduct::ApparentTemperature);
      request.visual_mode = ProductVisualMode::FilledMeteorology;
      return request;
    }
  }
  // Reached only by a kind outside the enumeration, as every named one returns above.
  throw ProductsError::other("unknown derived render style");
}

// The band fill of the recipes that have their own: fill levels, palette, tick step, contour
// lines and their colour.
struct BandStyle {
  std::vector<double> fill;
  WeatherPalette palette;
  double tick;
  // These need not coincide with the fill levels: the SRH lines at 350 and 450 fall inside the 300
  // to 400 and 400 to 500 bands.
  std::vector<double> lines;
  Color line_color;
};

// Consulted in contour mode 3 only. Recipes that are not listed, MUCAPE among them, return
// nothing; they keep the scale of their request and get no contour lines.
std::optional<BandStyle> band_style(DerivedRecipe recipe) {
  switch (recipe.id) {
    case R::Sbcape:
    case R::Mlcape:
      return BandStyle{{250, 500, 1000, 1500, 2000, 3000, 4000, 5000}, WeatherPalette::Cape, 500,
                       {500, 1000, 2000, 3000, 4000}, Color{84, 44, 18, 215}};
    case R::Srh01km:
    case R::Srh03km:
      return BandStyle{{100, 150, 200, 250, 300, 400, 500}, WeatherPalette::Srh, 50, {150, 250, 350, 450},
                       Color{15, 35, 56, 220}};
    case R::Ehi01km:
    case R::Ehi03km:
      return BandStyle{{0.5, 1, 1.5, 2, 3, 4, 5}, WeatherPalette::Ehi, 0.5, {1, 2, 3, 5}, Color{44, 18, 66, 220}};
    case R::StpFixed:
      return BandStyle{{1, 2, 3, 5, 8, 11}, WeatherPalette::Stp, 1, {1, 3, 5}, Color{55, 16, 16, 210}};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<Color> vpd_scale_colors() {
  return hex_colors({"185a91", "2781ac", "43a4b8", "6ebea8", "9ad38e", "c4e27e", "e5e87e", "f7db76", "f8c366", "f0a355",
                     "e28248", "cf6441", "b84a3d", "9d353c", "80253f"});
}

// Ten colours from low to high, as many as there are intervals between the eleven levels 0 to 40
// in style_of.
std::vector<Color> dewpoint_depression_scale_colors() {
  return hex_colors(
      {"006837", "1a9850", "66bd63", "a6d96a", "d9ef8b", "fee08b", "fdae61", "f46d43", "d73027", "a50026"});
}

std::vector<Color> fire_weather_composite_scale_colors() {
  return hex_colors(
      {"228b22", "32cd32", "78e63c", "adff2f", "ffd700", "ffaa00", "ff8c00", "ff4500", "cc0000", "8b0000"});
}

DiscreteColorScale surface_temperature_scale_c() {
  std::vector<double> levels;
  // Runs from -50 to 50 in half degrees, 201 levels. The bound lies just under 50.5, so 50 is
  // included and 50.5 is not. Steps of 0.5 are exact in binary, so no rounding error builds up.
  for (double v = -50.0; v < 50.4999999995; v += 0.5) levels.push_back(v);
  const std::vector<std::string_view> stops = {"#aee3dc", "#a0b8d6", "#968bc5", "#8243b2", "#a343b3", "#f7f7ff",
                                               "#a0b8d6", "#0f5575", "#6d8c77", "#f8eea2", "#aa714d", "#5f0000",
                                               "#852c40", "#b28f85", "#e7e0da", "#959391", "#454844"};
  // Stretches the 17 stops over the scale, giving one colour per level.
  auto colors = ombrix_render::color::lerp_hex(stops, levels.size());
  return DiscreteColorScale{std::move(levels), std::move(colors), ExtendMode::Both, std::nullopt};
}

// Chooses how many grid points to skip between wind barbs, as a pair of column and row strides. It
// measures the block of columns and rows whose points fall inside the map extent, then aims for
// about 30 barbs across and 18 down. A zoomed-in map therefore gets denser barbs than the same
// grid shown whole.
std::pair<std::size_t, std::size_t> surface_barb_strides(std::size_t nx, std::size_t ny, const ProjectedMap& projected) {
  std::size_t min_col = std::numeric_limits<std::size_t>::max(), max_col = 0;
  std::size_t min_row = std::numeric_limits<std::size_t>::max(), max_row = 0;
  bool any = false;
  // Limits the loop to the shortest of the three sizes, so a short coordinate array is not read
  // past its end.
  const std::size_t points = std::min({nx * ny, projected.x.size(), projected.y.size()});
  for (std::size_t i = 0; i < points; ++i) {
    const double x = projected.x[i], y = projected.y[i];
    // Written as a negated test so that NaN coordinates are skipped too: every comparison with NaN
    // is false.
    if (!(x >= projected.x_min && x <= projected.x_max && y >= projected.y_min && y <= projected.y_max)) continue;
    // Points are stored row by row. With nx of 0 there are no points, so this division is never
    // reached.
    const std::size_t row = i / nx, col = i % nx;
    min_col = std::min(min_col, col);
    max_col = std::max(max_col, col);
    min_row = std::min(min_row, row);
    max_row = std::max(max_row, row);
    any = true;
  }
  // With no point inside the extent, the whole grid is taken as visible, counted as at least one
  // column and one row.
  const double visible_x = any ? static_cast<double>(max_col - min_col + 1) : static_cast<double>(std::max<std::size_t>(nx, 1));
  const double visible_y = any ? static_cast<double>(max_row - min_row + 1) : static_cast<double>(std::max<std::size_t>(ny, 1));
  // 300 visible columns give a stride of 10. 60 columns would give 2, which is raised to the
  // minimum of 3; the upper limits are 128 for columns and 96 for rows.
  const auto stride = [](double visible, double per, double most) {
    return static_cast<std::size_t>(std::clamp(std::round(visible / per), 3.0, most));
  };
  return {stride(visible_x, 30.0, 128.0), stride(visible_y, 18.0, 96.0)};
}

// Takes both wind components at full grid resolution; the strides do the thinning. The values are
// stored as given, so the caller converts them to knots beforehand.
rq::WindBarbLayer surface_wind_barb_layer(std::size_t nx, std::size_t ny, const ProjectedMap& projected,
                                          std::vector<float> u, std::vector<float> v) {
  rq::WindBarbLayer layer;
  layer.u = std::move(u);
  layer.v = std::move(v);
  std::tie(layer.stride_x, layer.stride_y) = surface_barb_strides(nx, ny, projected);
  layer.color = Color{0, 0, 0, 255};
  layer.width = 1;
  layer.length_px = 20.0;
  return layer;
}

// Cycle 0 with forecast hour 12 prints as "0Z F012": the forecast hour is padded to three digits,
// the cycle hour is not.
std::string derived_subtitle_left(std::string_view date_yyyymmdd, std::uint8_t cycle_hour, std::uint16_t forecast_hour,
                                  ombrix_core::ModelId model) {
  return fmt::format("{} {}Z F{:03}  {}", date_yyyymmdd, cycle_hour, forecast_hour, model.slug());
}

// Adds the dataset token in parentheses for WRF GDEX and returns other models' titles unchanged.
// The surface override is tried first. The pressure override counts only if the surface one is
// absent or yields no token, and the fixed token is the last resort.
std::string derived_title_for_request(const DerivedBatchRequest& request, std::string_view title) {
  if (request.model != ombrix_core::ModelId::WrfGdex) return std::string(title);
  std::optional<std::string> token;
  if (request.surface_product_override) token = direct::dataset_token_from_product(*request.surface_product_override);
  if (!token && request.pressure_product_override) {
    token = direct::dataset_token_from_product(*request.pressure_product_override);
  }
  return fmt::format("{} ({})", title, token.value_or(std::string(kFallbackDatasetToken)));
}

// Replaces the cell fill of a request by contour polygons, and by contour lines for the recipes
// with a band style. Outside mode 3, or without a projected domain, the request is left alone and
// the timing stays at its defaults. Apply the projected map before calling this, or nothing
// happens.
NativeContourFillTiming maybe_apply_native_contour_fill_for_mode_profiled(DerivedRecipe recipe,
                                                                          MapRenderRequest& request,
                                                                          std::uint8_t contour_mode,
                                                                          std::uint64_t contour_densify_factor) {
  const std::uint64_t start = render::monotonic_ns();
  NativeContourFillTiming timing;
  if (contour_mode != 3 || !request.projected_domain) return timing;
  // An over-large factor is refused before any geometry is built, but only on requests that get
  // this far; other contour modes ignore the factor.
  if (contour_densify_factor > direct::kMaxContourDensifyFactor) {
    throw ProductsError::other(fmt::format("contour_densify_factor {} exceeds the limit of {}", contour_densify_factor,
                                           direct::kMaxContourDensifyFactor));
  }
  const auto bands = band_style(recipe);
  // Recipes with a band style swap the request's scale for their coarser bands, open at the top;
  // the others contour with the scale they already have.
  ColorScale scale = bands ? ColorScale::discrete(DiscreteColorScale{
                                 bands->fill, ombrix_render::weather::weather_palette(bands->palette), ExtendMode::Max,
                                 std::nullopt})
                           : request.scale;
  // A factor of 0 or 1 leaves the levels as they are.
  if (contour_densify_factor > 1) {
    scale = ColorScale::discrete(
        ombrix_render::colormap::densify_discrete_scale(scale.resolved_discrete(), contour_densify_factor, 2));
  }
  const std::vector<double> lines = bands ? bands->lines : std::vector<double>{};
  const Color line_color = bands ? bands->line_color : Color{0, 0, 0, 255};
  // Built before anything is stored, so that a failure leaves the request as it was.
  auto [geometry, profile] = ombrix_render::contour_fill::build_projected_contour_geometry_profile(
      request.field, *request.projected_domain, scale, lines, line_color, 2);
  // Stored so that the request carries the same levels and colours that the polygons were built
  // with.
  request.scale = std::move(scale);
  if (bands) request.tick_step = bands->tick;
  for (auto& fill : geometry.fills) request.overlay_polygon_fills.push_back(std::move(fill));
  for (auto& line : geometry.lines) request.line_overlays.push_back(std::move(line));
  // The polygons now carry the picture, so the cell values are blanked. This must follow the
  // geometry step, which reads them.
  std::fill(request.field.values.begin(), request.field.values.end(), std::numeric_limits<float>::quiet_NaN());
  timing.geometry = profile;
  timing.total_ms = render::elapsed_ms(start);
  return timing;
}

// Builds the complete map request for one non-heavy recipe. It throws when the recipe is heavy,
// has no style, or needs a grid that was not computed.
DerivedRenderArtifact build_render_artifact_with_contour_mode(
    DerivedRecipe recipe, const ombrix_core::LatLonGrid& grid, const ProjectedMap& projected,
    std::string_view date_yyyymmdd, ombrix_core::SourceId source, ombrix_core::ModelId model, std::uint8_t cycle_hour,
    std::uint16_t forecast_hour, std::uint32_t width, std::uint32_t height, const DerivedComputedFields& fields,
    std::uint8_t contour_mode, std::uint64_t contour_densify_factor) {
  const std::string slug(recipe.slug());
  // Heavy recipes get their fields from the ECAPE run in render_derived_heavy_recipes, not from
  // the computed fields passed here.
  if (recipe.is_heavy()) {
    throw ProductsError::other(fmt::format("heavy derived recipe '{}' must render through the cropped ECAPE path", slug));
  }
  const Style* style = style_of(recipe);
  if (style == nullptr) throw ProductsError::other(fmt::format("no render style for derived recipe '{}'", slug));
  const Grid& values = required_values(fields, style->member, style->member_name, slug);
  rq::Field2D field = core_field(slug, style->units, grid, values);

  // The request gets a copy of the field and the original is moved in last; braces evaluate from
  // left to right, so the copy is made first. The artifact thus keeps the real values even when
  // contour mode 3 blanks those in the request.
  DerivedRenderArtifact artifact{request_for_style(*style, field), slug, std::string(recipe.title()), std::move(field)};
  MapRenderRequest& request = artifact.request;
  request.width = width;
  request.height = height;
  shared_context::apply_product_map_chrome(request);
  // No batch request is available here, so WRF GDEX titles use a fixed product for their token.
  // render_derived_recipe_with_route later sets the title from the request's overrides.
  request.title = model == ombrix_core::ModelId::WrfGdex
                      ? fmt::format("{} ({})", recipe.title(),
                                    direct::dataset_token_from_product("d612005-hist2d").value_or("d612005"))
                      : std::string(recipe.title());
  request.subtitle_left = derived_subtitle_left(date_yyyymmdd, cycle_hour, forecast_hour, model);
  request.subtitle_right = fmt::format("source: {}", source.slug());
  // Has to come before the contour step, which returns early when the request has no projected
  // domain.
  request.apply_projected_map(projected);
  maybe_apply_native_contour_fill_for_mode_profiled(recipe, request, contour_mode, contour_densify_factor);

  if (recipe == R::ThetaE2m10mWinds) {
    // A missing wind component throws just as a missing main field does, so this map is never
    // drawn without its barbs.
    const Grid& u = required_values(fields, &DerivedComputedFields::surface_u10_ms, "surface_u10_ms", slug);
    const Grid& v = required_values(fields, &DerivedComputedFields::surface_v10_ms, "surface_v10_ms", slug);
    request.wind_barbs.push_back(
        surface_wind_barb_layer(grid.nx, grid.ny, projected, to_f32(u, kKnotsPerMs), to_f32(v, kKnotsPerMs)));
  }
  return artifact;
}

}  // namespace ombrix_products::derived
