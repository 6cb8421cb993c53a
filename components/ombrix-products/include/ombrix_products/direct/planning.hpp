#pragma once
// Direct recipe planning: the requested slugs become catalogue recipes with
// their fetch plans, grouped into one fetch group per native file with every
// selector the group's recipes read from it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ombrix_core/field.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_models/plot_recipe.hpp"
#include "ombrix_products/custom_poi.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::direct {

using ombrix_core::FieldSelector;
using shared_context::DomainSpec;

// One direct batch: one model run hour, one domain.
class HourDirectFields;

struct DirectBatchRequest {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::string date_yyyymmdd;             // the requested date; maps are named for the resolved run's
  std::optional<std::uint8_t> cycle_utc;
  std::uint16_t forecast_hour = 0;
  DomainSpec domain;
  std::vector<std::string> recipe_slugs;  // request order
  // A native product family the catalogue plans, replaced by another one.
  std::map<std::string, std::string> product_overrides;
  std::filesystem::path out_dir;
  std::filesystem::path cache_root;
  bool use_cache = true;
  std::uint32_t output_width = 1200;
  std::uint32_t output_height = 900;
  ombrix_render::render::PngCompressionMode png_compression = ombrix_render::render::PngCompressionMode::Default;
  std::uint8_t contour_mode = 0;             // 3: filled bands drawn as projected polygons
  std::size_t contour_densify_factor = 1;    // above 1 densifies the band fill's scale
  std::optional<places::PlaceLabelOverlay> place_label_overlay;
  std::optional<custom_poi::CustomPoiOverlay> custom_pois;
  // Render threads of the batch; absent: OMBRIX_RENDER_THREADS, else half the processors.
  std::optional<std::size_t> render_threads;
  // The hour's fields shared by its domains (the hour runner's); absent: the batch extracts its own.
  std::shared_ptr<HourDirectFields> hour_fields;
  // The frames of the domain, shared with the other lanes drawing it; absent: the batch fits its own.
  std::shared_ptr<ombrix_render::projected_map::FrameStore> frames;
};

// A catalogue recipe with its fetch plan for the model.
struct PlannedDirectRecipe {
  const ombrix_models::PlotRecipe* recipe = nullptr;  // static catalogue entry
  ombrix_models::PlotRecipeFetchPlan fetch_plan;
};

// A recipe that could not be produced, and why.
struct DirectRecipeBlocker {
  std::string recipe_slug;
  std::string reason;
  friend bool operator==(const DirectRecipeBlocker&, const DirectRecipeBlocker&) = default;
};

// The planned recipes in request order (each recipe once) and the recipes the
// model cannot supply, each a blocker of its own rather than a failed batch.
struct DirectRecipePlanning {
  std::vector<PlannedDirectRecipe> planned;
  std::vector<DirectRecipeBlocker> blocked;
};

// One native product file to fetch.
struct FetchGroup {
  std::string product;                    // the canonical fetch product
  std::vector<std::string> idx_patterns;  // first-seen order, no repeats
  std::vector<FieldSelector> selectors;   // first-seen order, no two matching
  std::set<std::string> planned_families; // byte order
  // The whole file is read (some recipe of the group reads it whole); otherwise only the
  // messages idx_patterns name are downloaded.
  bool structured_extract = true;
};

// Two selectors name the same field: equal field and level kind, and the level
// value (heights, hybrid levels, isobaric levels) or both layer bounds equal.
bool selectors_match(const FieldSelector& a, const FieldSelector& b);
// The selector with the members its level kind does not carry cleared, so that
// plain equality is selector matching (for map keys).
FieldSelector matching_key(const FieldSelector& selector);

// Throws ProductsError (Other) "unknown recipe '{}'" at the first slug the
// catalogue does not know; a recipe the model cannot supply is blocked with
// "plot recipe '{}' is not supported for {}: {}" and planning goes on.
DirectRecipePlanning plan_direct_recipes(ombrix_core::ModelId model, const std::vector<std::string>& slugs);

std::string canonical_fetch_product_for_selectors(const DirectBatchRequest& request, const std::string& product,
                                                  const std::vector<FieldSelector>& selectors);

// The selectors of a plan, in field order.
std::vector<FieldSelector> plan_selectors(const ombrix_models::PlotRecipeFetchPlan& plan);

// Sorted by product, byte order.
std::vector<FetchGroup> group_direct_fetches(const DirectBatchRequest& request,
                                             const std::vector<PlannedDirectRecipe>& planned);
// Plans the request's slugs and groups the planned recipes; blocked recipes join no group.
std::vector<FetchGroup> plan_direct_fetch_groups(const DirectBatchRequest& request);

// Planned order. A recipe depends on a group when one of its own fields' selectors
// matches one of the group's; a selector a group carries only for another purpose
// (the surface pressure of the below-ground mask) makes nobody depend on it.
std::vector<std::string> recipe_slugs_depending_on_group(const std::vector<PlannedDirectRecipe>& planned,
                                                         const FetchGroup& group);

}  // namespace ombrix_products::direct
