/*
 * Checks how shapefiles are read as polylines and as polygons, using files that a Python script
 * writes once for the suite. The tests share that folder through a static path and only read from
 * it, so they can run in any order. Together they separate two outcomes: a readable file of an
 * unsuitable shape type gives an empty result, while a missing or garbled one throws.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "ombrix_render/features.hpp"
#include "test_support.hpp"

namespace ombrix_render::features {
namespace {

class ShapefileReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per process: CTest runs the cases of this suite in parallel.
    dir_ = testing::scratch_dir("shapefiles-" + std::to_string(::getpid()));
    ASSERT_EQ(testing::run_fixture("make_shapefiles.py", "\"" + dir_.string() + "\""), 0);
  }
  static std::filesystem::path unit(const char* name) { return dir_ / "unit" / name; }
  // Static because the suite setup is static and fills it before the first test runs.
  static inline std::filesystem::path dir_;
};

TEST_F(ShapefileReader, LinesKeepPartsOfTwoOrMorePoints) {
  const auto lines = load_lines_from_shapefile(unit("arcs.shp"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (Polyline{{1, 1}, {2, 2}, {3, 3}}));
  EXPECT_EQ(lines[1], (Polyline{{5, 5}, {6, 6}}));
  // Polygon rings appear as polylines, the two-point ring included.
  const auto rings = load_lines_from_shapefile(unit("polys.shp"));
  // The same file gives four polylines here but a single polygon of two rings below, since
  // polygons need longer rings.
  EXPECT_EQ(rings.size(), 4u);
  EXPECT_TRUE(load_lines_from_shapefile(unit("points.shp")).empty());
  EXPECT_TRUE(load_lines_from_shapefile(unit("polyz.shp")).empty());
}

TEST_F(ShapefileReader, PolygonsKeepRingsOfThreeOrMorePoints) {
  const auto polys = load_polygons_from_shapefile(unit("polys.shp"));
  ASSERT_EQ(polys.size(), 1u);
  ASSERT_EQ(polys[0].size(), 2u);
  EXPECT_EQ(polys[0][0].size(), 5u);
  EXPECT_TRUE(load_polygons_from_shapefile(unit("arcs.shp")).empty());
  EXPECT_TRUE(load_polygons_from_shapefile(unit("polyz.shp")).empty());
}

TEST_F(ShapefileReader, MissingOrGarbageFilesAreErrors) {
  // A missing file must throw instead of looking like a file without shapes.
  EXPECT_THROW(load_lines_from_shapefile(unit("absent.shp")), ShapefileError);
  EXPECT_THROW(load_lines_from_shapefile(unit("garbage.shp")), ShapefileError);
  EXPECT_THROW(load_polygons_from_shapefile(dir_ / "broken" / "natural_earth_110m" / "ne_110m_coastline.shp"),
               ShapefileError);
}

}  // namespace
}  // namespace ombrix_render::features
