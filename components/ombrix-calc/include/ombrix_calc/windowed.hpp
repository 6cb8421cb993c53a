#pragma once
// Cell-wise reductions over a window of grids (for example forecast hours).

#include <cstddef>
#include <span>
#include <vector>

#include "ombrix_calc/error.hpp"
#include "ombrix_calc/inputs.hpp"

namespace ombrix_calc::windowed {

// Maximum ignoring NaN; a cell NaN in every grid stays at negative infinity.
error::Result<std::vector<double>> max_window_fields(std::size_t nx, std::size_t ny, std::span<const Slice> fields);
// Sum propagating NaN.
error::Result<std::vector<double>> sum_window_fields(std::size_t nx, std::size_t ny, std::span<const Slice> fields);

}  // namespace ombrix_calc::windowed
