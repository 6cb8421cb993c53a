#pragma once
// Small helpers shared by the sounding graphics.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace sondrix::render {

// A number with fixed decimals; NaN reads "NaN", infinities "inf" / "-inf".
inline std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.{}f}", v, decimals);
}

// Truncation toward zero into a pixel coordinate. Values beyond the 32-bit
// range (and NaN) land far off any canvas instead of overflowing.
inline std::int32_t to_px(double v) {
  constexpr double kFar = 1.0e9;
  if (std::isnan(v)) return std::numeric_limits<std::int32_t>::min() / 2;
  if (v > kFar) return static_cast<std::int32_t>(kFar);
  if (v < -kFar) return static_cast<std::int32_t>(-kFar);
  return static_cast<std::int32_t>(v);
}

// A 64-bit pixel position brought into the 32-bit range the canvas takes
// (far off any canvas when it was outside).
inline std::int32_t clamp_px(std::int64_t v) {
  constexpr std::int64_t kFar = std::numeric_limits<std::int32_t>::max() / 2;
  return static_cast<std::int32_t>(v < -kFar ? -kFar : v > kFar ? kFar : v);
}

constexpr double kRadToDeg = 57.29577951308232;

}  // namespace sondrix::render
