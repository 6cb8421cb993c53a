#pragma once
// Locating a height among the column's levels, shared by the one-off
// interpolation and the ascent, which asks for ever greater heights.
#include <cmath>
#include <cstddef>
#include <span>

namespace plumera::detail {

// value = values[lower] + (values[upper] - values[lower]) * fraction
struct HeightBracket {
  std::size_t lower = 0;
  std::size_t upper = 0;
  double fraction = 0.0;

  double apply(std::span<const double> values) const {
    return values[lower] + (values[upper] - values[lower]) * fraction;
  }
};

// Bracket of z given the first level index i >= 1 with z <= heights[i].
inline HeightBracket bracket_between(std::span<const double> heights, std::size_t i, double z) {
  const double dz = heights[i] - heights[i - 1];
  if (std::abs(dz) < 1e-12) return {i - 1, i - 1, 0.0};
  return {i - 1, i, (z - heights[i - 1]) / dz};
}

// Clamped to the end levels outside the column; columns hold at least one level.
inline HeightBracket clamped_bracket(std::span<const double> heights, double z,
                                     std::size_t search_from = 1) {
  const std::size_t last = heights.size() - 1;
  if (z <= heights[0]) return {0, 0, 0.0};
  if (z >= heights[last]) return {last, last, 0.0};
  std::size_t i = search_from < 1 ? 1 : search_from;
  while (i < last && !(z <= heights[i])) ++i;
  return bracket_between(heights, i, z);
}

// For a sequence of non-decreasing heights over strictly increasing levels:
// gives the same brackets as clamped_bracket without searching from the bottom.
class HeightCursor {
 public:
  explicit HeightCursor(std::span<const double> heights) : heights_(heights) {}

  HeightBracket at(double z) {
    const HeightBracket b = clamped_bracket(heights_, z, next_);
    if (b.upper > next_) next_ = b.upper;
    return b;
  }

 private:
  std::span<const double> heights_;
  std::size_t next_ = 1;
};

}  // namespace plumera::detail
