// The windowed lane.
#include "ombrix_products/windowed/lane.hpp"

namespace ombrix_products::windowed {

planner::ExecutionPlan windowed_execution_plan(ombrix_core::ModelId model, const ombrix_core::CycleSpec& cycle,
                                               std::uint16_t forecast_hour,
                                               std::optional<ombrix_core::SourceId> source,
                                               const HrrrWindowedPlan& plan) {
  planner::ExecutionPlanBuilder builder(model, cycle, forecast_hour, source);
  std::set<std::uint16_t> sfc_hours = plan.apcp_hours;
  sfc_hours.insert(plan.wind_hours.begin(), plan.wind_hours.end());
  sfc_hours.insert(plan.surface_snapshot_hours.begin(), plan.surface_snapshot_hours.end());
  std::set<std::uint16_t> all = sfc_hours;
  all.insert(plan.uh_hours.begin(), plan.uh_hours.end());
  for (const std::uint16_t hour : all) {
    const planner::CanonicalBundleRequirement requirement{std::string("sfc"), hour,
                                                          ombrix_core::CanonicalBundleDescriptor::NativeAnalysis};
    if (sfc_hours.contains(hour)) builder.require_with_logical_family(requirement, std::string("sfc"));
    if (plan.uh_hours.contains(hour)) builder.require_with_logical_family(requirement, std::string("nat"));
  }
  return std::move(builder).build();
}

}  // namespace ombrix_products::windowed
