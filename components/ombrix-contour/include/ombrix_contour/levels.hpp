#pragma once
// Isoline levels and the value bins of filled bands.

#include <cstddef>
#include <optional>
#include <vector>

namespace ombrix_contour::levels {

// Which open-ended bins a band set gets besides the closed ones (same cases, same
// order as the render request's extension mode).
enum class ExtendMode { Neither, Min, Max, Both };

// One band: v lies in it when (no lower or v >= lower) and (no upper, or v < upper,
// or v <= upper when upper_inclusive).
struct LevelBin {
  std::optional<double> lower;
  std::optional<double> upper;
  std::size_t index = 0;
  bool upper_inclusive = false;

  bool contains(double value) const;
  friend bool operator==(const LevelBin&, const LevelBin&) = default;
};

// Finite, strictly ascending thresholds (at least two) and the bins built on them.
struct LevelBins {
  std::vector<double> levels;
  std::vector<LevelBin> bins;
  ExtendMode extend = ExtendMode::Neither;

  // Throws ContourError: TooFewThresholds, NonFiniteLevel, LevelsNotAscending.
  static LevelBins with_extend(std::vector<double> levels, ExtendMode extend);
};

// Finite, strictly ascending isoline levels (at least one).
struct ContourLevels {
  std::vector<double> levels;

  // Throws ContourError: NoLevels, NonFiniteLevel, LevelsNotAscending.
  static ContourLevels create(std::vector<double> levels);
};

}  // namespace ombrix_contour::levels

namespace ombrix_contour {
using levels::ContourLevels;
using levels::ExtendMode;
using levels::LevelBin;
using levels::LevelBins;
}  // namespace ombrix_contour
