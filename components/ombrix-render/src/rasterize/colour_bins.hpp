#pragma once
// The colour map's lookup for a walk over neighbouring pixels. A map's fill
// looked up every pixel's bin by bisecting the levels, though most pixels fall
// in the bin of the pixel before them; this remembers that bin and searches
// only when the value has left it. Each colour is the one colormap_color gives.
// The bin's bounds and colour are kept too, so a value in the same bin costs
// two comparisons inline.
#include <cstddef>
#include <optional>

#include "ombrix_render/colormap.hpp"

namespace ombrix_render::rasterize {

class ColourBins {
 public:
  // Keeps a reference: the colour map must outlive the lookup.
  explicit ColourBins(const colormap::LeveledColormap& colormap);
  color::Rgba operator()(double value) {
    if (in_bin_ && value >= bin_low_ && value < bin_high_) return bin_colour_;
    return lookup(value);
  }

  // The colour every value in [low, high] takes, when they all fall in one bin
  // of ascending levels past the mask; none otherwise (the values may still
  // share a colour).
  std::optional<color::Rgba> colour_across(double low, double high) {
    const color::Rgba colour = (*this)(low);
    if (in_bin_ && low >= bin_low_ && high < bin_high_) return colour;
    return std::nullopt;
  }

 private:
  color::Rgba lookup(double value);

  const colormap::LeveledColormap& colormap_;
  // Only ascending levels without NaN have bins a value can be tested against.
  bool ascending_;
  // Levels at or below the last value searched; at least one.
  std::size_t last_ = 1;
  // [bin_low_, bin_high_): values past the mask and the first level that share
  // last_'s count, all drawn in bin_colour_. Set once a search has found a bin.
  bool in_bin_ = false;
  double bin_low_ = 0, bin_high_ = 0;
  color::Rgba bin_colour_{};
};

}  // namespace ombrix_render::rasterize
