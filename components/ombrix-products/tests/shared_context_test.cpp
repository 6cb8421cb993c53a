/*
 * Checks how a field, its grid and a projected frame are joined into a map request, and how
 * prepared frames are stored by image size. Small hand-made grids and frames go through the
 * request builder, and the resulting request is read back part by part. A frame's scale doubles as
 * its mark, so a test can tell which frame it got back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrix_core/error.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"

namespace ombrix_products::shared_context {
namespace {

// Four points row by row, the northern row first, which fixes the cell order for the values and
// the frame.
ombrix_core::LatLonGrid grid_2x2() {
  return ombrix_core::LatLonGrid::new_grid(2, 2, {41.0f, 41.0f, 40.0f, 40.0f}, {-99.0f, -98.0f, -99.0f, -98.0f});
}

// The points follow the order of the 2x2 grid, with the northern row at y = scale, so x_max and
// y_max both equal the scale.
ProjectedMap frame(double scale) {
  ProjectedMap map;
  map.x = {0.0, scale, 0.0, scale};
  map.y = {scale, scale, 0.0, 0.0};
  map.x_min = 0.0;
  map.x_max = scale;
  map.y_min = 0.0;
  map.y_max = scale;
  return map;
}

TEST(WeatherMapRequest, ValueCountMustMatchTheGrid) {
  // Three values for four cells. The mismatch is reported as a bad grid shape, and the message
  // names only the grid's dimensions.
  const auto field = WeatherPanelField::create(WeatherProduct::Sbcape, "J/kg", {1.0, 2.0, 3.0});
  try {
    build_weather_map_request(grid_2x2(), frame(1.0), field, 800, 600, "left", "right");
    FAIL() << "accepted 3 values on a 2x2 grid";
  } catch (const ombrix_core::OmbrixError& e) {
    EXPECT_EQ(e.display(), "invalid grid shape: nx=2, ny=2");
  }
}

TEST(WeatherMapRequest, EmptyGridBuildsARequest) {
  // No values on a grid of no cells is a match, so the length check lets it pass.
  const auto request = build_weather_map_request(ombrix_core::LatLonGrid{}, ProjectedMap{},
                                                 WeatherPanelField::create(WeatherProduct::Stp, "", {}), 10, 10, "", "");
  EXPECT_TRUE(request.field.values.empty());
  EXPECT_EQ(request.field.name, "stp");
}

TEST(WeatherMapRequest, FieldFrameAndPresentation) {
  auto field = WeatherPanelField::create(WeatherProduct::Mlcape, "J/kg",
                                         {1e300, std::nan(""), -1e300, 1500.25});
  field.slug_override = "mlcape_custom";
  const auto request = build_weather_map_request(grid_2x2(), frame(2000.0), field, 1200, 900, "HRRR 18z f006", "AWS");
  EXPECT_EQ(request.field.name, "mlcape");  // the product's slug, never the override
  EXPECT_EQ(request.field.units, "J/kg");
  EXPECT_EQ(request.field.grid.lat, grid_2x2().lat_deg);
  // Values are narrowed to float without clamping: 1e300 lies beyond the float range of about
  // 3.4e38 and becomes infinity. 1500.25 has an exact float form, so it can be compared for
  // equality.
  EXPECT_EQ(request.field.values[0], std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(request.field.values[1]));
  EXPECT_EQ(request.field.values[2], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(request.field.values[3], 1500.25f);
  EXPECT_EQ(request.width, 1200u);
  EXPECT_EQ(request.height, 900u);
  EXPECT_EQ(request.supersample_factor, 2u);
  ASSERT_TRUE(request.domain_frame.has_value());
  EXPECT_EQ(request.domain_frame->padding_px, 5u);
  EXPECT_EQ(request.domain_frame->line_width_px, 3u);
  EXPECT_EQ(request.visual_mode, ombrix_render::request::ProductVisualMode::SevereDiagnostic);
  EXPECT_EQ(request.title, std::string(ombrix_render::weather::product_info(WeatherProduct::Mlcape).title));
  EXPECT_EQ(request.subtitle_left, "HRRR 18z f006");
  EXPECT_EQ(request.subtitle_right, "AWS");
  EXPECT_FALSE(request.subtitle_center.has_value());
  ASSERT_TRUE(request.projected_domain.has_value());
  EXPECT_EQ(request.projected_domain->x, frame(2000.0).x);

  // The title override does reach the request, unlike the slug override above.
  field.title_override = "Custom title";
  EXPECT_EQ(build_weather_map_request(grid_2x2(), frame(1.0), field, 100, 100, "", "").title, "Custom title");
}

TEST(PreparedProjectedContext, KeyedBySizeAloneLaterInsertReplaces) {
  PreparedProjectedContext context;
  context.insert(1200, 900, frame(1.0));
  context.insert(900, 1200, frame(2.0));
  context.insert(1200, 900, frame(3.0));
  // Three inserts under two sizes. Width and height form an ordered pair, so 1200x900 and 900x1200
  // are kept apart.
  EXPECT_EQ(context.size(), 2u);
  ASSERT_NE(context.get(1200, 900), nullptr);
  EXPECT_EQ(context.get(1200, 900)->x_max, 3.0);
  EXPECT_EQ(context.get(900, 1200)->x_max, 2.0);
  // A size that was not inserted gives null, not the nearest frame.
  EXPECT_EQ(context.get(800, 600), nullptr);
}

TEST(DomainSpec, JsonKeysSorted) {
  // This JSON type keeps insertion order, so the sorted keys come from the conversion itself and
  // not from the container.
  nlohmann::ordered_json j = DomainSpec{"conus", {-127.0, -66.0, 22.0, 52.0}};
  EXPECT_EQ(j.dump(), R"({"bounds":[-127.0,-66.0,22.0,52.0],"slug":"conus"})");
}

}  // namespace
}  // namespace ombrix_products::shared_context
