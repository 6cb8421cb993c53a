/*
 * Turns recipe slugs into fetch groups, each naming one product with the selectors and inventory
 * patterns that its recipes need from it. Slugs are first resolved to recipes with a fetch plan,
 * setting aside those the model does not support; the plans are then merged by the product that
 * will really be fetched, after overrides and model rules. Two selectors count as the same field
 * when their matching keys are equal, and that one rule serves merging, field lookup and cache
 * keys. Nothing here keeps state between calls.
 */
#include "ombrix_products/direct/planning.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "ombrix_models/error.hpp"
#include "ombrix_products/error.hpp"

namespace ombrix_products::direct {

namespace {

using Kind = ombrix_core::VerticalSelector::Kind;
using ombrix_core::CanonicalField;

bool contains_matching(const std::vector<FieldSelector>& selectors, const FieldSelector& selector) {
  return std::any_of(selectors.begin(), selectors.end(),
                     [&](const FieldSelector& s) { return selectors_match(s, selector); });
}

// Duplicates are judged by matching key, so the first spelling of a selector stays and later ones
// are dropped.
void add_selector(std::vector<FieldSelector>& selectors, const FieldSelector& selector) {
  if (!contains_matching(selectors, selector)) selectors.push_back(selector);
}

// The reference points into the vector, and a later call that appends a group may move the
// elements; finish with one group before asking for the next.
FetchGroup& group_for(std::vector<FetchGroup>& groups, const std::string& product) {
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const FetchGroup& g) { return g.product == product; });
  if (it != groups.end()) return *it;
  FetchGroup group;
  group.product = product;
  group.structured_extract = false;  // until a recipe that reads the whole file joins
  groups.push_back(std::move(group));
  return groups.back();
}

// "d612005-hist3d" -> "d612005-hist2d" (and future3d -> future2d); anything else unchanged.
std::string wrf_companion_product(const std::string& canonical) {
  std::string text = canonical;
  // Only the comparison text is normalised. "D612005_HIST3D" yields "d612005-hist2d", while a name
  // that is not recognised goes back in its original spelling.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c == '_' ? '-' : static_cast<char>(std::tolower(c)); });
  const auto dash = text.find('-');
  if (dash == std::string::npos) return canonical;
  const std::string prefix = text.substr(0, dash);
  const std::string rest = text.substr(dash + 1);
  // The prefix must be a 'd' followed by digits alone, at least one of them.
  const bool dataset = prefix.size() >= 2 && prefix[0] == 'd' &&
                       std::all_of(prefix.begin() + 1, prefix.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!dataset) return canonical;
  if (rest == "hist3d") return prefix + "-hist2d";
  if (rest == "future3d") return prefix + "-future2d";
  return canonical;
}

bool filled_on_isobaric_level(const PlannedDirectRecipe& planned) {
  const auto* fill = planned.recipe->fill;
  return fill != nullptr && fill->selector && fill->selector->vertical.kind == Kind::IsobaricHpa;
}

// The global models carry the surface pressure in the file of their isobaric fields, so the
// below-ground mask of an isobaric map reads it from the same download.
bool surface_pressure_beside_isobaric(ombrix_core::ModelId model) {
  return model == ombrix_core::ModelId::Gfs || model == ombrix_core::ModelId::EcmwfOpenData;
}

const FieldSelector kSurfacePressure{CanonicalField::Pressure, ombrix_core::VerticalSelector::surface()};
// The surface pressure's line in an NCEP inventory.
constexpr const char* kSurfacePressurePattern = "PRES:surface";

void add_pattern(FetchGroup& group, const std::string& pattern) {
  if (std::find(group.idx_patterns.begin(), group.idx_patterns.end(), pattern) == group.idx_patterns.end()) {
    group.idx_patterns.push_back(pattern);
  }
}

}  // namespace

bool selectors_match(const FieldSelector& a, const FieldSelector& b) { return matching_key(a) == matching_key(b); }

// Clears the vertical parts that the kind does not use, so leftovers in them cannot make equal
// fields differ: 500 hPa matches 500 hPa whatever its top_m. A height layer keeps both ends, so
// 2000 to 5000 m stays distinct from 2000 to 3000 m.
FieldSelector matching_key(const FieldSelector& selector) {
  FieldSelector key = selector;
  switch (key.vertical.kind) {
    case Kind::HeightAboveGroundMeters:
    case Kind::HybridLevel:
    case Kind::IsobaricHpa: key.vertical.top_m = 0; break;
    case Kind::HeightAboveGroundLayerMeters: break;
    default:
      key.vertical.value = 0;
      key.vertical.top_m = 0;
      break;
  }
  return key;
}

DirectRecipePlanning plan_direct_recipes(ombrix_core::ModelId model, const std::vector<std::string>& slugs) {
  DirectRecipePlanning planning;
  std::vector<std::string> seen;
  for (const std::string& slug : slugs) {
    const ombrix_models::PlotRecipe* recipe = ombrix_models::plot_recipe(slug);
    if (recipe == nullptr) throw ProductsError::other(fmt::format("unknown recipe '{}'", slug));
    // Compared by the slug of the recipe found, not the text asked for, so a recipe is planned
    // once, at its first place in the list.
    if (std::find(seen.begin(), seen.end(), recipe->slug) != seen.end()) continue;
    seen.push_back(recipe->slug);
    try {
      planning.planned.push_back({recipe, ombrix_models::plot_recipe_fetch_plan(recipe->slug, model)});
    } catch (const ombrix_models::ModelError& e) {
      // Only an unsupported pairing of recipe and model is set aside so that the rest of the batch
      // can go on; other model errors end the planning, as an unknown slug does.
      if (e.kind() != ombrix_models::ModelError::Kind::UnsupportedPlotRecipeModel) throw;
      planning.blocked.push_back(
          {recipe->slug, fmt::format("plot recipe '{}' is not supported for {}: {}", recipe->slug, model, e.reason())});
    }
  }
  return planning;
}

std::string canonical_fetch_product_for_selectors(const DirectBatchRequest& request, const std::string& product,
                                                  const std::vector<FieldSelector>& selectors) {
  if (!request.product_overrides.empty()) {
    // An override is final: the model rule below is not applied to it.
    const auto it = request.product_overrides.find(product);
    if (it != request.product_overrides.end()) return it->second;
  }
  if (request.model == ombrix_core::ModelId::Hrrr && product == "nat") {
    // The other native-level fields are in the surface file too; only smoke is not.
    const bool smoke = std::any_of(selectors.begin(), selectors.end(), [](const FieldSelector& s) {
      return s.field == CanonicalField::SmokeMassDensity || s.field == CanonicalField::ColumnIntegratedSmoke;
    });
    // The answer depends on the selectors, so whoever looks a group up again must pass the
    // recipe's full plan selectors, as the grouping does, or may arrive at another name.
    return smoke ? "nat" : "sfc";
  }
  return product;
}

std::vector<FieldSelector> plan_selectors(const ombrix_models::PlotRecipeFetchPlan& plan) {
  std::vector<FieldSelector> selectors;
  for (const ombrix_models::PlotRecipeField* field : plan.fields) {
    if (field->selector) selectors.push_back(*field->selector);
  }
  return selectors;
}

std::vector<FetchGroup> group_direct_fetches(const DirectBatchRequest& request,
                                             const std::vector<PlannedDirectRecipe>& planned) {
  std::vector<FetchGroup> groups;
  for (const PlannedDirectRecipe& recipe : planned) {
    const auto& plan = recipe.fetch_plan;
    const std::vector<FieldSelector> selectors = plan_selectors(plan);
    FetchGroup& group = group_for(groups, canonical_fetch_product_for_selectors(request, plan.product, selectors));
    group.planned_families.insert(plan.product);
    // One whole-file recipe is enough to set this for the group, and later recipes cannot clear
    // it.
    group.structured_extract = group.structured_extract || plan.whole_file;
    // A whole-file plan adds its selectors but no inventory patterns, so a mixed group holds
    // patterns only from its other recipes.
    if (!plan.whole_file) {
      for (const std::string& pattern : plan.idx_patterns()) add_pattern(group, pattern);
    }
    for (const FieldSelector& selector : selectors) add_selector(group.selectors, selector);

    if (surface_pressure_beside_isobaric(request.model) && filled_on_isobaric_level(recipe)) {
      add_selector(group.selectors, kSurfacePressure);
      if (!plan.whole_file) add_pattern(group, kSurfacePressurePattern);
    }
    if (request.model == ombrix_core::ModelId::WrfGdex && filled_on_isobaric_level(recipe)) {
      // The companion is derived from the product after overrides, then passed through the
      // overrides itself. With "d612005-hist3d" the surface pressure is asked of "d612005-hist2d";
      // a name without a companion leads back to the recipe's own group.
      const std::string companion = wrf_companion_product(canonical_fetch_product_for_selectors(request, plan.product, {}));
      // This call may move the groups, so the recipe's own group is not touched after it.
      FetchGroup& companion_group = group_for(groups, canonical_fetch_product_for_selectors(request, companion, {}));
      companion_group.planned_families.insert(companion);
      companion_group.structured_extract = true;
      add_selector(companion_group.selectors, kSurfacePressure);
    }
  }
  // Sorting by product makes the group order independent of the order of the recipes.
  std::sort(groups.begin(), groups.end(), [](const FetchGroup& a, const FetchGroup& b) { return a.product < b.product; });
  return groups;
}

std::vector<FetchGroup> plan_direct_fetch_groups(const DirectBatchRequest& request) {
  // Blocked recipes are dropped here; a caller that must report them needs the planning result
  // itself.
  return group_direct_fetches(request, plan_direct_recipes(request.model, request.recipe_slugs).planned);
}

std::vector<std::string> recipe_slugs_depending_on_group(const std::vector<PlannedDirectRecipe>& planned,
                                                         const FetchGroup& group) {
  std::vector<std::string> slugs;
  for (const PlannedDirectRecipe& recipe : planned) {
    const auto selectors = plan_selectors(recipe.fetch_plan);
    // One shared selector is enough. Surface pressure that the grouping added for a mask counts
    // only for recipes whose own plan reads it.
    const bool depends = std::any_of(selectors.begin(), selectors.end(), [&](const FieldSelector& s) {
      return contains_matching(group.selectors, s);
    });
    if (depends) slugs.push_back(recipe.recipe->slug);
  }
  return slugs;
}

}  // namespace ombrix_products::direct
