// The derived lane: a thin adapter from the hour runner's prepared hour to the derived batch.

#include "ombrix_products/derived/lane.hpp"

#include <algorithm>

namespace ombrix_products::derived {

HrrrDerivedBatchReport run_derived_lane(const DerivedLaneInput& input) {
  const DerivedBatchRequest& request = input.request;
  if (input.loaded != nullptr) {
    // The batch times only the computation it does itself and marks fields it took from the
    // hour's shared computation, whose time the hour report carries once.
    return run_derived_batch_from_loaded_bundles_with_precomputed(request, input.recipes, *input.loaded,
                                                                  input.prepared);
  }
  // The hour's plan held no file for these recipes: the report lists what the route plan blocked.
  const auto routes = plan_native_thermo_routes_with_surface_product(request.model, input.recipes, request.source_mode,
                                                                     request.surface_product_override);
  return blockers_only_report(request, input.date_yyyymmdd, input.cycle_utc, input.source, routes.blockers);
}

DerivedSourceRoute planned_route_of(const PlannedDerivedSourceRoutes& routes, DerivedRecipe recipe) {
  for (const auto& native : routes.native_candidates) {
    if (native.recipe == recipe) return native.route;
  }
  const auto has = [recipe](const std::vector<DerivedRecipe>& list) {
    return std::find(list.begin(), list.end(), recipe) != list.end();
  };
  if (has(routes.compute_recipes) || has(routes.heavy_recipes)) return DerivedSourceRoute::CanonicalDerived;
  return DerivedSourceRoute::BlockedNoFastRoute;
}

}  // namespace ombrix_products::derived
