/*
 * Builds map render requests for weather products on a shared projection. Projected maps are
 * stored by image size and looked up by the same size, and a request combines one of them with a
 * grid, field values and titles. The chrome scale and supersampling constants feed both the
 * request and the frame aspect calculation, so a projection prepared for that aspect fits the
 * frame that is drawn.
 */
#include "ombrix_products/shared_context/shared_context.hpp"

#include "ombrix_core/error.hpp"
#include "ombrix_render/render/layout.hpp"

namespace ombrix_products::shared_context {

namespace render = ombrix_render::request;

// The ordered object writes keys in insertion order, so bounds comes before slug.
void to_json(nlohmann::ordered_json& j, const DomainSpec& domain) {
  j = nlohmann::ordered_json::object();
  j["bounds"] = domain.bounds;
  j["slug"] = domain.slug;
}

// A second map for the same width and height replaces the first.
void PreparedProjectedContext::insert(std::uint32_t width, std::uint32_t height, ProjectedMap map) {
  maps_.insert_or_assign(Size{width, height}, std::move(map));
}

// Only the exact size matches: a map stored for 1200x900 is not found for 1200x901. The context
// keeps ownership of the map, and null means none was stored.
const ProjectedMap* PreparedProjectedContext::get(std::uint32_t width, std::uint32_t height) const {
  const auto it = maps_.find(Size{width, height});
  return it == maps_.end() ? nullptr : &it->second;
}

namespace {
constexpr float kProductChromeScale = 1.5f;
constexpr std::uint32_t kProductSupersample = 2;
}  // namespace

void apply_product_map_chrome(MapRenderRequest& request) {
  request.chrome_scale = render::ChromeScale::fixed(kProductChromeScale);
  request.supersample_factor = kProductSupersample;
  request.domain_frame = render::DomainFrameStyle{};
}

double product_map_frame_aspect(render::ProductVisualMode mode, bool colorbar, std::uint32_t width,
                                std::uint32_t height) {
  // Scale and supersampling must equal those set in apply_product_map_chrome; otherwise the aspect
  // would describe a different layout from the one rendered.
  return ombrix_render::render::map_frame_aspect_ratio_drawn(
      width, height,
      {mode, colorbar, true, true, render::ChromeScale::fixed(kProductChromeScale), kProductSupersample});
}

WeatherPanelField WeatherPanelField::create(WeatherProduct product, std::string units, std::vector<double> values) {
  return WeatherPanelField{product, std::move(units), std::move(values), std::nullopt, std::nullopt};
}

MapRenderRequest build_weather_map_request(const ombrix_core::LatLonGrid& grid, const ProjectedMap& projected,
                                           const WeatherPanelField& field, std::uint32_t width, std::uint32_t height,
                                           std::string subtitle_left, std::string subtitle_right) {
  // Checked before the values are converted: a 3x2 grid needs exactly 6 values, and any other
  // count throws.
  if (field.values.size() != grid.nx * grid.ny) throw ombrix_core::OmbrixError::invalid_grid_shape(grid.nx, grid.ny);
  const auto& info = ombrix_render::weather::product_info(field.product);
  // Doubles beyond the float range become infinities and NaN stays NaN, as the conversion does.
  std::vector<float> values(field.values.begin(), field.values.end());
  render::LatLonGrid render_grid{grid.lat_deg, grid.lon_deg, grid.nx, grid.ny};
  render::Field2D render_field{std::string(info.slug), field.units, std::move(render_grid), std::move(values)};

  // The product's defaults come first, so the size, chrome, visual mode and titles set below
  // override them.
  MapRenderRequest request = MapRenderRequest::for_weather_product(std::move(render_field), field.product);
  request.width = width;
  request.height = height;
  apply_product_map_chrome(request);
  request.visual_mode = render::ProductVisualMode::SevereDiagnostic;
  // An override that holds an empty string still counts as set and gives an empty title; only an
  // unset one falls back to the product's own.
  request.title = field.title_override.value_or(std::string(info.title));
  request.subtitle_left = std::move(subtitle_left);
  request.subtitle_right = std::move(subtitle_right);
  request.apply_projected_map(projected);
  return request;
}

}  // namespace ombrix_products::shared_context
