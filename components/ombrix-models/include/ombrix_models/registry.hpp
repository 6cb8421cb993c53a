#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/ids.hpp"

namespace ombrix_models {

// One download source of a model.
struct SourceSpec {
  ombrix_core::SourceId id;
  bool idx_available;  // the source publishes an ".idx" inventory beside each GRIB file
  std::uint8_t priority;  // 1 is tried first
  std::optional<std::uint32_t> max_age_hours;  // how long the source keeps a run (listed only)
  std::string_view notes;
};

// One catalogue record per model; sources in priority order.
struct ModelSpec {
  ombrix_core::ModelId id;
  std::string_view description;
  std::string_view default_product;
  std::vector<std::uint8_t> cycle_hours_utc;
  std::uint16_t max_forecast_hour;
  std::vector<SourceSpec> sources;
};

// The catalogue record of a model.
const ModelSpec& model_spec(ombrix_core::ModelId model);
// All five records, in ModelId order.
std::span<const ModelSpec> model_specs();

// The comparison form of product and recipe names: trimmed, ASCII lower case,
// every blank, hyphen and dot replaced by an underscore (runs kept).
std::string normalize_token(std::string_view text);

// The forecast hours the model publishes for a cycle hour, ascending.
std::vector<std::uint16_t> supported_forecast_hours(ombrix_core::ModelId model, std::uint8_t cycle_hour);

}  // namespace ombrix_models
