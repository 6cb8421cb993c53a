#pragma once
// The direct lane of a domain run: the recipes of one domain drawn from model files that the
// hour's shared plan already downloaded. Nothing is fetched here.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace ombrix_products::direct {

// The components of a composite recipe, in panel order; empty for any other recipe.
std::vector<std::string_view> composite_components(std::string_view slug);

// What a direct lane draws from: the fields its fetch groups extracted, the selectors none could
// supply, the downloads they came from and the recipes a failed group blocks.
struct ExtractedDirectFields;

// The direct fields of one hour for every domain drawn from it. The domains of an hour read the
// same fields from the same files, so the first lane to ask extracts them (later lanes wait for
// it) and every later lane with the same groups draws from them; a lane that asks for other
// groups extracts its own. Held until the hour's last domain is drawn.
class HourDirectFields {
 public:
  std::shared_ptr<const ExtractedDirectFields> fields_for(const std::string& key,
                                                          const std::function<ExtractedDirectFields()>& extract);

 private:
  std::mutex mutex_;
  std::string key_;
  std::shared_ptr<const ExtractedDirectFields> fields_;
};

// One domain's direct batch from the loaded set: per fetch group the fields come from the
// selected-field cache or one extraction pass over the group's bytes; recipes whose fields cannot
// be had are blockers; the rest are rendered. A group without a download blocks its recipes, it
// does not fail the batch. Throws (ProductsError and the renderer's errors) for folder creation
// and render failures.
DirectBatchReport run_direct_batch_from_loaded(const DirectBatchRequest& request,
                                               const runtime::LoadedBundleSet& loaded);

// The lane body: the loaded set is required (the hour's shared plan always loads one when direct
// recipes are requested); without it the lane fails with
// "planner must load bundles when direct is requested".
DirectBatchReport run_direct_lane(const DirectBatchRequest& request, const runtime::LoadedBundleSet* loaded);

}  // namespace ombrix_products::direct
