#pragma once
// The direct products on offer: one spec per plot recipe of the catalogue, the
// legacy slugs that other lanes now make, and the slugs a model can supply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/ids.hpp"
#include "ombrix_core/product_metadata.hpp"
#include "ombrix_models/plot_recipe.hpp"

namespace ombrix_products::spec {

// The lane that makes a product.
enum class ProductLane : std::uint8_t { Direct = 0, Derived = 1, Windowed = 2 };

// The render style byte every plot recipe carries.
enum class PlotRenderStyle : std::uint8_t {
  Cape = 0,
  Cin = 1,
  Reflectivity = 2,
  Uh = 3,
  Temperature = 4,
  Dewpoint = 5,
  Rh = 6,
  Winds = 7,
  Height = 8,
  Pressure = 9,
  WindGust = 10,
  CloudCover = 11,
  PrecipitableWater = 12,
  Qpf = 13,
  Categorical = 14,
  Visibility = 15,
  RadarReflectivity = 16,
  Satellite = 17,
  Lightning = 18,
  Vorticity = 19,
  Stp = 20,
  Scp = 21,
  Ehi = 22,
};
inline constexpr std::size_t kPlotRenderStyleCount = 23;

// The style of a recipe's byte; bytes past the table read as none.
std::optional<PlotRenderStyle> plot_render_style(std::uint8_t byte);
// "weather_cape", "weather_cin", ...
std::string_view renderer_key(PlotRenderStyle style);

// One legacy slug of a product.
struct ProductAliasSpec {
  std::string slug;
  ProductLane lane = ProductLane::Direct;
  std::string legacy_slug;
  std::string title;
  std::string note;
};

// One legacy row: the slug, its title, the product that replaces it and that product's lane.
struct LegacyAliasRow {
  std::string_view legacy_slug;
  std::string_view legacy_title;
  std::string_view replacing_product;
  ProductLane lane;
};
const std::vector<LegacyAliasRow>& legacy_alias_table();
bool is_legacy_direct_slug(std::string_view slug);

// One direct product.
struct ProductSpec {
  std::string slug;
  ProductLane lane = ProductLane::Direct;
  std::string canonical_slug;  // the slug the fetch plan is looked up under
  std::string title;
  std::vector<ProductAliasSpec> aliases;
  std::vector<std::string> notes;
  // The recipe's metadata; its identity carries the slug as text and the alias slugs as parts.
  std::optional<ombrix_core::ProductKeyMetadata> metadata;
  std::optional<std::string> renderer_key;
};

ProductSpec direct_product_spec(const ombrix_models::PlotRecipe& recipe);
// Every catalogue recipe but the four legacy slugs, in catalogue order.
std::vector<ProductSpec> direct_product_specs();
// The slugs of direct_product_specs() whose fetch plan for the model succeeds, in that order.
std::vector<std::string> supported_direct_recipe_slugs(ombrix_core::ModelId model);

}  // namespace ombrix_products::spec
