// Country layers read once per process: each test runs in its own process
// with OMBRIX_BASEMAP_DIR set by CTest (see the CMake file).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ombrix_products/named_geometry.hpp"

namespace ombrix_products::named_geometry {
namespace {

std::vector<std::string> slugs(const std::vector<NamedGeometryAsset>& assets) {
  std::vector<std::string> out;
  for (const auto& a : assets) out.push_back(a.slug);
  return out;
}

const NamedGeometryAsset& by_slug(const std::vector<NamedGeometryAsset>& assets, std::string_view slug) {
  for (const auto& a : assets) {
    if (a.slug == slug) return a;
  }
  throw std::runtime_error("no asset " + std::string(slug));
}

void expect_box(const NamedGeometryAsset& a, double west, double east, double south, double north) {
  const auto b = a.bounds();
  ASSERT_TRUE(b) << a.slug;
  EXPECT_NEAR(b->west, west, 1e-9) << a.slug;
  EXPECT_NEAR(b->east, east, 1e-9) << a.slug;
  EXPECT_NEAR(b->south, south, 1e-9) << a.slug;
  EXPECT_NEAR(b->north, north, 1e-9) << a.slug;
}

// The fixture layer holds a record for every awkward case; the same checks
// serve the plain, 3-D and measured polygon files.
void check_fixture_layer() {
  const auto countries = built_in_country_assets();
  // Dropped: the second FRA, the "-99" record, the non-finite one and the nameless one.
  EXPECT_EQ(slugs(countries), (std::vector<std::string>{"ata", "civ", "fji", "fra", "kos", "ple", "rus"}));

  const auto& fji = by_slug(countries, "fji");
  expect_box(fji, 176.4, -178.4, -19.1, -15.4);  // crosses the date line
  const auto& c = std::get<NamedGeometryShape::CenteredBounds>(fji.geometry.value);
  EXPECT_NEAR(c.center.first, -17.25, 1e-9);
  EXPECT_NEAR(c.center.second, 179.0, 1e-9);

  const auto& fra = by_slug(countries, "fra");
  EXPECT_EQ(fra.label, "French Republic");
  EXPECT_EQ(fra.kind, NamedGeometryKind::Country);
  EXPECT_EQ(fra.groups, (std::vector<std::string>{"country"}));
  EXPECT_EQ(fra.tags, (std::vector<std::string>{"country", "global", "admin0", "iso_a3:fra", "iso_a2:fr",
                                                "continent:europe"}));
  expect_box(fra, -5.78, 8.78, 41.4, 51.6);

  EXPECT_EQ(by_slug(countries, "kos").tags,
            (std::vector<std::string>{"country", "global", "admin0", "iso_a3:kos", "continent:europe"}));
  EXPECT_EQ(by_slug(countries, "civ").label, "Ivory Coast");  // the long name was not UTF-8
  expect_box(by_slug(countries, "ple"), 8.505, 11.505, 87.5, 89.5);
  expect_box(by_slug(countries, "rus"), 21.0, -163.0, 38.84, 79.16);
  const auto& ata = by_slug(countries, "ata");
  expect_box(ata, -180.0, 180.0, -89.5, -61.38);
  EXPECT_EQ(std::get<NamedGeometryShape::CenteredBounds>(ata.geometry.value).center.second, 0.0);

  // Lookups: codes, names and ISO tags in any case and punctuation; generic tags never.
  const std::vector<std::pair<std::string, std::string>> found = {
      {"French Republic", "fra"}, {"france", "fra"}, {"FR", "fra"}, {" fra ", "fra"}, {"FRA.", "fra"},
      {"Russia", "rus"},          {"fj", "fji"},     {"Ivory-Coast", "civ"},
  };
  for (const auto& [query, slug] : found) {
    const auto asset = find_built_in_country_asset(query);
    ASSERT_TRUE(asset) << query;
    EXPECT_EQ(asset->slug, slug) << query;
  }
  for (const char* query : {"country", "global", "admin0", "europe", "iso_a3", "", "--", "Second"}) {
    EXPECT_FALSE(find_built_in_country_asset(query)) << query;
  }

  // Countries come first in the catalogue, by slug.
  EXPECT_EQ(built_in_named_geometry_catalog().assets.front().slug, "ata");
  EXPECT_EQ(find_built_in_named_geometry("fra")->label, "French Republic");
}

TEST(CountryEnv, Layer) { check_fixture_layer(); }

TEST(CountryEnv, ThreeDPolygons) { check_fixture_layer(); }

TEST(CountryEnv, MeasuredPolygons) { check_fixture_layer(); }

TEST(CountryEnv, NoBasemap) {
  EXPECT_TRUE(built_in_country_assets().empty());
  EXPECT_EQ(built_in_named_geometry_catalog().assets.front().slug, "global");
  EXPECT_FALSE(find_built_in_country_asset("France"));
}

TEST(CountryEnv, MissingAttributeTable) { EXPECT_TRUE(built_in_country_assets().empty()); }

TEST(CountryEnv, TruncatedFiles) {
  // Both files end half-way: only whole records before the cut can become
  // countries, and nothing is read past either file.
  const auto countries = built_in_country_assets();
  const std::vector<std::string> all = {"ata", "civ", "fji", "fra", "kos", "ple", "rus"};
  EXPECT_LT(countries.size(), all.size());
  for (const auto& c : countries) {
    EXPECT_NE(std::find(all.begin(), all.end(), c.slug), all.end()) << c.slug;
    EXPECT_TRUE(c.bounds());
  }
}

TEST(CountryEnv, SharedBasemap) {
  const char* dir = std::getenv("OMBRIX_BASEMAP_DIR");
  if (dir == nullptr || !std::filesystem::exists(std::filesystem::path(dir) / "natural_earth_110m")) {
    GTEST_SKIP() << "no shared basemap";
  }
  const auto countries = built_in_country_assets();
  EXPECT_GT(countries.size(), 150u);
  for (const auto& c : countries) EXPECT_NE(c.slug, "-99");
  for (const char* slug : {"rus", "fji"}) {
    const auto b = by_slug(countries, slug).bounds();
    EXPECT_GT(b->west, b->east) << slug;  // crosses the date line
  }
  for (const char* query : {"French Republic", "France", "fr", "FRA"}) {
    const auto asset = find_built_in_country_asset(query);
    ASSERT_TRUE(asset) << query;
    EXPECT_EQ(asset->slug, "fra");
  }
  EXPECT_FALSE(find_built_in_country_asset("country"));
}

}  // namespace
}  // namespace ombrix_products::named_geometry
