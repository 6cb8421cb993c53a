/*
 * Pins the exact text of IoError::display() for the errors built by its own factories and for
 * those wrapped from the core and model libraries.
 */
#include <gtest/gtest.h>

#include "ombrix_io/error.hpp"

namespace ombrix_io {
namespace {

TEST(IoError, DisplaysEachVariantWithItsText) {
  // Three cases share this selector, so their texts also depend on how the selector itself is
  // displayed.
  const ombrix_core::FieldSelector selector{ombrix_core::CanonicalField::Temperature,
                                            ombrix_core::VerticalSelector::height_above_ground_m(2)};
  // Wrapped core and model errors keep their own text without a prefix, while download, cache,
  // grib and wrf put a label before the detail.
  const std::vector<std::pair<IoError, std::string>> cases = {
      {IoError(ombrix_core::OmbrixError::unknown_model("x")), "unknown model 'x'"},
      {IoError(ombrix_models::ModelError::no_available_run(ombrix_core::ModelId::Gfs)),
       "no working source found for model 'gfs' while probing latest availability"},
      {IoError::download("d"), "download client error: d"},
      {IoError::cache("c"), "cache error: c"},
      {IoError::grib("g"), "grib error: g"},
      {IoError::field_not_found(selector), "field 'temperature@2m_agl' was not found in GRIB data"},
      {IoError::unsupported_structured_selector(selector),
       "selector 'temperature@2m_agl' is not supported by structured GRIB extraction"},
      {IoError::missing_grid_coordinates(selector),
       "grid coordinates could not be derived for selector 'temperature@2m_agl'"},
      {IoError::wrf("w"), "wrf error: w"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace ombrix_io
