#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ombrix_core/bundle.hpp"
#include "ombrix_core/cycle.hpp"
#include "ombrix_core/resolved_url.hpp"

namespace ombrix_models {

// Every candidate download location of one model-run file, one per source of
// the model, in priority order. Throws ModelError for a product or forecast
// hour the model's archive does not publish (never for HRRR or GFS).
std::vector<ombrix_core::ResolvedUrl> resolve_urls(const ombrix_core::ModelRunRequest& request);

// The native file a plan needs for a descriptor: the given native product, or
// the model's own file family for that descriptor. Never fails.
ombrix_core::CanonicalBundleId resolve_canonical_bundle_id(ombrix_core::ModelId model, const ombrix_core::CycleSpec& cycle,
                                                           std::uint16_t forecast_hour,
                                                           std::optional<ombrix_core::SourceId> source,
                                                           ombrix_core::CanonicalBundleDescriptor descriptor,
                                                           const std::optional<std::string>& native_product);

}  // namespace ombrix_models
