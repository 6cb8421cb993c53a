#pragma once
// The colour map's lookup for a walk over neighbouring pixels. A map's fill
// looked up every pixel's bin by bisecting the levels, though most pixels fall
// in the bin of the pixel before them; this remembers that bin and searches
// only when the value has left it. Each colour is the one colormap_color gives.
#include <cstddef>

#include "ombrix_render/colormap.hpp"

namespace ombrix_render::rasterize {

class ColourBins {
 public:
  // Keeps a reference: the colour map must outlive the lookup.
  explicit ColourBins(const colormap::LeveledColormap& colormap);
  color::Rgba operator()(double value);

 private:
  const colormap::LeveledColormap& colormap_;
  // Only ascending levels without NaN have bins a value can be tested against.
  bool ascending_;
  // Levels at or below the last value searched; at least one.
  std::size_t last_ = 1;
};

}  // namespace ombrix_render::rasterize
