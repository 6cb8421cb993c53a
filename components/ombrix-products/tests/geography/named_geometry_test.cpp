/*
 * Tests the lookup of built-in map areas by slug, the shapes they carry, and the helpers behind
 * country boxes and lookup keys. A lookup yields an optional asset whose geometry is a variant: a
 * region or metro gives a box through bounds(), while a route is a line and gives none, so both
 * optionals need a test before use. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ombrix_products/named_geometry.hpp"

namespace ombrix_products::named_geometry {
namespace {

TEST(NamedGeometry, SlugsMatchExactly) {
  EXPECT_FALSE(find_built_in_named_geometry("CONUS"));
  EXPECT_FALSE(find_built_in_named_geometry(" conus"));
  const auto conus = find_built_in_named_geometry("conus");
  // ASSERT ends the test on a missing slug; EXPECT would carry on and dereference an empty
  // optional below.
  ASSERT_TRUE(conus);
  EXPECT_EQ(conus->kind, NamedGeometryKind::Region);
  const auto b = conus->bounds();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->west, -127.0);
  EXPECT_EQ(b->east, -66.0);
  EXPECT_EQ(b->south, 23.0);
  EXPECT_EQ(b->north, 51.5);
  EXPECT_EQ(find_built_in_named_geometry("global")->bounds()->east, 179.999);
  EXPECT_EQ(find_built_in_named_geometry("southeast")->groups,
            (std::vector<std::string>{"us_region", "us_split_region"}));
}

TEST(NamedGeometry, MetroBoxesAreCentredAndWidenedByLatitude) {
  const auto la = find_built_in_named_geometry("ca_los_angeles");
  ASSERT_TRUE(la);
  const auto& c = std::get<NamedGeometryShape::CenteredBounds>(la->geometry.value);
  EXPECT_EQ(c.center, (LatLon{34.05, -118.24}));
  // The half-width is 1.9 * 4/3 = 2.5333 degrees over the cosine of the latitude, because a degree
  // of longitude shrinks toward the poles. At 34.05 N the cosine is about 0.8285, giving about
  // 3.06 degrees against a half-height of 1.9.
  const double w = 2.533333333333333 / std::cos(34.05 * 0.017453292519943295);
  EXPECT_NEAR(w, 3.06, 0.01);
  EXPECT_DOUBLE_EQ(c.bounds.west, -118.24 - w);
  EXPECT_DOUBLE_EQ(c.bounds.east, -118.24 + w);
  EXPECT_DOUBLE_EQ(c.bounds.south, 34.05 - 1.9);
  EXPECT_DOUBLE_EQ(c.bounds.north, 34.05 + 1.9);
  EXPECT_EQ(la->tags, (std::vector<std::string>{"us", "metro", "major"}));
  EXPECT_EQ(la->groups, (std::vector<std::string>{"us_major_metro"}));

  const auto metros = built_in_metro_assets();
  ASSERT_EQ(metros.size(), 58u);
  EXPECT_EQ(metros.front().slug, "al_birmingham");
  EXPECT_EQ(metros.back().slug, "wy_cheyenne");
  std::set<std::string> unique;
  for (const auto& m : metros) unique.insert(m.slug);
  EXPECT_EQ(unique.size(), 58u);
}

TEST(NamedGeometry, RoutesHaveNoBox) {
  const auto route = find_built_in_named_geometry("amarillo_chicago");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->kind, NamedGeometryKind::Route);
  EXPECT_FALSE(route->bounds());
  const auto& line = std::get<NamedGeometryShape::Polyline>(route->geometry.value);
  EXPECT_EQ(line.points, (std::vector<LatLon>{{35.222, -101.8313}, {41.8781, -87.6298}}));
  EXPECT_EQ(built_in_route_assets().size(), 6u);
  EXPECT_EQ(built_in_region_assets().size(), 13u);
}

TEST(NamedGeometry, TagsAndGroupsNeverRepeatOrHoldEmptyTexts) {
  std::vector<std::string> list;
  push_unique_string(list, "a");
  push_unique_string(list, "");
  push_unique_string(list, "a");
  push_unique_string(list, "b");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  auto asset = NamedGeometryAsset{"x", "X", NamedGeometryKind::Other, {}, {}, {"old"}, {}}.with_tags({"t", "t", "", "u"});
  EXPECT_EQ(asset.tags, (std::vector<std::string>{"t", "u"}));
}

TEST(NamedGeometry, CountryLookupKey) {
  // A run of bytes other than ASCII letters and digits becomes one underscore, with none kept at
  // either end. The accented letter in the second case is two UTF-8 bytes and still leaves a
  // single underscore.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"United States of America", "united_states_of_america"},
      {"C\xc3\xb4te d'Ivoire", "c_te_d_ivoire"},
      {"--Bosnia & Herzegovina--", "bosnia_herzegovina"},
      {" fr ", "fr"},
      {"", ""},
      {"...", ""},
      {"ISO 3166", "iso_3166"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(country_lookup_key(text), key) << text;
}

TEST(NamedGeometry, CountryBoxes) {
  struct Case {
    // Vertices are longitude first, unlike LatLon. In the first case longitudes 177 and -179 gain
    // 0.6 degrees on each side, while latitudes -17 to -16 are widened about their centre to 3
    // degrees, -18 to -15.
    std::vector<std::pair<double, double>> lon_lat;
    Bounds box;
  };
  const std::vector<Case> cases = {
      // The largest empty arc lies between -179 and 177: the box crosses the date line.
      {{{177.0, -17.0}, {-179.0, -16.0}}, {176.4, -178.4, -18.0, -15.0}},
      // A single vertex: 3 degrees each way, centred.
      {{{10.0, 45.0}}, {8.5, 11.5, 43.5, 46.5}},
      // A single vertex at the pole stops at 89.5.
      {{{0.0, 90.0}}, {-1.5, 1.5, 87.5, 89.5}},
      // A wide country: 6 percent margins capped at 6 degrees.
      {{{-100.0, 10.0}, {0.0, 70.0}}, {-106.0, 6.0, 6.4, 73.6}},
  };
  for (const auto& c : cases) {
    const Bounds b = country_box(c.lon_lat);
    EXPECT_NEAR(b.west, c.box.west, 1e-9);
    EXPECT_NEAR(b.east, c.box.east, 1e-9);
    EXPECT_NEAR(b.south, c.box.south, 1e-9);
    EXPECT_NEAR(b.north, c.box.north, 1e-9);
  }
}

}  // namespace
}  // namespace ombrix_products::named_geometry
