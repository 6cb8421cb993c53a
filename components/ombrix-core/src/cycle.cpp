/*
 * Builds a cycle only from a real calendar date and an hour from 0 to 23, and throws an
 * OmbrixError otherwise.
 */
#include "ombrix_core/cycle.hpp"

#include <utility>

#include "ombrix_core/calendar.hpp"
#include "ombrix_core/error.hpp"

namespace ombrix_core {

void validate_cycle_date(std::string_view date) {
  const auto parts = split_date_digits(date);
  // Malformed text leaves parts empty, and the || stops before dereferencing it.
  if (!parts || !is_real_date(*parts)) throw OmbrixError::invalid_cycle_date(std::string(date));
}

CycleSpec CycleSpec::new_cycle(std::string date_yyyymmdd, std::uint8_t hour_utc) {
  validate_cycle_date(date_yyyymmdd);
  if (hour_utc >= 24) throw OmbrixError::invalid_cycle_hour(hour_utc);
  return CycleSpec{std::move(date_yyyymmdd), hour_utc};
}

}  // namespace ombrix_core
