// The colour a levelled colour map gives one value.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "ombrix_render/rasterize.hpp"
#include "rasterize/colour_bins.hpp"

namespace ombrix_render::rasterize {
namespace {

constexpr color::Rgba kTransparent{0, 0, 0, 0};

// Number of levels <= value by bisection; for ascending levels this is the
// count, and for any other list it still ends inside [0, size].
std::size_t levels_at_or_below(const std::vector<double>& levels, double value) {
  std::size_t lo = 0;
  std::size_t hi = levels.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (levels[mid] <= value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The colour of a value decided before any level search: masked, no bins, or below the first level.
std::optional<color::Rgba> colour_before_search(const colormap::LeveledColormap& colormap, double value) {
  if (std::isnan(value)) return kTransparent;
  if (colormap.mask_below && value < *colormap.mask_below) return kTransparent;
  if (colormap.levels.empty() || colormap.colors.empty()) return kTransparent;
  if (value < colormap.levels.front()) return colormap.under.value_or(kTransparent);
  return std::nullopt;
}

// The colour of a value with `k` levels at or below it.
color::Rgba colour_of_count(const colormap::LeveledColormap& colormap, std::size_t k) {
  if (k == colormap.levels.size()) return colormap.over.value_or(colormap.colors.back());
  const std::size_t bin = k == 0 ? 0 : k - 1;
  return colormap.colors[std::min(bin, colormap.colors.size() - 1)];
}

}  // namespace

color::Rgba colormap_color(const colormap::LeveledColormap& colormap, double value) {
  if (const auto decided = colour_before_search(colormap, value)) return *decided;
  return colour_of_count(colormap, levels_at_or_below(colormap.levels, value));
}

OpenEndColours drawn_open_ends(const colormap::LeveledColormap& colormap) {
  if (colormap.levels.empty() || colormap.colors.empty()) return {};
  const auto visible = [](std::optional<color::Rgba> c) { return c && c->a != 0 ? c : std::nullopt; };
  const bool masked_below = colormap.mask_below && *colormap.mask_below >= colormap.levels.front();
  return {masked_below ? std::nullopt : visible(colormap.under), visible(colormap.over)};
}

ColourBins::ColourBins(const colormap::LeveledColormap& colormap)
    : colormap_(colormap),
      ascending_(std::none_of(colormap.levels.begin(), colormap.levels.end(), [](double l) { return std::isnan(l); }) &&
                 std::is_sorted(colormap.levels.begin(), colormap.levels.end())) {}

color::Rgba ColourBins::lookup(double value) {
  if (const auto decided = colour_before_search(colormap_, value)) return *decided;
  const std::vector<double>& levels = colormap_.levels;
  // Here value >= levels.front(), so at least one level is at or below it. In
  // an ascending list, last_ levels are at or below the value exactly when
  // the value lies in [levels[last_ - 1], levels[last_]): the bisection's count.
  const bool same_bin =
      ascending_ && levels[last_ - 1] <= value && (last_ == levels.size() || value < levels[last_]);
  if (!same_bin) last_ = levels_at_or_below(levels, value);
  const color::Rgba colour = colour_of_count(colormap_, last_);
  if (ascending_) {
    // A value in this interval is not NaN, is not below the mask and has last_
    // levels at or below it, so colour_before_search passes it and it takes this colour.
    in_bin_ = true;
    bin_low_ = levels[last_ - 1];
    if (colormap_.mask_below) bin_low_ = std::max(bin_low_, *colormap_.mask_below);
    bin_high_ = last_ == levels.size() ? std::numeric_limits<double>::infinity() : levels[last_];
    bin_colour_ = colour;
  }
  return colour;
}

}  // namespace ombrix_render::rasterize
