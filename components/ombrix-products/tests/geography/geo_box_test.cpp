#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ombrix_products/geo_box.hpp"

namespace ombrix_products::geo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GeoBox, NormalizedLongitudesLieInTheHalfOpenCircle) {
  const std::vector<std::pair<double, double>> cases = {
      {180.0, 180.0}, {-180.0, 180.0}, {540.0, 180.0}, {190.0, -170.0}, {-190.0, 170.0}, {359.0, -1.0}, {0.0, 0.0}};
  for (const auto& [in, out] : cases) EXPECT_DOUBLE_EQ(normalize_longitude(in), out) << in;
}

TEST(GeoBox, ContainmentIsWrapAwareWithEdgesIncluded) {
  struct Case {
    GeoBox box;
    double lat, lon;
    bool inside;
  };
  const GeoBox conus{-127.0, -66.0, 23.0, 51.5};
  const GeoBox dateline{170.0, -170.0, -20.0, 20.0};
  const GeoBox east_positive{230.0, 290.0, 20.0, 50.0};  // the CONUS in 0..360 longitudes
  const GeoBox global{-180.0, 179.999, -90.0, 90.0};
  const std::vector<Case> cases = {
      {conus, 40.0, -127.0, true},  {conus, 23.0, -100.0, true},  {conus, 40.0, -127.0001, false},
      {conus, 40.0, 260.0, true},   {conus, 51.6, -100.0, false}, {conus, kNaN, -100.0, false},
      {conus, 40.0, kNaN, false},   {dateline, 0.0, 175.0, true}, {dateline, 0.0, -175.0, true},
      {dateline, 0.0, 180.0, true}, {dateline, 0.0, -180.0, true}, {dateline, 0.0, 0.0, false},
      {dateline, 0.0, 169.0, false}, {east_positive, 40.0, -100.0, true}, {east_positive, 40.0, -60.0, false},
      {global, 10.0, 179.998, true}, {global, 10.0, -180.0, true},
      // Beyond a full turn either way a longitude is refused, even for the whole globe.
      {global, 10.0, 361.0, false}, {global, 10.0, -400.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.box.contains(c.lat, c.lon), c.inside)
        << c.box.west << ".." << c.box.east << " at " << c.lat << ", " << c.lon;
  }
}

// One box in every form a request may give it: the span, whether it takes every longitude, the
// centre a map of it is drawn around, and a few longitudes in and out of it.
TEST(GeoBox, SpanCentreAndContainmentOfEachForm) {
  struct Case {
    GeoBox box;
    double span;
    bool whole;
    double centre;
    std::vector<double> inside, outside;
  };
  const std::vector<double> all = {-180.0, -179.95, -90.0, 0.0, 90.0, 179.95, 180.0, 359.0, -300.0};
  const std::vector<Case> cases = {
      // Edges a whole turn apart name one meridian, yet the box goes round the globe.
      {{-180.0, 180.0, -80.0, 80.0}, 360.0, true, 0.0, all, {}},
      {{0.0, 360.0, -80.0, 80.0}, 360.0, true, 0.0, all, {}},
      {{-360.0, 0.0, -80.0, 80.0}, 360.0, true, 0.0, all, {}},
      {{180.0, -180.0, -80.0, 80.0}, 360.0, true, 0.0, all, {}},
      {{-200.0, 200.0, -80.0, 80.0}, 360.0, true, 0.0, all, {}},  // more than a turn
      // Within a degree of a whole turn the map frame takes the whole circle, and so does the box.
      {{-179.9, 179.9, -80.0, 80.0}, 359.8, true, 0.0, all, {}},
      {{0.0, 359.5, -80.0, 80.0}, 359.5, true, 0.0, all, {}},
      {{-179.0, 179.0, -80.0, 80.0}, 358.0, false, 0.0, {-179.0, 0.0, 179.0}, {-179.5, 179.5, 180.0}},
      // Across the date line, in either numbering.
      {{170.0, -170.0, -20.0, 20.0}, 20.0, false, 180.0, {170.0, 180.0, -180.0, -170.0, 190.0}, {169.0, -169.0, 0.0}},
      {{170.0, 190.0, -20.0, 20.0}, 20.0, false, 180.0, {170.0, 180.0, -175.0, -170.0}, {169.0, -169.0, 0.0}},
      // Ordinary boxes, and one given in 0..360.
      {{-127.0, -66.0, 23.0, 51.5}, 61.0, false, -96.5, {-127.0, -100.0, -66.0, 260.0}, {-127.5, -65.0, 100.0}},
      {{230.0, 290.0, 20.0, 50.0}, 60.0, false, -100.0, {230.0, -100.0, -70.0}, {-60.0, 100.0}},
      // A box of no width holds its own meridian only.
      {{-100.0, -100.0, 20.0, 50.0}, 0.0, false, -100.0, {-100.0, 260.0}, {-100.001, -99.999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box.west << ".." << c.box.east);
    EXPECT_DOUBLE_EQ(c.box.longitude_span(), c.span);
    EXPECT_EQ(c.box.covers_all_longitudes(), c.whole);
    EXPECT_DOUBLE_EQ(c.box.centre_lon(), c.centre);
    for (const double lon : c.inside) EXPECT_TRUE(c.box.contains(c.box.centre_lat(), lon)) << lon;
    for (const double lon : c.outside) EXPECT_FALSE(c.box.contains(c.box.centre_lat(), lon)) << lon;
    // Latitudes still bound a box that takes every longitude.
    EXPECT_FALSE(c.box.contains(c.box.north + 0.5, c.box.centre_lon()));
    EXPECT_DOUBLE_EQ(c.box.east_unwrapped() - c.box.west, c.span);
  }
}

TEST(GeoBox, CentreOfABoxCrossingTheDateLine) {
  EXPECT_DOUBLE_EQ((GeoBox{170.0, -170.0, -10.0, 30.0}.centre_lon()), 180.0);
  EXPECT_DOUBLE_EQ((GeoBox{176.4, -178.4, 0.0, 1.0}.centre_lon()), 179.0);
  EXPECT_DOUBLE_EQ((GeoBox{160.0, -140.0, 0.0, 1.0}.centre_lon()), -170.0);
  EXPECT_DOUBLE_EQ((GeoBox{-127.0, -66.0, 23.0, 51.5}.centre_lon()), -96.5);
  EXPECT_DOUBLE_EQ((GeoBox{-127.0, -66.0, 23.0, 51.5}.centre_lat()), 37.25);
}

TEST(GeoBox, IntersectionAcrossTheDateLine) {
  const GeoBox dateline{170.0, -170.0, -20.0, 20.0};
  EXPECT_TRUE(dateline.intersects(GeoBox{-175.0, -160.0, 0.0, 5.0}));
  EXPECT_TRUE(dateline.intersects(GeoBox{160.0, 171.0, 0.0, 5.0}));
  EXPECT_TRUE((GeoBox{-175.0, -172.0, 0.0, 5.0}.intersects(dateline)));  // wholly inside
  EXPECT_FALSE(dateline.intersects(GeoBox{-160.0, 160.0, 0.0, 5.0}));
  EXPECT_FALSE(dateline.intersects(GeoBox{175.0, 176.0, 21.0, 25.0}));
  EXPECT_TRUE((GeoBox{-100.0, -90.0, 30.0, 40.0}.intersects(GeoBox{-90.0, -80.0, 40.0, 45.0})));  // edges touch
}

TEST(GeoBox, GreatCircleDistance) {
  EXPECT_NEAR(great_circle_km(0.0, 0.0, 0.0, 1.0), 6371.0 * 0.017453292519943295, 1e-9);
  // Across the date line the short way round.
  EXPECT_NEAR(great_circle_km(0.0, 179.5, 0.0, -179.5), 6371.0 * 0.017453292519943295, 1e-6);
  EXPECT_DOUBLE_EQ(eastward_width(170.0, -170.0), 20.0);
  EXPECT_DOUBLE_EQ(eastward_width(-180.0, 180.0), 360.0);
  EXPECT_DOUBLE_EQ(longitude_scale(89.0), 0.25);
}

}  // namespace
}  // namespace ombrix_products::geo
