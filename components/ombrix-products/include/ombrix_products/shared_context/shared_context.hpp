#pragma once

// What the product lanes of one domain run share: the domain, its projected map frames per
// canvas size (built before the lanes start, then only read), and weather-product fields that can
// each become a finished map render request.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_core/grid.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/request.hpp"
#include "ombrix_render/weather.hpp"

namespace ombrix_products::shared_context {

using ombrix_render::projected_map::ProjectedMap;
using ombrix_render::request::MapRenderRequest;
using ombrix_render::weather::WeatherProduct;

// One map domain; bounds are west, east, south, north in degrees.
struct DomainSpec {
  std::string slug;
  std::array<double, 4> bounds{};

  friend bool operator==(const DomainSpec&, const DomainSpec&) = default;
};

// {"bounds": [w, e, s, n], "slug": ...}: keys in sorted order, as the reports place it.
void to_json(nlohmann::ordered_json& j, const DomainSpec& domain);

// The projected frames of one domain, one per canvas size (width, height) in pixels.
class PreparedProjectedContext {
 public:
  using Size = std::pair<std::uint32_t, std::uint32_t>;

  // An earlier map of the same size is replaced.
  void insert(std::uint32_t width, std::uint32_t height, ProjectedMap map);
  const ProjectedMap* get(std::uint32_t width, std::uint32_t height) const;
  std::size_t size() const { return maps_.size(); }

 private:
  struct SizeHash {
    std::size_t operator()(const Size& size) const noexcept {
      return std::hash<std::uint64_t>{}((std::uint64_t{size.first} << 32) | size.second);
    }
  };
  std::unordered_map<Size, ProjectedMap, SizeHash> maps_;
};

// Every product map of a domain is drawn with one chrome: fixed at 1.5, supersampled twice, in a
// domain frame. Its projected frame must be fitted to the map area that chrome leaves, or the map
// is stretched into it; both come from here.
void apply_product_map_chrome(MapRenderRequest& request);
// Width over height of the map area a titled product map of `mode` is drawn in on a width x
// height canvas, with or without its colour bar.
double product_map_frame_aspect(ombrix_render::request::ProductVisualMode mode, bool colorbar, std::uint32_t width,
                                std::uint32_t height);

// One map field of a weather product; values row-major on the field's grid, NaN = missing.
struct WeatherPanelField {
  WeatherProduct product = WeatherProduct::Sbcape;
  std::string units;
  std::vector<double> values;
  std::optional<std::string> slug_override;   // key among its siblings; else the product's slug
  std::optional<std::string> title_override;  // map title; else the product's title

  static WeatherPanelField create(WeatherProduct product, std::string units, std::vector<double> values);
};

// The field's finished map request on the projected frame: supersampled twice, framed, in the
// severe-diagnostic presentation. Throws OmbrixError::InvalidGridShape when the values do not
// number nx*ny of the grid.
MapRenderRequest build_weather_map_request(const ombrix_core::LatLonGrid& grid, const ProjectedMap& projected,
                                           const WeatherPanelField& field, std::uint32_t width, std::uint32_t height,
                                           std::string subtitle_left, std::string subtitle_right);

}  // namespace ombrix_products::shared_context
