#pragma once
// Discrete colour scales: bin edges, a palette spread over the bins, open ends.

#include <cstdint>
#include <optional>
#include <vector>

#include "ombrix_render/color.hpp"

namespace ombrix_render::request {

using Color = color::Rgba;

// Which open ends a scale has below its first and above its last level.
enum class ExtendMode : std::uint8_t { Neither = 0, Min = 1, Max = 2, Both = 3 };

struct DiscreteColorScale {
  std::vector<double> levels;        // ascending bin edges
  std::vector<Color> colors;         // the palette spread over the bins
  ExtendMode extend = ExtendMode::Neither;
  std::optional<double> mask_below;  // values below it are not drawn

  friend bool operator==(const DiscreteColorScale&, const DiscreteColorScale&) = default;
};

}  // namespace ombrix_render::request
