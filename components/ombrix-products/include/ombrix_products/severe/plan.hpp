#pragma once

// The surface-and-isobaric plan that every severe or parcel product of a run needs, and the
// fetch and decode facts of the pair it loads.

#include <cstdint>
#include <optional>
#include <string>

#include "ombrix_models/latest_run.hpp"
#include "ombrix_products/gridded/fetched_file.hpp"
#include "ombrix_products/planner/execution_plan.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace ombrix_products::severe {

// The resolved run of a batch; the source is absent when any source may serve it.
struct PlannedRun {
  ombrix_core::CycleSpec cycle;
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::optional<ombrix_core::SourceId> source;
};

PlannedRun planned_run_of(const ombrix_models::LatestAvailableRun& run);

// The logical family slugs of the surface and pressure families: the model's default product
// texts, whatever override the requirement carries.
std::string default_surface_family_slug(ombrix_core::ModelId model);
std::string default_pressure_family_slug(ombrix_core::ModelId model);

// The surface family then the pressure family of the run's hour. Cannot fail.
planner::ExecutionPlan build_severe_execution_plan(const PlannedRun& run, std::uint16_t forecast_hour,
                                                   const std::optional<std::string>& surface_product,
                                                   const std::optional<std::string>& pressure_product);

// The fetch facts and cache hits of the loaded pair; decode times are the set's own decode totals.
// Throws ProductsError(Other) "loader missing {surface|pressure} {fetch|decode} for severe report".
gridded::SharedTiming build_shared_timing_for_pair(const runtime::LoadedBundleSet& loaded,
                                                   const planner::PlannedBundle& surface_bundle,
                                                   const planner::PlannedBundle& pressure_bundle);

}  // namespace ombrix_products::severe
