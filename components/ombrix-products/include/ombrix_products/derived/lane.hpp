#pragma once

// The derived lane of a domain run: the derived maps of one domain drawn from the model files the
// hour's shared plan already loaded and, when the hour prepared them, from the derived fields
// computed once on the whole grid for every domain. Nothing is downloaded here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ombrix_core/ids.hpp"
#include "ombrix_products/derived/batch.hpp"
#include "ombrix_products/derived/planning.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace ombrix_products::derived {

struct DerivedLaneInput {
  std::string date_yyyymmdd;  // the resolved run's
  std::uint8_t cycle_utc = 0;
  std::optional<ombrix_core::SourceId> source;
  const DerivedBatchRequest& request;
  std::span<const DerivedRecipe> recipes;  // the hour's, in request order
  const runtime::LoadedBundleSet* loaded = nullptr;
  const std::optional<PreparedSharedDerivedFields>& prepared;
};

// With loaded files: the batch over them and the prepared fields (a domain that reads them reports
// compute_shared and compute_ms 0: their computation time belongs to the hour). Without: only the routes are planned, and the
// report lists the recipes no route can serve. Throws the batch's errors unchanged.
HrrrDerivedBatchReport run_derived_lane(const DerivedLaneInput& input);

// The route a recipe of the batch was given: its native candidate's, the canonical computation,
// or blocked_no_fast_route when no route serves it.
DerivedSourceRoute planned_route_of(const PlannedDerivedSourceRoutes& routes, DerivedRecipe recipe);

}  // namespace ombrix_products::derived
