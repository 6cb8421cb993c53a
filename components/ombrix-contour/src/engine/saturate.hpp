#pragma once
// The one place where floating values become integers in this library.

#include <cmath>
#include <cstdint>
#include <limits>

namespace ombrix_contour::engine {

// Rounds half away from zero and saturates to the i64 range; NaN gives 0.
inline std::int64_t saturating_round_i64(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace ombrix_contour::engine
