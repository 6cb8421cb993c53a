/*
 * Converts between RFC 3339 text and UTC time points with nanosecond resolution. Parsing reads the
 * six date and time fields at fixed positions, checks separators and ranges, then walks the
 * optional fraction and the zone that must end the text. The zone offset is taken off last.
 * Formatting goes the other way and ends its text in Z.
 */
#include "lightning/utc.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace ombrix_products::lightning {
namespace {

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
  // Text too short for the field gives nothing, so the parser can ask for all its fields before it
  // checks the length.
  if (at + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<UtcNanos> parse_rfc3339(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // At least 20 characters are needed, so text[19] below exists: it holds the dot, the Z or the
  // offset sign.
  if (!year || !month || !day || !hour || !minute || !second || text.size() < 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                        std::chrono::day{static_cast<unsigned>(*day)}};
  // Second 60 is let through for leap seconds and rolls over: 23:59:60 becomes 00:00:00 of the
  // next day.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t frac_ns = 0;
  if (text[at] == '.') {
    ++at;
    std::size_t n = 0;
    std::int64_t scale = 100000000;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // The first digit is worth 100,000,000 ns, so ".25" gives 250,000,000. After nine digits the
      // scale is 0 and further digits are read but add nothing.
      frac_ns += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  int offset_min = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
    offset_min = 0;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset_min = (*oh * 60 + *om) * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Local time is ahead of UTC for a positive offset, hence the subtraction: 12:00+02:00 is 10:00
  // UTC.
  return UtcNanos{std::chrono::sys_days{ymd}} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         std::chrono::seconds{*second} + std::chrono::nanoseconds{frac_ns} - std::chrono::minutes{offset_min};
}

std::string format_utc(UtcNanos time) {
  // Rounding down, not toward zero, keeps the time of day non-negative for times before 1970.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss clock{time - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  const auto ns = clock.subseconds().count();
  if (ns != 0) {
    // The shortest of 3, 6 or 9 digits that loses nothing: 120,000,000 ns prints as ".120".
    if (ns % 1000000 == 0) out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0) out += fmt::format(".{:06}", ns / 1000);
    else out += fmt::format(".{:09}", ns);
  }
  out += 'Z';
  return out;
}

}  // namespace ombrix_products::lightning
