/*
 * Plans the two bundles a severe report needs, surface and pressure analysis for one forecast
 * hour, and later gathers their timings from the loaded set. Planning picks a default family per
 * model and passes along any product the caller names. The timing step runs after loading and
 * joins fetch results with decode results, throwing if either family lacks one of them.
 */
#include "ombrix_products/severe/plan.hpp"

#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"

namespace ombrix_products::severe {

namespace {

using ombrix_core::CanonicalBundleDescriptor;

// Both the descriptor and the loaded forecast hour must match, so bundles for other hours are
// passed over. The pointer refers into `loaded.plan.bundles` and lives no longer than that; null
// means no match.
const planner::PlannedBundle* first_bundle(const runtime::LoadedBundleSet& loaded, CanonicalBundleDescriptor descriptor) {
  for (const auto& bundle : loaded.plan.bundles) {
    if (bundle.id.descriptor == descriptor && bundle.id.forecast_hour == loaded.forecast_hour) return &bundle;
  }
  return nullptr;
}

}  // namespace

// The fields are filled by position, so this order must follow the declaration of PlannedRun.
PlannedRun planned_run_of(const ombrix_models::LatestAvailableRun& run) { return {run.cycle, run.model, run.source}; }

// WrfGdex has its family names fixed here and in the pressure counterpart; other models take
// theirs from the gridded defaults.
std::string default_surface_family_slug(ombrix_core::ModelId model) {
  return model == ombrix_core::ModelId::WrfGdex ? "d612005-hist2d" : gridded::default_surface_product(model);
}

std::string default_pressure_family_slug(ombrix_core::ModelId model) {
  return model == ombrix_core::ModelId::WrfGdex ? "d612005-hist3d" : gridded::default_pressure_product(model);
}

// The caller's product and the model's default family are handed over side by side, so the builder
// sees both even when the product is unset. Surface and pressure are separate requirements for the
// same hour.
planner::ExecutionPlan build_severe_execution_plan(const PlannedRun& run, std::uint16_t forecast_hour,
                                                   const std::optional<std::string>& surface_product,
                                                   const std::optional<std::string>& pressure_product) {
  planner::ExecutionPlanBuilder builder(run.model, run.cycle, forecast_hour, run.source);
  builder.require_with_logical_family({surface_product, forecast_hour, CanonicalBundleDescriptor::SurfaceAnalysis},
                                      default_surface_family_slug(run.model));
  builder.require_with_logical_family({pressure_product, forecast_hour, CanonicalBundleDescriptor::PressureAnalysis},
                                      default_pressure_family_slug(run.model));
  // The finished plan is taken from an expiring builder, which must not be used again.
  return std::move(builder).build();
}

// Fetch figures come from the bundles passed in, but decode entries are looked up through
// first_bundle. Pass the bundles that first_bundle would choose, so that both sets of figures
// describe the same data.
gridded::SharedTiming build_shared_timing_for_pair(const runtime::LoadedBundleSet& loaded,
                                                   const planner::PlannedBundle& surface_bundle,
                                                   const planner::PlannedBundle& pressure_bundle) {
  // All four lookups are checked before any timing is filled in, so a missing piece throws and no
  // partial timing is returned.
  const auto* surface_fetch = loaded.fetched_for(surface_bundle);
  if (surface_fetch == nullptr) throw ProductsError::other("loader missing surface fetch for severe report");
  const auto* pressure_fetch = loaded.fetched_for(pressure_bundle);
  if (pressure_fetch == nullptr) throw ProductsError::other("loader missing pressure fetch for severe report");
  const auto* surface_planned = first_bundle(loaded, CanonicalBundleDescriptor::SurfaceAnalysis);
  // An unplanned bundle is turned into end(), so the one check below covers both a bundle that was
  // never planned and one that was not decoded.
  const auto surface = surface_planned ? loaded.surface.find(surface_planned->id) : loaded.surface.end();
  if (surface == loaded.surface.end()) throw ProductsError::other("loader missing surface decode for severe report");
  const auto* pressure_planned = first_bundle(loaded, CanonicalBundleDescriptor::PressureAnalysis);
  const auto pressure = pressure_planned ? loaded.pressure.find(pressure_planned->id) : loaded.pressure.end();
  if (pressure == loaded.pressure.end()) throw ProductsError::other("loader missing pressure decode for severe report");

  gridded::SharedTiming timing;
  timing.fetch_surface_ms = surface_fetch->fetch_ms;
  timing.fetch_pressure_ms = pressure_fetch->fetch_ms;
  // The loader's measured decode totals of this set (which decodes one file per family).
  timing.decode_surface_ms = loaded.decode_surface_ms;
  timing.decode_pressure_ms = loaded.decode_pressure_ms;
  // Fetch and decode keep separate cache flags, because a file can come from the cache and still
  // have to be decoded.
  timing.fetch_surface_cache_hit = surface_fetch->file.fetched.cache_hit;
  timing.fetch_pressure_cache_hit = pressure_fetch->file.fetched.cache_hit;
  timing.decode_surface_cache_hit = surface->second.cache_hit;
  timing.decode_pressure_cache_hit = pressure->second.cache_hit;
  timing.surface_fetch = surface_fetch->file.runtime_info(surface_bundle.planned);
  timing.pressure_fetch = pressure_fetch->file.runtime_info(pressure_bundle.planned);
  return timing;
}

}  // namespace ombrix_products::severe
