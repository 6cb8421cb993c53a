#pragma once
// Display units and colour scales of direct maps, by field and render style.

#include <string>
#include <vector>

#include "ombrix_core/field.hpp"
#include "ombrix_products/spec/product_spec.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_products::direct::detail {

// Converts the values in place and returns the display units ("" keeps the field's).
std::string convert_to_display_units(ombrix_core::CanonicalField field, std::optional<spec::PlotRenderStyle> style,
                                     std::vector<float>& values, const std::string& field_units);

ombrix_render::request::ColorScale direct_color_scale(std::optional<spec::PlotRenderStyle> style,
                                                      const ombrix_core::FieldSelector& filled);

}  // namespace ombrix_products::direct::detail
