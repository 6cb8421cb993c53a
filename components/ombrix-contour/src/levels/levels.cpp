/*
 * Validates contour levels and, for filled bands, turns them into value bins. Both factories throw
 * on bad input before they build a result. Neighbouring bins share a bound that belongs to the
 * upper one, so a value falls in at most one bin.
 */
#include "ombrix_contour/levels.hpp"

#include <cmath>

#include "ombrix_contour/error.hpp"

namespace ombrix_contour::levels {
namespace {

// Finiteness first, then strict ascent; the first failure wins.
void check_finite_ascending(const std::vector<double>& levels) {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (!std::isfinite(levels[i])) throw ContourError(error::NonFiniteLevel{i, levels[i]});
  }
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    if (!(levels[i + 1] > levels[i])) throw ContourError(error::LevelsNotAscending{i, levels[i], levels[i + 1]});
  }
}

bool has_open_below(ExtendMode extend) { return extend == ExtendMode::Min || extend == ExtendMode::Both; }
bool has_open_above(ExtendMode extend) { return extend == ExtendMode::Max || extend == ExtendMode::Both; }

std::vector<LevelBin> build_bins(const std::vector<double>& levels, ExtendMode extend) {
  std::vector<LevelBin> bins;
  // n levels give n - 1 pairs and up to two open bins.
  bins.reserve(levels.size() + 1);
  if (has_open_below(extend)) bins.push_back({std::nullopt, levels.front(), bins.size(), false});
  for (std::size_t j = 0; j + 1 < levels.size(); ++j) {
    // The top level needs an owner: for {0, 10, 20}, Neither puts 20 in the last pair, while Max
    // puts it in the open bin.
    const bool last_pair = j + 2 == levels.size();
    bins.push_back({levels[j], levels[j + 1], bins.size(), last_pair && !has_open_above(extend)});
  }
  if (has_open_above(extend)) bins.push_back({levels.back(), std::nullopt, bins.size(), true});
  return bins;
}

}  // namespace

bool LevelBin::contains(double value) const {
  // The negated comparison also rejects NaN; without a lower bound, the upper test does.
  if (lower && !(value >= *lower)) return false;
  if (!upper) return true;
  return value < *upper || (upper_inclusive && value <= *upper);
}

LevelBins LevelBins::with_extend(std::vector<double> levels, ExtendMode extend) {
  if (levels.size() < 2) throw ContourError(error::TooFewThresholds{});
  check_finite_ascending(levels);
  // Must come before the move below, which takes levels away.
  std::vector<LevelBin> bins = build_bins(levels, extend);
  return LevelBins{std::move(levels), std::move(bins), extend};
}

ContourLevels ContourLevels::create(std::vector<double> levels) {
  if (levels.empty()) throw ContourError(error::NoLevels{});
  check_finite_ascending(levels);
  return ContourLevels{std::move(levels)};
}

}  // namespace ombrix_contour::levels
