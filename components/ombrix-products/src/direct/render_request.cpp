/*
 * Turns one recipe and its loaded fields into a finished map request. The base field and colour
 * scale come first, then size, title and projection, then contour layers, wind barbs, below-ground
 * masking and, in contour mode 3, polygon bands in place of the raster fill. Each step edits the
 * same request, so the order matters: masking blanks layers added earlier, and the bands are built
 * from the field it has already blanked. Input fields are only read, with converted values held in
 * copies. Contour and barb layers go through the caller's caches, so maps of one domain can share
 * them.
 */
#include "ombrix_products/direct/render_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "direct/scales.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/geo_box.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"
#include "ombrix_render/colormap.hpp"
#include "ombrix_render/contour_fill.hpp"
#include "ombrix_render/projection.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::direct {

namespace {

using ombrix_core::CanonicalField;
using Kind = ombrix_core::VerticalSelector::Kind;
using ombrix_render::request::ColorScale;
using ombrix_render::request::Field2D;
using ombrix_render::request::PolygonRole;
using ombrix_render::request::ProjectedPolygonFill;
using ombrix_render::request::XY;
using spec::PlotRenderStyle;
namespace render = ombrix_render::render;

constexpr Color kBlack{0, 0, 0, 255};
constexpr Color kBelowGround{210, 200, 181, 255};
// Metres per second to knots: 10 m/s is about 19.4 kt. The float twin below scales whole barb
// arrays without a trip through double.
constexpr double kKnots = 1.9438445;
constexpr float kKnotsF32 = 1.9438445f;
constexpr double kBarbLengthPx = 20.0;
constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();

// Plain substring search, case-sensitive, so a word also matches inside a longer one: "cape" is
// found in "mlcape". Callers lowercase the text first.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

ombrix_render::request::LatLonGrid render_grid(const ombrix_core::LatLonGrid& grid) {
  return ombrix_render::request::LatLonGrid{grid.lat_deg, grid.lon_deg, grid.nx, grid.ny};
}

Field2D to_render_field(ombrix_core::Field2D field) {
  return Field2D{std::move(field.name), std::move(field.units), render_grid(field.grid), std::move(field.values)};
}

// Null when the recipe has no such binding, when the binding names no selector, or when the field
// was not loaded; callers treat all three as "not available".
const SelectedField2D* bound_field(const ombrix_models::PlotRecipeField* binding, const FieldMap& fields) {
  if (binding == nullptr || !binding->selector) return nullptr;
  return find_field(fields, *binding->selector);
}

// Wind speed in knots when a height recipe has its winds; else the filled field in display units.
Field2D base_field(const ombrix_models::PlotRecipe& recipe, const FieldSelector& filled_selector,
                   const SelectedField2D& filled, const FieldMap& fields) {
  const auto style = spec::plot_render_style(recipe.render_style);
  const SelectedField2D* u = bound_field(recipe.barb_u, fields);
  const SelectedField2D* v = bound_field(recipe.barb_v, fields);
  if (style == PlotRenderStyle::Height && filled_selector.field == CanonicalField::GeopotentialHeight && u != nullptr &&
      v != nullptr) {
    // The shorter length bounds the loop, so neither component is read past its end.
    const std::size_t n = std::min(u->values.size(), v->values.size());
    std::vector<float> speed(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Squares are summed in double and narrowed once at the end: u = 3 and v = 4 give 5 m/s,
      // stored as about 9.72 kt.
      const double uu = u->values[i];
      const double vv = v->values[i];
      speed[i] = static_cast<float>(std::sqrt(uu * uu + vv * vv) * kKnots);
    }
    return to_render_field(
        ombrix_core::Field2D::new_field(fmt::format("{}_wind_speed", recipe.slug), "kt", u->grid, std::move(speed)));
  }
  // A copy, because the conversion rewrites the values in place while the caller's field must keep
  // its own units; an overlay's contours are later drawn from those unconverted values.
  std::vector<float> values = filled.values;
  std::string units = detail::convert_to_display_units(filled_selector.field, style, values, filled.units);
  return to_render_field(ombrix_core::Field2D::new_field(filled_selector.key(), std::move(units), filled.grid,
                                                         std::move(values)));
}

void apply_presentation(MapRenderRequest& request, const ombrix_models::PlotRecipe& recipe, ProductVisualMode mode,
                        std::uint32_t width, std::uint32_t height, const DomainBounds& bounds, bool overlay,
                        const ProjectedMap& projected) {
  request.visual_mode = mode;
  request.title = recipe.title;
  request.width = width;
  request.height = height;
  request.colorbar_level_density = 1;
  request.colorbar_min_levels = kLargest;
  request.colorbar_continuous = false;
  request.fill_level_density = 1;
  request.fill_min_levels = kLargest;
  request.color_interpolation = 1;
  const geo::GeoBox box = geo::GeoBox::of(bounds);
  // Both spans must be large: 60S to 60N around the whole globe (120 by 360 degrees) qualifies, a
  // single hemisphere of 90 by 360 does not. Overlays have no colour fill to blend and keep the
  // defaults.
  if (!overlay && std::fabs(box.north - box.south) >= 100.0 && box.longitude_span() >= 300.0) {
    // A near-global map: smooth blends instead of hard bands that alias at this scale.
    request.fill_level_density = 8;
    request.fill_min_levels = 5;
    request.color_interpolation = 8;
    request.colorbar_continuous = true;
  }
  shared_context::apply_product_map_chrome(request);
  // The masking and band steps read request.projected_domain, so the projected map has to be on
  // the request before they run.
  request.apply_projected_map(projected);
}

// Looks for finished layers first, then for strides alone, and computes only what is missing. The
// key holds the two selectors and the four bounds but no values, so a hit returns barbs made from
// whichever fields first filled the entry: one set of caches must serve one set of fields.
std::vector<WindBarbLayer> barb_layers(const SelectedField2D& u, const SelectedField2D& v, const DomainBounds& bounds,
                                       DirectLayerCaches& caches) {
  const BarbStrideCacheKey key{u.selector, v.selector, bounds[0], bounds[1], bounds[2], bounds[3]};
  if (auto hit = caches.barbs.lookup(key)) return std::move(*hit);
  BarbStrides strides;
  if (auto cached = caches.barb_strides.lookup(key)) {
    strides = *cached;
  } else {
    strides = caches.barb_strides.insert(key, barb_strides_for_bounds(u.grid, bounds));
  }
  // Scaled in copies, since the selected fields stay in metres per second for other users such as
  // base_field, which applies its own knots factor.
  std::vector<float> u_knots = u.values, v_knots = v.values;
  for (float& x : u_knots) x *= kKnotsF32;
  for (float& x : v_knots) x *= kKnotsF32;
  WindBarbLayer layer;
  layer.u = std::move(u_knots);
  layer.v = std::move(v_knots);
  layer.stride_x = strides.first;
  layer.stride_y = strides.second;
  layer.color = kBlack;
  layer.width = 1;
  layer.length_px = kBarbLengthPx;
  return caches.barbs.insert(key, {std::move(layer)});
}

// Masked points become NaN, the mark for no data. Values of another size than the mask are left
// untouched, because their indices would not refer to the same points.
void blank_masked(std::vector<float>& values, const std::vector<bool>& mask) {
  if (values.size() != mask.size()) return;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) values[i] = std::numeric_limits<float>::quiet_NaN();
  }
}

// One polygon per horizontal run of fully masked 2 x 2 blocks of each row band.
std::vector<ProjectedPolygonFill> below_ground_polygons(const std::vector<bool>& mask, std::size_t nx, std::size_t ny,
                                                        std::span<const double> x, std::span<const double> y) {
  std::vector<ProjectedPolygonFill> polygons;
  // Tests the four corners of the block whose upper left point is (r, c) in row-major order. It
  // reads row r + 1 and column c + 1, so callers must keep both inside the grid.
  const auto block_masked = [&](std::size_t r, std::size_t c) {
    return mask[r * nx + c] && mask[r * nx + c + 1] && mask[(r + 1) * nx + c] && mask[(r + 1) * nx + c + 1];
  };
  // Written as r + 1 < ny because the sizes are unsigned: ny - 1 would wrap round for an empty
  // grid.
  for (std::size_t r = 0; r + 1 < ny; ++r) {
    std::size_t c = 0;
    while (c + 1 < nx) {
      if (!block_masked(r, c)) {
        ++c;
        continue;
      }
      // With columns 2 to 5 masked in both rows, blocks 2, 3 and 4 are full, so first is 2 and
      // last ends at 5, and the polygon spans columns 2 to 5.
      const std::size_t first = c;
      while (c + 1 < nx && block_masked(r, c)) ++c;
      const std::size_t last = c;  // one past the last masked block: its right column
      std::vector<XY> ring;
      // One corner without a finite projected position drops the polygon of the whole run.
      bool finite = true;
      const auto add = [&](std::size_t k) {
        finite = finite && std::isfinite(x[k]) && std::isfinite(y[k]);
        ring.emplace_back(x[k], y[k]);
      };
      for (std::size_t col = first; col <= last; ++col) add(r * nx + col);
      // Back along the lower row from last to first, so the ring goes round the run without
      // crossing itself. Comparing before decrementing lets the loop stop correctly when first is
      // 0.
      for (std::size_t col = last + 1; col-- > first;) add((r + 1) * nx + col);
      ring.push_back(ring.front());
      if (finite) polygons.push_back(ProjectedPolygonFill{{std::move(ring)}, kBelowGround,
                                                          static_cast<std::uint8_t>(PolygonRole::Generic)});
    }
  }
  return polygons;
}

// Applies only to pressure-level fills on a projected map with surface pressure at hand; otherwise
// the request is left as it is. Must run after contours and barbs are attached, since it blanks
// those too.
void mask_below_ground(MapRenderRequest& request, const FieldSelector& filled_selector, const FieldMap& fields) {
  if (filled_selector.vertical.kind != Kind::IsobaricHpa || !request.projected_domain) return;
  const SelectedField2D* psfc =
      find_field(fields, FieldSelector{CanonicalField::Pressure, ombrix_core::VerticalSelector::surface()});
  if (psfc == nullptr) return;
  const std::size_t nx = psfc->grid.nx;
  const std::size_t ny = psfc->grid.ny;
  const auto& domain = *request.projected_domain;
  if (nx <= 1 || ny <= 1 || nx * ny != domain.x.size() || nx * ny != domain.y.size() || psfc->values.size() != nx * ny) {
    return;  // a surface pressure of another grid cannot say which points are below ground
  }
  // Selector levels are in hPa and surface pressure in Pa. For 850 hPa the limit is 85000 Pa, so a
  // point with a surface pressure of 80000 Pa has the level beneath its ground and is masked.
  const double level_pa = static_cast<double>(filled_selector.vertical.value) * 100.0;
  std::vector<bool> mask(nx * ny);
  bool any = false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const double p = psfc->values[i];
    // A point with no finite surface pressure stays unmasked.
    mask[i] = std::isfinite(p) && p < level_pa;
    any = any || mask[i];
  }
  if (!any) return;
  // The dilated mask serves both the blanking and the polygons, so the two cover matching points.
  mask = dilate_mask(mask, nx, ny);
  blank_masked(request.field.values, mask);
  // Layers are copied first when shared: those cached for the domain's other maps keep their values.
  for (ContourLayer& layer : request.contours) blank_masked(layer.values.edit(), mask);
  for (WindBarbLayer& layer : request.wind_barbs) {
    blank_masked(layer.u.edit(), mask);
    blank_masked(layer.v.edit(), mask);
  }
  for (auto& polygon : below_ground_polygons(mask, nx, ny, domain.x, domain.y)) {
    request.overlay_polygon_fills.push_back(std::move(polygon));
  }
}

// Needs request.projected_domain to be set. Factors 0 and 1 leave the scale as it is.
void fill_projected_bands(MapRenderRequest& request, std::size_t densify_factor) {
  // Densified in a copy: request.scale keeps its original levels.
  ColorScale scale = request.scale;
  if (densify_factor > 1) {
    scale = ColorScale::discrete(
        ombrix_render::colormap::densify_discrete_scale(scale.resolved_discrete(), densify_factor, 2));
  }
  // Reads the field values, so it must come before they are overwritten with NaN below.
  auto [geometry, profile] = ombrix_render::contour_fill::build_projected_contour_geometry_profile(
      request.field, *request.projected_domain, scale, {}, kBlack, 1);
  (void)profile;
  for (auto& fill : geometry.fills) request.overlay_polygon_fills.push_back(std::move(fill));
  for (auto& line : geometry.lines) request.line_overlays.push_back(std::move(line));
  // The polygons are the fill: the raster must not draw another one beneath them.
  std::fill(request.field.values.begin(), request.field.values.end(), std::numeric_limits<float>::quiet_NaN());
}

}  // namespace

bool is_overlay_recipe(const ombrix_models::PlotRecipe& recipe) {
  return recipe.contour == nullptr && recipe.fill != nullptr && recipe.fill->selector &&
         recipe.fill->selector->field == CanonicalField::GeopotentialHeight;
}

// The first match wins: overlay, then height style or pressure level, then the words in the slug.
// A pressure-level recipe with "shear" in its slug is therefore upper-air, not severe.
ProductVisualMode visual_mode_for_direct_recipe(const ombrix_models::PlotRecipe& recipe,
                                                const FieldSelector& filled_selector, bool overlay) {
  if (overlay) return ProductVisualMode::OverlayAnalysis;
  if (spec::plot_render_style(recipe.render_style) == PlotRenderStyle::Height ||
      filled_selector.vertical.kind == Kind::IsobaricHpa) {
    return ProductVisualMode::UpperAirAnalysis;
  }
  std::string slug = recipe.slug;
  // Taking each character as unsigned char keeps tolower defined for bytes above 127.
  std::transform(slug.begin(), slug.end(), slug.begin(), [](unsigned char c) { return std::tolower(c); });
  if (contains_any(slug, {"cape", "cin", "stp", "scp", "ehi", "srh", "shear", "lapse", "uh", "helicity"})) {
    return ProductVisualMode::SevereDiagnostic;
  }
  return ProductVisualMode::FilledMeteorology;
}

PreparedDirectRequest build_render_request(const ombrix_models::PlotRecipe& recipe, const SelectedField2D& filled,
                                           const FieldMap& fields, const ProjectedMap& projected,
                                           const DomainBounds& bounds, std::uint32_t width, std::uint32_t height,
                                           DirectLayerCaches& caches, std::uint8_t contour_mode,
                                           std::size_t contour_densify_factor) {
  // Checked before any work is done, and only in mode 3, the one mode that uses the factor.
  if (contour_mode == 3 && contour_densify_factor > kMaxContourDensifyFactor) {
    throw ProductsError::other(fmt::format("contour_densify_factor {} exceeds the limit of {}", contour_densify_factor,
                                           kMaxContourDensifyFactor));
  }
  const std::uint64_t start = render::monotonic_ns();
  // The recipe's own selector takes precedence over that of the field passed in; it decides units,
  // colours, visual mode and masking.
  const FieldSelector filled_selector =
      recipe.fill != nullptr && recipe.fill->selector ? *recipe.fill->selector : filled.selector;
  Field2D base = base_field(recipe, filled_selector, filled, fields);
  // An empty placeholder request, replaced whole in both branches below. Presentation is applied
  // only after them, or the assignment would wipe it.
  PreparedDirectRequest prepared{MapRenderRequest(Field2D{}, ColorScale::discrete({})), 0, 0, 0};
  prepared.field_prepare_ms = render::elapsed_ms(start);

  const bool overlay = is_overlay_recipe(recipe);
  const ProductVisualMode mode = visual_mode_for_direct_recipe(recipe, filled_selector, overlay);
  MapRenderRequest& request = prepared.request;
  if (overlay) {
    request = MapRenderRequest::contour_only(std::move(base));
    // Contoured from the field's original values, not the converted base, and pushed ahead of the
    // recipe's other contour layers.
    if (auto own = cached_contour_layer(filled_selector, filled.values, caches.contours)) {
      request.contours.push_back(std::move(*own));
    }
  } else {
    request = MapRenderRequest(std::move(base),
                               detail::direct_color_scale(spec::plot_render_style(recipe.render_style), filled_selector));
    request.colorbar = true;
  }
  apply_presentation(request, recipe, mode, width, height, bounds, overlay, projected);

  const std::uint64_t contour_start = render::monotonic_ns();
  for (auto& layer : build_contour_layers(recipe, fields, caches.contours)) request.contours.push_back(std::move(layer));
  std::uint64_t contour_ms = render::elapsed_ms(contour_start);

  const std::uint64_t barb_start = render::monotonic_ns();
  const SelectedField2D* u = bound_field(recipe.barb_u, fields);
  const SelectedField2D* v = bound_field(recipe.barb_v, fields);
  // Barbs need both components; with one missing the map is drawn without them.
  if (u != nullptr && v != nullptr) request.wind_barbs = barb_layers(*u, *v, bounds, caches);
  prepared.barb_prepare_ms = render::elapsed_ms(barb_start);

  if (!overlay) {
    const std::uint64_t mask_start = render::monotonic_ns();
    // Masking comes before the bands so that their geometry is built without the below-ground
    // values. The time of both is added to the contour time.
    mask_below_ground(request, filled_selector, fields);
    if (contour_mode == 3 && request.projected_domain) fill_projected_bands(request, contour_densify_factor);
    contour_ms += render::elapsed_ms(mask_start);
  }
  prepared.contour_prepare_ms = contour_ms;
  return prepared;
}

}  // namespace ombrix_products::direct
