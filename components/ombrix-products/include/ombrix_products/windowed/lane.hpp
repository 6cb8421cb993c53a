#pragma once

// The windowed lane of a domain run: its own execution plan over every forecast hour the planned
// products need, the four hour loaders, the render scope and the report.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_models/latest_run.hpp"
#include "ombrix_products/planner/execution_plan.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"
#include "ombrix_products/windowed/catalog.hpp"
#include "ombrix_products/windowed/render.hpp"

namespace ombrix_products::windowed {

// What a windowed lane draws from: every planned product folded over its window, and how the
// hours were fetched and decoded.
struct FoldedWindowedProducts {
  std::vector<PreparedWindowedProduct> finished;  // per planned product, in plan order
  // The hours' fetch and decode times and download records; nothing else of it is set.
  HrrrWindowedSharedTiming loading;
};

// The folded windowed products of one hour for every domain drawn from it. The products of a
// window are folded on the whole grid, so every domain of the hour reads the same hours and gets
// the same values: the first lane to ask folds them (later lanes wait for it) and every later
// lane with the same plan copies them; a lane with another plan folds its own. Held until `lanes`
// lanes have asked (0: until the store goes), then left to the lanes still holding them.
class HourWindowedProducts {
 public:
  explicit HourWindowedProducts(std::size_t lanes = 0) : lanes_left_(lanes) {}

  std::shared_ptr<const FoldedWindowedProducts> products_for(const std::string& key,
                                                             const std::function<FoldedWindowedProducts()>& fold);

 private:
  std::mutex mutex_;
  std::size_t lanes_left_;
  std::string key_;
  std::shared_ptr<const FoldedWindowedProducts> products_;
};

// One "sfc" requirement per needed hour, ascending: logical family "sfc" when an APCP, wind or
// 2 m product needs the hour, then "nat" when a UH product does. Both resolve to the same file,
// so an hour needed by both groups is one planned download carrying both family names.
planner::ExecutionPlan windowed_execution_plan(ombrix_core::ModelId model, const ombrix_core::CycleSpec& cycle,
                                               std::uint16_t forecast_hour,
                                               std::optional<ombrix_core::SourceId> source,
                                               const HrrrWindowedPlan& plan);

// What the lane reads of the map hour f (the builder's forecast hour), added to a plan that other
// products share so that one download serves them all: the run's surface file, holding the map's
// geometry (the surface family's index entries) and the hour's windowed messages.
void require_windowed_map_hour(planner::ExecutionPlanBuilder& builder, const std::vector<HrrrWindowedProduct>& products);

// The windowed batch of one domain on the run's date, hour, model and source (the request's own
// cycle and source are not read): the surface geometry of hour f and the domain's projected map,
// the plan, one download per needed hour, the four hour loaders, the render scope, the report.
// `map_hour`, when given, is a loaded plan that required the map hour (require_windowed_map_hour):
// the geometry and hour f are read from its download instead of being downloaded again (a surface
// decode it already holds is used as it is), and the download's time stays with whoever loaded it
// (the report says map_hour_shared).
// Products that cannot be made are blockers; everything else that fails ends the batch with a
// ProductsError carrying the failure's text (folders, geometry, projected map ("missing projected
// map for windowed batch" for a zero canvas side), a place-label or PNG-write failure).
HrrrWindowedBatchReport run_hrrr_windowed_batch_with_context(const HrrrWindowedBatchRequest& request,
                                                             const ombrix_models::LatestAvailableRun& run,
                                                             const runtime::LoadedBundleSet* map_hour = nullptr);

// The lane body the domain run hands to the fan-out.
HrrrWindowedBatchReport run_windowed_lane(const ombrix_models::LatestAvailableRun& run,
                                          const HrrrWindowedBatchRequest& request,
                                          const runtime::LoadedBundleSet* map_hour = nullptr);

}  // namespace ombrix_products::windowed
