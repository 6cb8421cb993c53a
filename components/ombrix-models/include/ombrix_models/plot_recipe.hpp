#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/field.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_core/product_metadata.hpp"

namespace ombrix_models {

// Decides the native product family of a plan and the product-kind label.
enum class FieldFamily : std::uint8_t { Surface, Pressure, Native, Subhourly };

// One field slot of a plot recipe.
struct PlotRecipeField {
  std::optional<std::uint32_t> level_value;  // hPa for isobaric fields, metres for heights
  std::optional<ombrix_core::FieldSelector> selector;  // absent where no model can bind the field yet
  std::string key;
  std::string title;
  std::vector<std::string> idx_patterns;  // "VAR:level text" or "VAR", tried in order
  FieldFamily family = FieldFamily::Surface;
  // 0 surface, 1 mean sea level, 2 height above ground, 3 layer above ground,
  // 4 isobaric, 5 entire atmosphere, 6 top of atmosphere.
  std::uint8_t level_kind = 0;
};

// One catalogued direct map product.
struct PlotRecipe {
  const PlotRecipeField* fill = nullptr;  // always present
  const PlotRecipeField* contour = nullptr;
  const PlotRecipeField* barb_u = nullptr;
  const PlotRecipeField* barb_v = nullptr;
  std::string slug;
  std::string title;
  std::uint8_t render_style = 0;  // read by the product renderers

  ombrix_core::ProductKeyMetadata product_metadata() const;
  ombrix_core::ProductProvenance provenance() const;
};

// A recipe whose every field the model's files can supply.
struct PlotRecipeFetchPlan {
  std::vector<const PlotRecipeField*> fields;  // distinct fields, in plan order
  std::string recipe_slug;
  std::string product;  // native product family to fetch
  bool fields_bound = true;
  // The file is fetched whole rather than by the fields' index patterns: every model but GFS, and
  // any plan with a field that names no pattern.
  bool whole_file = true;
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;

  // The fields' index patterns in field order, repeats removed.
  std::vector<std::string> idx_patterns() const;
};

// Why one field of a recipe cannot be planned for a model.
struct PlotRecipeBlocker {
  std::string reason;
  std::string field_key;
  std::string field_title;
};

// The catalogue, in catalogue order.
std::span<const PlotRecipe> plot_recipes();

// The recipe whose normalised slug matches (legacy vorticity names accepted).
const PlotRecipe* plot_recipe(std::string_view slug);

// The fields, product family and patterns to fetch for a recipe and model;
// throws ModelError (UnknownPlotRecipe, UnsupportedPlotRecipeModel).
PlotRecipeFetchPlan plot_recipe_fetch_plan(std::string_view slug, ombrix_core::ModelId model);

// The slugs of the plans, in plan order, that read any of `selectors`: the
// recipes a failed download group blocks.
std::vector<std::string> recipes_depending_on(std::span<const PlotRecipeFetchPlan> plans,
                                              std::span<const ombrix_core::FieldSelector> selectors);

// Whether the model's files carry a selector.
bool selector_supported_for_model(ombrix_core::ModelId model, const ombrix_core::FieldSelector& selector);

}  // namespace ombrix_models
