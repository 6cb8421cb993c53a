#pragma once

// The windowed lane of a domain run: its own execution plan over every forecast hour the planned
// products need, the four hour loaders, the render scope and the report.

#include <cstdint>
#include <string>

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_models/latest_run.hpp"
#include "ombrix_products/planner/execution_plan.hpp"
#include "ombrix_products/windowed/catalog.hpp"
#include "ombrix_products/windowed/render.hpp"

namespace ombrix_products::windowed {

// One "sfc" requirement per needed hour, ascending: logical family "sfc" when an APCP, wind or
// 2 m product needs the hour, then "nat" when a UH product does. Both resolve to the same file,
// so an hour needed by both groups is one planned download carrying both family names.
planner::ExecutionPlan windowed_execution_plan(ombrix_core::ModelId model, const ombrix_core::CycleSpec& cycle,
                                               std::uint16_t forecast_hour,
                                               std::optional<ombrix_core::SourceId> source,
                                               const HrrrWindowedPlan& plan);

// The windowed batch of one domain on the run's date, hour, model and source (the request's own
// cycle and source are not read): the surface geometry of hour f and the domain's projected map,
// the plan, one download per needed hour, the four hour loaders, the render scope, the report.
// Products that cannot be made are blockers; everything else that fails ends the batch with a
// ProductsError carrying the failure's text (folders, geometry, projected map ("missing projected
// map for windowed batch" for a zero canvas side), a place-label or PNG-write failure).
HrrrWindowedBatchReport run_hrrr_windowed_batch_with_context(const HrrrWindowedBatchRequest& request,
                                                             const ombrix_models::LatestAvailableRun& run);

// The lane body the domain run hands to the fan-out.
HrrrWindowedBatchReport run_windowed_lane(const ombrix_models::LatestAvailableRun& run,
                                          const HrrrWindowedBatchRequest& request);

}  // namespace ombrix_products::windowed
