// Calendar date-times of section 1 and of statistical time ranges.
#include <fmt/format.h>

#include "fieldcodec/grib2/parser.hpp"

namespace fieldcodec::grib2::parser {
namespace {

// Validates calendar date-times and prints them in ISO 8601 form without a zone. DateTime::make
// returns nothing for an impossible date or time, using the Gregorian leap rule: 2000 has a 29
// February, 1900 does not.
bool is_leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<DateTime> DateTime::make(unsigned year, unsigned month, unsigned day, unsigned hour,
                                       unsigned minute, unsigned second) {
  // The month range must be tested before the day, because days_in_month indexes its table with
  // month - 1.
  if (year > 0xFFFF || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return std::nullopt;
  // Second 60 is refused, so a leap second cannot be represented.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return DateTime{static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                  static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(hour),
                  static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second)};
}

std::string DateTime::to_string() const {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
}

}  // namespace fieldcodec::grib2::parser
