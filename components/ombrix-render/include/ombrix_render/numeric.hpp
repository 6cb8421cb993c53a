#pragma once
// Numeric helpers shared by every drawing stage: the one saturating cast from
// floating values to integers, rounding with halves away from zero, and
// saturating unsigned arithmetic on pixel lengths.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace ombrix_render {

// Converts a floating value to an integer type, clamping to the type's range.
// NaN becomes 0. Every float-to-int conversion of the renderer goes through here,
// so huge or non-finite coordinates never reach an undefined cast.
template <typename Int, typename Float>
constexpr Int saturating_cast(Float value) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
  // Values strictly inside the range convert directly: the bounds as doubles
  // are the type's limits or (for 64-bit types) the next power of two, and no
  // double lies between that and the limit, so this is exactly the clamped
  // conversion below without the long double arithmetic it costs on every pixel.
  // NaN fails both comparisons.
  constexpr auto lo_d = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr auto hi_d = static_cast<double>(std::numeric_limits<Int>::max());
  if (double(value) > lo_d && double(value) < hi_d) return static_cast<Int>(value);
  if (std::isnan(value)) return 0;
  constexpr auto lo = static_cast<long double>(std::numeric_limits<Int>::min());
  constexpr auto hi = static_cast<long double>(std::numeric_limits<Int>::max());
  const auto v = static_cast<long double>(value);
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// Round to nearest, halves away from zero (std::round), then saturate.
template <typename Int, typename Float>
Int round_saturating(Float value) {
  return saturating_cast<Int>(std::round(value));
}

inline std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(s);
}
inline std::uint32_t sat_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
inline std::uint32_t sat_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t p = std::uint64_t{a} * b;
  return p > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(p);
}

}  // namespace ombrix_render
