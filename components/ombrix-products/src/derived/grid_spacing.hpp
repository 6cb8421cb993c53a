#pragma once

#include <vector>

#include "ombrix_products/gridded/field_sets.hpp"

namespace ombrix_products::derived {

// Mean great-circle distance between east-west neighbours of every row, metres; NaN for a row
// whose neighbours all coincide (a pole row of a latitude/longitude grid).
std::vector<double> row_spacing_m(const gridded::SurfaceFields& surface);

}  // namespace ombrix_products::derived
