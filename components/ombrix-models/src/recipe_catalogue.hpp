#pragma once

#include <string_view>

#include "ombrix_models/plot_recipe.hpp"

namespace ombrix_models::detail {

// The catalogue's field of a key, or nullptr.
const PlotRecipeField* catalogue_field(std::string_view key);

}  // namespace ombrix_models::detail
