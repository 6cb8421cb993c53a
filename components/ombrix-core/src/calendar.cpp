/*
 * Does Gregorian date arithmetic on plain year, month and day numbers, with no clock or time zone.
 * Splitting text checks only its form, so is_real_date has to follow before the parts are used as
 * a date. The day steps expect a real date.
 */
#include "ombrix_core/calendar.hpp"

#include <fmt/format.h>

namespace ombrix_core {

// A century year is a leap year only when 400 divides it: 2000 is one, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      return is_leap_year(year) ? 29 : 28;
    default:
      return 0;
  }
}

std::optional<CalendarDate> split_date_digits(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto number = [&](std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  // "20240230" passes here as {2024, 2, 30}; is_real_date then refuses it, since that February has
  // 29 days.
  return CalendarDate{number(0, 4), number(4, 2), number(6, 2)};
}

bool is_real_date(const CalendarDate& date) {
  return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= days_in_month(date.year, date.month);
}

CalendarDate next_day(const CalendarDate& date) {
  if (date.day < days_in_month(date.year, date.month)) return {date.year, date.month, date.day + 1};
  if (date.month < 12) return {date.year, date.month + 1, 1};
  return {date.year + 1, 1, 1};
}

CalendarDate previous_day(const CalendarDate& date) {
  if (date.day > 1) return {date.year, date.month, date.day - 1};
  // January is handled apart because the month before it belongs to the previous year.
  if (date.month < 2) return {date.year - 1, 12, 31};
  return {date.year, date.month - 1, days_in_month(date.year, date.month - 1)};
}

std::string format_date_digits(const CalendarDate& date) {
  return fmt::format("{:04}{:02}{:02}", date.year, date.month, date.day);
}

}  // namespace ombrix_core
