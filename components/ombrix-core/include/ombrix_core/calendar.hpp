#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrix_core {

// Gregorian calendar arithmetic on the 8-digit date texts of model cycles.
struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

bool is_leap_year(int year);
// Length of `month` (1-12) in `year`; 0 for a month outside 1-12.
int days_in_month(int year, int month);

// Splits exactly 8 ASCII digits into year, month and day; no calendar check.
std::optional<CalendarDate> split_date_digits(std::string_view text);
// True when the date names a real day of the Gregorian calendar.
bool is_real_date(const CalendarDate& date);

// The following day, rolling over month ends and years.
CalendarDate next_day(const CalendarDate& date);
// The day before; the last day of the previous month or year at a boundary.
CalendarDate previous_day(const CalendarDate& date);

// "{:04}{:02}{:02}".
std::string format_date_digits(const CalendarDate& date);

}  // namespace ombrix_core
