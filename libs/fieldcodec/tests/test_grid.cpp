// Grid geometry edges and flip_rows (whole grids are compared with ecCodes in test_eccodes_fixtures.cpp).
#include <gtest/gtest.h>

#include <cmath>

#include "fieldcodec/grib2/grid.hpp"
#include "fieldcodec/grib2/unpack.hpp"

namespace {

using fieldcodec::grib2::grid::grid_latlon;
using fieldcodec::grib2::parser::GridDefinition;
using fieldcodec::grib2::unpack::flip_rows;

// Only the point counts and corners are set, so the spacing in the expected coordinates has to
// come from those corners.
GridDefinition lattice(std::uint32_t nx, std::uint32_t ny, double la1, double lo1, double la2, double lo2) {
  GridDefinition g;
  g.template_number = 0;
  g.nx = nx;
  g.ny = ny;
  g.la1 = la1;
  g.lo1 = lo1;
  g.la2 = la2;
  g.lo2 = lo2;
  return g;
}

TEST(Grid, LatLonLatticeLongitudesAcrossTheMeridian) {
  // Eastward from 350 to 10 is 20 degrees, so five points lie 5 apart. The third stays 360 instead
  // of becoming 0, while 365 wraps to 5; the comparison is exact.
  const auto c = grid_latlon(lattice(5, 1, 10, 350, 10, 10));
  EXPECT_EQ(c.longitudes, (std::vector<double>{350, 355, 360, 5, 10}));
  EXPECT_EQ(c.latitudes, std::vector<double>(5, 10));
  // With one column there is no step to derive: all three points stay at lo1 = 20 and lo2 = 40
  // plays no part.
  const auto single = grid_latlon(lattice(1, 3, 10, 20, 30, 40));
  EXPECT_EQ(single.longitudes, std::vector<double>(3, 20));
  EXPECT_EQ(single.latitudes, (std::vector<double>{10, 20, 30}));
}

TEST(Grid, ReducedRowsWithEmptyAndSinglePointRows) {
  GridDefinition g = lattice(0, 3, 10, 0, -10, 90);
  // Each row spreads its own count over 0 to 90: four points lie 30 apart, and the single point
  // sits at lo1. The empty middle row adds no points but still takes up latitude 0, so the last
  // row lands on -10.
  g.is_reduced = true;
  g.reduced_row_points = std::vector<std::uint32_t>{4, 0, 1};
  const auto c = grid_latlon(g);
  EXPECT_EQ(c.latitudes, (std::vector<double>{10, 10, 10, 10, -10}));
  EXPECT_EQ(c.longitudes, (std::vector<double>{0, 30, 60, 90, 0}));
  g.reduced_row_points.reset();
  EXPECT_TRUE(grid_latlon(g).latitudes.empty());
  // a regional row across the meridian runs east from lo1 to lo2
  g = lattice(0xFFFFFFFF, 1, 10, 350, 10, 40);
  g.is_reduced = true;
  // Six points over the 50 degrees from 350 east to 40 give a step of 10.
  g.reduced_row_points = std::vector<std::uint32_t>{6};
  EXPECT_EQ(grid_latlon(g).longitudes, (std::vector<double>{350, 360, 10, 20, 30, 40}));
}

TEST(Grid, PolarStereographicPoleIsExact) {
  GridDefinition g;
  g.template_number = 20;
  g.nx = g.ny = 1;
  g.la1 = 90;
  g.lad = 60;
  const auto north = grid_latlon(g);
  EXPECT_EQ(north.latitudes[0], 90.0);
  g.la1 = -90;
  // The high bit selects the South Pole as projection centre, matching la1 = -90.
  g.projection_centre = 0x80;
  EXPECT_EQ(grid_latlon(g).latitudes[0], -90.0);
}

TEST(Grid, SpaceViewPointsOffTheDiscAreNaN) {
  GridDefinition g;
  g.template_number = 90;
  g.nx = g.ny = 3;
  g.dx = g.dy = 2;  // the disc spans two grid lengths: the corners miss it
  // The centre of the disc falls on column 1, row 1, which is index 1 * 3 + 1 = 4. Index 0 lies
  // about 1.41 grid lengths away, outside the radius of one.
  g.xp = g.yp = 1;
  g.camera_altitude = 35785831;
  const auto c = grid_latlon(g);
  EXPECT_TRUE(std::isnan(c.latitudes[0]));
  EXPECT_TRUE(std::isnan(c.longitudes[0]));
  EXPECT_NEAR(c.latitudes[4], 0.0, 1e-12);
  EXPECT_NEAR(c.longitudes[4], 0.0, 1e-12);
}

TEST(Grid, UnknownAndOversizedGridsHaveNoCoordinates) {
  GridDefinition g = lattice(3, 3, 0, 0, 1, 1);
  g.template_number = 12;
  EXPECT_TRUE(grid_latlon(g).latitudes.empty());
  EXPECT_TRUE(grid_latlon(lattice(20000, 20000, 0, 0, 1, 1)).latitudes.empty());
  // The product nx * ny is 0 here, so a limit on the product alone would let four billion rows
  // through.
  EXPECT_TRUE(grid_latlon(lattice(0, 4000000000u, 0, 0, 1, 1)).latitudes.empty());
  GridDefinition lambert;
  lambert.template_number = 30;
  EXPECT_TRUE(grid_latlon(lambert).latitudes.empty());
}

TEST(Grid, FlipRowsSwapsRowsOnlyWhenTheShapeFits) {
  std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 9};
  flip_rows(v, 3, 3);
  EXPECT_EQ(v, (std::vector<double>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  std::vector<double> even{1, 2, 3, 4};
  flip_rows(even, 1, 4);
  EXPECT_EQ(even, (std::vector<double>{4, 3, 2, 1}));
  std::vector<double> wrong{1, 2, 3, 4, 5, 6, 7, 8};
  // Eight values cannot fill 3 x 3, so the vector must come back untouched.
  flip_rows(wrong, 3, 3);
  EXPECT_EQ(wrong, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  std::vector<float> single_row{1, 2, 3};
  flip_rows(single_row, 3, 1);
  EXPECT_EQ(single_row, (std::vector<float>{1, 2, 3}));
}

}  // namespace
