// Basemap layer sets under different folder settings. Layers are cached once per
// process, so CTest runs each case in its own process with its own environment
// (see CMakeLists.txt); the fixture folders come from make_shapefiles.py.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ombrix_render/features.hpp"

namespace ombrix_render::features {
namespace {

using request::Color;
using request::LineRole;
using request::PolygonRole;

std::vector<LineRole> roles(const std::vector<StyledLonLatLayer>& layers) {
  std::vector<LineRole> out;
  for (const auto& l : layers) out.push_back(l.role);
  return out;
}

TEST(BasemapEnv, NaturalEarth110mOnly) {
  const auto detailed = load_styled_conus_features_for(true);
  const auto coarse = load_styled_conus_features_for(false);
  EXPECT_EQ(roles(detailed), (std::vector<LineRole>{LineRole::County, LineRole::State, LineRole::International,
                                                    LineRole::Coast, LineRole::Lake}));
  EXPECT_EQ(roles(coarse),
            (std::vector<LineRole>{LineRole::State, LineRole::International, LineRole::Coast, LineRole::Lake}));
  EXPECT_EQ(detailed[0].color, (Color{164, 172, 184, 220}));
  EXPECT_EQ(detailed[0].lines.size(), 2u);  // the county rings
  EXPECT_EQ(detailed[1].width, 2u);
  EXPECT_EQ(coarse[0].width, 1u);
  EXPECT_EQ(coarse[0].color, (Color{118, 118, 118, 220}));
  EXPECT_EQ(coarse[2].color, (Color{22, 28, 36, 255}));
  const auto polys = load_styled_conus_polygons_for(false);
  ASSERT_EQ(polys.size(), 3u);
  EXPECT_EQ(polys[0].role, PolygonRole::Ocean);
  EXPECT_EQ(polys[0].color, (Color{204, 218, 232, 255}));
  EXPECT_EQ(polys[2].role, PolygonRole::Lake);
  EXPECT_EQ(load_styled_conus_polygons_for(true)[1].color, (Color{255, 255, 255, 255}));
}

TEST(BasemapEnv, NothingFound) {
  const auto lines = load_styled_conus_features_for(true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].role, LineRole::Coast);
  EXPECT_EQ(lines[0].width, 2u);
  EXPECT_TRUE(lines[0].lines.empty());
  EXPECT_TRUE(load_styled_conus_polygons_for(false).empty());
  EXPECT_FALSE(cartopy_natural_earth_root());
}

TEST(BasemapEnv, UserProfileWinsOverHome) {
  ASSERT_TRUE(cartopy_natural_earth_root());
  const auto lines = load_styled_conus_features_for(false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].lines.size(), 2u);  // coastline and land borders from the cartopy tree
  const auto polys = load_styled_conus_polygons_for(false);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].role, PolygonRole::Land);
}

TEST(BasemapEnv, EmptyBasemapDirIsRelative) {
  const auto where = workspace_basemap_subdir("natural_earth_110m");
  ASSERT_TRUE(where);
  EXPECT_EQ(*where, std::filesystem::path("natural_earth_110m"));
  EXPECT_EQ(load_styled_conus_features_for(false).size(), 4u);
}

TEST(BasemapEnv, UnreadableFileIsAnEmptyLayer) {
  const auto lines = load_styled_conus_features_for(false);
  EXPECT_EQ(roles(lines), (std::vector<LineRole>{LineRole::State, LineRole::International, LineRole::Lake}));
}

TEST(BasemapEnv, WorkspaceAssets) {
  // With no variable set, the folder fixed at build time is searched: a build from the source
  // tree finds the basemap the tree carries.
  const auto where = workspace_basemap_subdir("natural_earth_10m");
  ASSERT_TRUE(where);
  EXPECT_EQ(*where, std::filesystem::path(std::getenv("BASEMAP_TEST_WORKSPACE")) / "assets" / "basemap" /
                        "natural_earth_10m");
  EXPECT_FALSE(workspace_basemap_subdir("us_counties_5m"));
  EXPECT_EQ(roles(load_styled_conus_features_for(false)),
            (std::vector<LineRole>{LineRole::State, LineRole::International, LineRole::Coast, LineRole::Lake}));
  EXPECT_EQ(load_styled_conus_polygons_for(true).size(), 3u);
}

TEST(BasemapEnv, BasemapDirBeforeWorkspace) {
  // Each folder name is looked up on its own: the variable's folder serves what it holds, the
  // workspace the rest.
  const std::filesystem::path dir = std::getenv("OMBRIX_BASEMAP_DIR");
  EXPECT_EQ(workspace_basemap_subdir("natural_earth_110m"), dir / "natural_earth_110m");
  EXPECT_EQ(workspace_basemap_subdir("us_counties_5m"), dir / "us_counties_5m");
  EXPECT_EQ(workspace_basemap_subdir("natural_earth_10m"),
            std::filesystem::path(std::getenv("BASEMAP_TEST_WORKSPACE")) / "assets" / "basemap" / "natural_earth_10m");
}

}  // namespace
}  // namespace ombrix_render::features
