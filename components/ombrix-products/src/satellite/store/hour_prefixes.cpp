/*
 * Builds the hourly archive folders to search, stepping back from a given instant, newest first.
 */
#include <chrono>

#include <fmt/format.h>

#include "ombrix_products/satellite/recent.hpp"

namespace ombrix_products::satellite::batch {

namespace {

// "{product}/{YYYY}/{DDD}/{HH}/" of one instant: the archive files an object under the hour its
// scan started in.
std::string hour_prefix(std::string_view product, UtcMillis t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day date{day};
  // The difference counts from 0 on 1 January, hence the added 1: 1 March of a leap year is day
  // 61.
  const auto day_of_year = (day - std::chrono::sys_days{date.year() / std::chrono::January / 1}).count() + 1;
  const auto hour = std::chrono::floor<std::chrono::hours>(t - day).count();
  return fmt::format("{}/{:04}/{:03}/{:02}/", product, static_cast<int>(date.year()), day_of_year, hour);
}

}  // namespace

std::vector<std::string> archive_hour_prefixes(std::string_view product, UtcMillis from, std::uint32_t hours) {
  std::vector<std::string> prefixes;
  // Zero hours is treated as one, so the result always holds the starting hour and callers may
  // take its front.
  for (std::uint32_t h = 0; h < std::max<std::uint32_t>(hours, 1); ++h) {
    prefixes.push_back(hour_prefix(product, from - std::chrono::hours(h)));
  }
  return prefixes;
}

}  // namespace ombrix_products::satellite::batch
