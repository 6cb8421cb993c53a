#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ombrix_core/error.hpp"
#include "ombrix_core/grid.hpp"

namespace ombrix_core {
namespace {

TEST(LatLonGrid, ListsMustMatchTheShape) {
  EXPECT_EQ(LatLonGrid::new_grid(3, 2, std::vector<float>(6), std::vector<float>(6)).len(), 6u);
  const std::pair<std::size_t, std::size_t> lengths[] = {{5, 5}, {6, 5}, {7, 7}};
  for (const auto& [nlat, nlon] : lengths) {
    try {
      LatLonGrid::new_grid(3, 2, std::vector<float>(nlat), std::vector<float>(nlon));
      ADD_FAILURE() << nlat << " " << nlon;
    } catch (const OmbrixError& e) {
      EXPECT_EQ(e.display(), "invalid grid shape: nx=3, ny=2");
    }
  }
}

TEST(LatLonGrid, ShapeWhoseProductWrapsIsRefused) {
  const std::size_t huge = std::size_t{1} << 33;
  EXPECT_THROW(LatLonGrid::new_grid(huge, huge, {}, {}), OmbrixError);
}

TEST(Field2D, ValuesMustMatchTheGridAndReportTheGridShape) {
  auto grid = LatLonGrid::new_grid(3, 2, std::vector<float>(6), std::vector<float>(6));
  EXPECT_EQ(Field2D::new_field("sbcape", "J/kg", grid, std::vector<float>(6)).units, "J/kg");
  try {
    Field2D::new_field("sbcape", "J/kg", grid, std::vector<float>(5));
    ADD_FAILURE();
  } catch (const OmbrixError& e) {
    EXPECT_EQ(e.kind(), OmbrixError::Kind::InvalidGridShape);
    EXPECT_EQ(e.display(), "invalid grid shape: nx=3, ny=2");
  }
}

TEST(OmbrixError, DisplayTexts) {
  const std::pair<OmbrixError, std::string> cases[] = {
      {OmbrixError::invalid_field_data_length(6, 5), "invalid field data length: expected 6, got 5"},
      {OmbrixError::invalid_time_stamp("2024"), "invalid UTC timestamp '2024', expected YYYY-MM-DDTHH:MM:SSZ"},
      {OmbrixError::invalid_forecast_hour(1000), "invalid forecast hour 1000"},
      {OmbrixError::empty_pressure_levels(), "pressure-level volume requires at least one level"},
      {OmbrixError::invalid_pressure_level(2, 0.1f), "invalid pressure level at index 2: 0.1"},
      {OmbrixError::invalid_pressure_level(0, NAN), "invalid pressure level at index 0: nan"},
      {OmbrixError::empty_hybrid_levels(), "hybrid-level volume requires at least one level"},
      {OmbrixError::invalid_hybrid_level(4, 0), "invalid hybrid level at index 4: 0"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(std::string(error.what()), text);
}

}  // namespace
}  // namespace ombrix_core
