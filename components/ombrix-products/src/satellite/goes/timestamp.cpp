// GOES-R time tokens: a prefix letter, then year, day of year, hour, minute,
// second and tenths of a second, cut by byte position.
#include <fmt/format.h>

#include "ombrix_products/satellite/goes.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::goes {
namespace {

[[noreturn]] void fail(const char* message, std::string_view whole) {
  throw GoesParseError(fmt::format(fmt::runtime(message), whole));
}

// Decimal digits after an optional sign ('-' only when `allow_minus`). A byte
// of a multi-byte character is no digit, so a cut inside one is refused here.
std::int64_t parse_decimal(std::string_view component, std::string_view whole, bool allow_minus) {
  bool negative = false;
  if (!component.empty() && (component.front() == '+' || (allow_minus && component.front() == '-'))) {
    negative = component.front() == '-';
    component.remove_prefix(1);
  }
  if (component.empty()) fail(text::kTimestampComponent, whole);
  std::int64_t value = 0;
  for (const char c : component) {
    if (c < '0' || c > '9') fail(text::kTimestampComponent, whole);
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::uint32_t parse_u32(std::string_view component, std::string_view whole) {
  return static_cast<std::uint32_t>(parse_decimal(component, whole, false));
}

UtcMillis parse_goes_timestamp(std::string_view text) {
  if (text.empty() || (text.front() != 's' && text.front() != 'e' && text.front() != 'c')) {
    fail(text::kTimestampPrefix, text);
  }
  const auto digits = text.substr(1);
  if (digits.size() < 14) fail(text::kTimestampShort, text);

  const auto year = parse_decimal(digits.substr(0, 4), text, true);
  const auto day = parse_u32(digits.substr(4, 3), text);
  const auto hour = parse_u32(digits.substr(7, 2), text);
  const auto minute = parse_u32(digits.substr(9, 2), text);
  const auto second = parse_u32(digits.substr(11, 2), text);
  const auto tenths = parse_u32(digits.substr(13, 1), text);

  using namespace std::chrono;
  const auto y = std::chrono::year(static_cast<int>(year));
  const unsigned days_in_year = y.is_leap() ? 366 : 365;
  if (day < 1 || day > days_in_year) fail(text::kTimestampDay, text);
  if (hour > 23 || minute > 59 || second > 59) fail(text::kTimestampClock, text);
  const sys_days date = sys_days(y / January / 1) + days(day - 1);
  return date + hours(hour) + minutes(minute) + seconds(second) + milliseconds(100 * tenths);
}

}  // namespace ombrix_products::satellite::goes
