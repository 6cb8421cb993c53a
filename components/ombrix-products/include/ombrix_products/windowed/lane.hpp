#pragma once

// The windowed lane of a domain run: its own execution plan over every forecast hour the planned
// products need, the four hour loaders, the render scope and the report.

#include <cstdint>
#include <string>

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_products/planner/execution_plan.hpp"
#include "ombrix_products/windowed/catalog.hpp"

namespace ombrix_products::windowed {

// One "sfc" requirement per needed hour, ascending: logical family "sfc" when an APCP, wind or
// 2 m product needs the hour, then "nat" when a UH product does. Both resolve to the same file,
// so an hour needed by both groups is one planned download carrying both family names.
planner::ExecutionPlan windowed_execution_plan(ombrix_core::ModelId model, const ombrix_core::CycleSpec& cycle,
                                               std::uint16_t forecast_hour,
                                               std::optional<ombrix_core::SourceId> source,
                                               const HrrrWindowedPlan& plan);

}  // namespace ombrix_products::windowed
