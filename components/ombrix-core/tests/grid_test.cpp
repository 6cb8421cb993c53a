/*
 * Covers the shape checks of grids and fields, the sharing of coordinate lists between grid
 * copies, and the texts of the library's errors. Grids are built through new_grid, which refuses
 * lists that do not fit nx times ny. Copies then share their coordinate storage until one of them
 * is changed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ombrix_core/error.hpp"
#include "ombrix_core/grid.hpp"

namespace ombrix_core {
namespace {

TEST(LatLonGrid, ListsMustMatchTheShape) {
  EXPECT_EQ(LatLonGrid::new_grid(3, 2, std::vector<float>(6), std::vector<float>(6)).len(), 6u);
  // A 3 by 2 grid needs six values in each list. The pairs cover both lists short, only the
  // longitudes short, and both too long; the error names the shape, not the lengths.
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
  // With a 64-bit size_t, 2^33 times 2^33 is 2^66, which wraps to 0. A plain product would then
  // match the empty lists and accept the grid.
  const std::size_t huge = std::size_t{1} << 33;
  EXPECT_THROW(LatLonGrid::new_grid(huge, huge, {}, {}), OmbrixError);
}

// Copies of a grid share its coordinates; a change through one copy is its own.
TEST(LatLonGrid, CopiesShareCoordinatesUntilOneIsChanged) {
  const auto grid = LatLonGrid::new_grid(2, 1, {40.0f, 41.0f}, {-100.0f, -99.0f});
  LatLonGrid copy = grid;
  EXPECT_TRUE(copy.lat_deg.shares(grid.lat_deg));
  EXPECT_EQ(copy.lat_deg.data(), grid.lat_deg.data());

  // edit() must give the copy its own storage before the write; otherwise the original's second
  // latitude would turn from 41 to 45 too.
  copy.lat_deg.edit()[1] = 45.0f;
  copy.lon_deg.push_back(-98.0f);
  EXPECT_FALSE(copy.lat_deg.shares(grid.lat_deg));
  EXPECT_EQ(grid.lat_deg.to_vector(), (std::vector<float>{40.0f, 41.0f}));
  EXPECT_EQ(grid.lon_deg.to_vector(), (std::vector<float>{-100.0f, -99.0f}));
  EXPECT_EQ(copy.lat_deg.to_vector(), (std::vector<float>{40.0f, 45.0f}));
  EXPECT_EQ(copy.lon_deg.size(), 3u);

  // Equal lists compare equal whether shared or not; an emptied list is empty and shares nothing.
  const SharedFloats apart(std::vector<float>{40.0f, 41.0f});
  EXPECT_TRUE(apart == grid.lat_deg);
  EXPECT_FALSE(apart.shares(grid.lat_deg));
  EXPECT_FALSE(apart == copy.lat_deg);
  copy.lat_deg.clear();
  EXPECT_TRUE(copy.lat_deg.empty());
  EXPECT_EQ(grid.lat_deg.size(), 2u);
  // Two empty lists do not count as sharing, so shares() cannot be a bare comparison of two null
  // pointers.
  EXPECT_FALSE(SharedFloats().shares(SharedFloats()));
}

TEST(Field2D, ValuesMustMatchTheGridAndReportTheGridShape) {
  auto grid = LatLonGrid::new_grid(3, 2, std::vector<float>(6), std::vector<float>(6));
  EXPECT_EQ(Field2D::new_field("sbcape", "J/kg", grid, std::vector<float>(6)).units, "J/kg");
  try {
    Field2D::new_field("sbcape", "J/kg", grid, std::vector<float>(5));
    ADD_FAILURE();
  } catch (const OmbrixError& e) {
    // A value list of the wrong length is reported as a bad grid shape, not with the field data
    // length error.
    EXPECT_EQ(e.kind(), OmbrixError::Kind::InvalidGridShape);
    EXPECT_EQ(e.display(), "invalid grid shape: nx=3, ny=2");
  }
}

TEST(OmbrixError, DisplayTexts) {
  // The float 0.1f must print as 0.1, not with the extra digits it shows once widened to double.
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
