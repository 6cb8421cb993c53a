#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "ombrix_core/ids.hpp"

namespace ombrix_core {

// Throws OmbrixError::InvalidCycleDate unless `date` (already 8 digits) names
// a real Gregorian day.
void validate_cycle_date(std::string_view date);

// One model cycle. `CycleSpec::new_cycle` (the checked constructor) keeps both
// invariants; values read back from JSON are taken as they stand.
struct CycleSpec {
  std::string date_yyyymmdd;
  std::uint8_t hour_utc = 0;

  // The date must be exactly 8 ASCII digits of a real calendar day (checked
  // first), then the hour below 24. Throws OmbrixError.
  static CycleSpec new_cycle(std::string date_yyyymmdd, std::uint8_t hour_utc);

  friend bool operator==(const CycleSpec&, const CycleSpec&) = default;
  friend std::strong_ordering operator<=>(const CycleSpec&, const CycleSpec&) = default;
};

// One file of one model run.
struct ModelRunRequest {
  ModelId model = ModelId::Hrrr;
  CycleSpec cycle;
  std::uint16_t forecast_hour = 0;
  // Native product family as the catalogue understands it ("sfc", "prs", "pgrb2.0p25", ...).
  std::string product;

  friend bool operator==(const ModelRunRequest&, const ModelRunRequest&) = default;
};

}  // namespace ombrix_core
