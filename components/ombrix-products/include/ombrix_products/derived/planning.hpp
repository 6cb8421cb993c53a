#pragma once

// What comes before any download of a derived batch: the requested slugs as recipes, the run's
// execution plan, and the derived fields computed once per run for every domain of an hour.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_products/derived/batch_request.hpp"
#include "ombrix_products/derived/compute.hpp"
#include "ombrix_products/derived/fields_cache.hpp"
#include "ombrix_products/derived/routes.hpp"
#include "ombrix_products/gridded/fetched_file.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"
#include "ombrix_products/severe/plan.hpp"

namespace ombrix_products::derived {

// The derived fields of one run on its native grid, shared by every domain of the run.
struct PreparedSharedDerivedFields {
  ombrix_core::LatLonGrid grid;
  DerivedComputedFields fields;
  std::optional<gridded::SharedTiming> shared_timing;  // present when the isobaric set was used
  std::optional<ombrix_core::GridProjection> projection;
  // The cache entry these fields were computed for and are not yet kept in (absent when they were
  // read from it, or the cache is off): keep_shared_derived_fields writes it.
  std::optional<DerivedFieldsEntry> unkept;
};

// Writes the fields into their cache entry when they are not kept there yet. It only reads the
// fields, so the domains may draw from them meanwhile; a failed write leaves the entry unwritten
// (the next drawing of the hour computes the fields again) and is never an error.
void keep_shared_derived_fields(const PreparedSharedDerivedFields& prepared) noexcept;

// Request order, duplicates dropped. Throws ProductsError(Other) "{slug}: {parse message}" for
// the first slug that names no recipe.
std::vector<DerivedRecipe> plan_derived_recipes(const std::vector<std::string>& slugs);

// Adds the derived batch's needs to a plan under construction (which may hold other products'
// needs): the surface/pressure pair when needs_pressure, else the surface family alone when
// needs_surface, then one native file per distinct fetch product of the candidates.
void require_derived_bundles(planner::ExecutionPlanBuilder& builder, const severe::PlannedRun& run,
                             std::uint16_t forecast_hour, const std::optional<std::string>& surface_product,
                             const std::optional<std::string>& pressure_product, bool needs_pressure,
                             bool needs_surface, std::span<const PlannedNativeThermoRoute> candidates);

// A plan of the derived batch's needs alone (require_derived_bundles).
planner::ExecutionPlan build_derived_execution_plan(const severe::PlannedRun& run, std::uint16_t forecast_hour,
                                                    const std::optional<std::string>& surface_product,
                                                    const std::optional<std::string>& pressure_product,
                                                    bool needs_pressure, bool needs_surface,
                                                    std::span<const PlannedNativeThermoRoute> candidates);

// Absent when the routes compute nothing. Throws ProductsError(Other) "derived surface/pressure
// pair unavailable: {}", the surface-only texts, and the computation's errors.
std::optional<PreparedSharedDerivedFields> prepare_shared_derived_fields(const DerivedBatchRequest& request,
                                                                         std::span<const DerivedRecipe> recipes,
                                                                         const runtime::LoadedBundleSet& loaded);

// The same fields for a caller done with the set's isobaric volume once they are computed: its
// geopotential heights are turned into heights above ground in place (compute_derived_fields_taking_heights).
std::optional<PreparedSharedDerivedFields> prepare_shared_derived_fields_taking_heights(
    const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes, runtime::LoadedBundleSet& loaded);

// True when the set's surface/isobaric pair (downloaded, not yet decoded) both came from the
// download cache and the fields this build computed from these very bytes for these recipes are
// kept there (derived_fields_entry, derived_fields_stored): the fields can then be read rather
// than computed, and the isobaric volume's members need not be decoded for them
// (gridded::PressureMembers::LevelsOnly; should the entry not read after all, the fields'
// preparation decodes them then).
bool derived_fields_kept(const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes,
                         const runtime::LoadedBundleSet& fetched);

// The decoded surface fields of the plan's surface bundle at the hour. Throws ProductsError(Other)
// "{step} missing planned surface bundle" when none is planned, else "{step} missing decoded
// surface bundle", followed by ": {failure}" when the set recorded why its download or decode failed.
const gridded::SurfaceFields& require_decoded_surface_bundle(const runtime::LoadedBundleSet& loaded,
                                                             std::uint16_t forecast_hour, std::string_view step);

// The first planned bundle of the descriptor at the hour, or nullptr.
const planner::PlannedBundle* first_planned_bundle(const planner::ExecutionPlan& plan,
                                                   ombrix_core::CanonicalBundleDescriptor descriptor,
                                                   std::uint16_t forecast_hour);

}  // namespace ombrix_products::derived
