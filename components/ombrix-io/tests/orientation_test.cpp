#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ombrix_io/grid_orientation.hpp"

namespace ombrix_io::orientation {
namespace {

GridDefinition grid(std::uint32_t nx, std::uint32_t ny, std::uint8_t scanning_mode = 0) {
  GridDefinition g;
  g.template_number = 0;
  g.nx = nx;
  g.ny = ny;
  g.scanning_mode = scanning_mode;
  return g;
}

TEST(RowOrientation, RotatesOnlyWhenEveryRowWrapsAtTheSameColumn) {
  struct Case {
    const char* name;
    std::uint32_t nx, ny;
    std::vector<double> lon;
    std::size_t shift;
  };
  const std::vector<Case> cases = {
      {"a regular grid stored 0-360 east", 4, 2, {0, 90, 180, 270, 0, 90, 180, 270}, 3},
      {"a regional grid already ascending", 3, 2, {-130, -95, -60, -130, -95, -60}, 0},
      {"one column", 1, 3, {350, 10, 200}, 0},
      // A projected grid across the date line: its rows wrap at different columns, and rotating
      // each row on its own would tear the grid's columns apart.
      {"rows wrapping at different columns", 4, 2, {170, 178, -176, -170, 168, 175, 179, -178}, 0},
      {"only some rows wrapping", 3, 2, {170, 179, -179, 160, 170, 178}, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> lat(c.lon.size(), 10.0);
    std::vector<double> lon = c.lon;
    const RowOrder order = orient_coordinates(grid(c.nx, c.ny), lat, lon);
    EXPECT_EQ(order.shift, c.shift) << c.name;
  }
}

TEST(RowOrientation, ValuesFollowTheirCoordinates) {
  // Rows stored south to north and 0..270 east: the values come out north first, starting at -90.
  std::vector<double> lat = {-10, -10, -10, -10, 10, 10, 10, 10};
  std::vector<double> lon = {0, 90, 180, 270, 0, 90, 180, 270};
  const std::vector<double> stored = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<double> values = stored;
  const RowOrder order = orient_coordinates(grid(4, 2, 0x40), lat, lon);
  order.apply(std::span<double>(values));
  std::vector<double> copied(8);
  order.copy_oriented(stored, copied);
  EXPECT_EQ(copied, values);
  EXPECT_EQ(lat, (std::vector<double>{10, 10, 10, 10, -10, -10, -10, -10}));
  EXPECT_EQ(lon, (std::vector<double>{-90, 0, 90, 180, -90, 0, 90, 180}));
  EXPECT_EQ(values, (std::vector<double>{8, 5, 6, 7, 4, 1, 2, 3}));

  // A list that is not nx*ny values (a reduced grid) is left as it stands.
  std::vector<double> reduced = {1, 2, 3, 4, 5};
  order.apply(std::span<double>(reduced));
  EXPECT_EQ(reduced, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(RowOrientation, CoordinatesOfAnotherCountDecideNothing) {
  std::vector<double> lat;
  std::vector<double> lon;
  const RowOrder order = orient_coordinates(grid(4, 2, 0x40), lat, lon);
  EXPECT_TRUE(order.flip);
  EXPECT_EQ(order.shift, 0u);
}

TEST(RowOrientation, KeptCoordinatesBelongToTheWholeDefinitionAskedFor) {
  // 4 x 2 lattices stored south to north, told apart only by their first longitude: coordinates
  // kept for one definition must never be handed out for another of the same shape.
  const auto lattice = [](double first_lon) {
    GridDefinition g = grid(4, 2, 0x40);
    g.la1 = -10;
    g.la2 = 10;
    g.lo1 = first_lon;
    g.lo2 = first_lon + 270;
    return g;
  };
  const auto expected_lon = [](double first_lon) {
    std::vector<double> lat = {-10, -10, -10, -10, 10, 10, 10, 10};
    std::vector<double> lon;
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 4; ++i) lon.push_back(first_lon + 90 * i);
    }
    orient_coordinates(grid(4, 2, 0x40), lat, lon);
    return std::vector<float>(lon.begin(), lon.end());
  };
  const auto first = oriented_coordinates(lattice(0));
  EXPECT_EQ(first->lat_deg, (std::vector<float>{10, 10, 10, 10, -10, -10, -10, -10}));
  EXPECT_EQ(first->lon_deg, expected_lon(0));
  EXPECT_TRUE(first->order.flip);
  EXPECT_EQ(first->order.shift, 3u);
  // More definitions than are kept, then the first again: each comes back as its own.
  for (const double lon : {10.0, 20.0, 30.0, 40.0, 50.0, 0.0, 10.0}) {
    const auto coords = oriented_coordinates(lattice(lon));
    EXPECT_EQ(coords->lon_deg, expected_lon(lon)) << lon;
  }
  EXPECT_EQ(oriented_coordinates(lattice(0)), oriented_coordinates(lattice(0)));
}

}  // namespace
}  // namespace ombrix_io::orientation
