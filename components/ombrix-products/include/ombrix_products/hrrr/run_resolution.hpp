#pragma once

// The HRRR run of a render request: the named cycle as it is, or the newest cycle of the date (or
// the day before) whose forecast hour is already published, found by probing the archives.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ombrix_core/ids.hpp"
#include "ombrix_models/latest_run.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"

namespace ombrix_products::hrrr {

using gridded::ResolvedModelRun;

// With a cycle hour: that cycle and the source choice as given, nothing probed (a run that does
// not exist shows when its files are fetched); a date or hour CycleSpec refuses throws its core
// error before any request. Without: the catalogue's search over the allowed sources (every HRRR
// source when none is chosen, probed with the given client); its ModelError is thrown unchanged.
// Nothing is cached.
ResolvedModelRun resolve_hrrr_run(std::string_view date, std::optional<std::uint8_t> cycle_hour,
                                  std::uint16_t forecast_hour, std::optional<ombrix_core::SourceId> source,
                                  const ombrix_models::ProbeClient& probe = ombrix_models::build_agent());

}  // namespace ombrix_products::hrrr
