#pragma once
// Which built-in table a place slug belongs to, searched major, auxiliary,
// minor by exact slug.

#include <algorithm>
#include <string_view>
#include <vector>

#include "ombrix_products/places.hpp"

namespace ombrix_products::places {

inline bool in_table(const std::vector<BuiltInPlace>& table, std::string_view slug) {
  return std::any_of(table.begin(), table.end(), [&](const auto& p) { return p.slug == slug; });
}

enum class PlaceClass : std::size_t { Major = 0, Auxiliary = 1, Minor = 2 };

// A slug in none of the tables counts as a major place.
inline PlaceClass place_class(std::string_view slug) {
  if (in_table(major_metro_places(), slug)) return PlaceClass::Major;
  if (in_table(auxiliary_places(), slug)) return PlaceClass::Auxiliary;
  if (in_table(minor_auxiliary_places(), slug)) return PlaceClass::Minor;
  return PlaceClass::Major;
}

}  // namespace ombrix_products::places
