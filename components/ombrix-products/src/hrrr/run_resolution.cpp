/*
 * Settles which HRRR run to use: a given cycle hour is taken with the date as it stands, without
 * probing, while a missing one starts a search through the probe client for the latest run
 * offering the forecast hour.
 */
#include "ombrix_products/hrrr/run_resolution.hpp"

#include <string>

#include "ombrix_models/latest_run.hpp"

namespace ombrix_products::hrrr {

ResolvedModelRun resolve_hrrr_run(std::string_view date, std::optional<std::uint8_t> cycle_hour,
                                  std::uint16_t forecast_hour, std::optional<ombrix_core::SourceId> source,
                                  const ombrix_models::ProbeClient& probe) {
  using ombrix_core::ModelId;
  if (cycle_hour) return ResolvedModelRun{ombrix_core::CycleSpec::new_cycle(std::string(date), *cycle_hour), ModelId::Hrrr, source};
  return ResolvedModelRun::from_search(ombrix_models::latest_available_run_for_products_at_forecast_hour(
      probe, ModelId::Hrrr, source, date, {}, forecast_hour));
}

}  // namespace ombrix_products::hrrr
