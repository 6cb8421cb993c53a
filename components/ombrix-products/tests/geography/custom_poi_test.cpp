/*
 * Follows points of interest from a catalogue to the lines drawn on a map. The early tests take
 * the steps one at a time: filtering by bounds, shortening labels, and turning a projected point
 * into a cross, star or heading arrow. The middle ones compare projected points with the
 * coordinates that the map builder or its projector gives for the same places, since a marker sits
 * correctly only if both use the same projection centre. The last one applies a whole overlay to a
 * render request and counts the lines, whose order the index checks rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lambert_grid.hpp"
#include "ombrix_products/custom_poi.hpp"
#include "ombrix_render/projected_map.hpp"

namespace ombrix_products::custom_poi {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
namespace pm = ombrix_render::projected_map;

// Heading and category default to none and 0, so a test spells them out only where the arrow or
// its colour matters.
CustomPoi poi(std::string id, double lat, double lon, std::optional<double> heading = std::nullopt,
              std::uint8_t category = 0) {
  return CustomPoi{heading, std::move(id), "cam_" + id, std::nullopt, lat, lon, category};
}

TEST(CustomPoi, FilterKeepsFinitePointsInsideSortedById) {
  // The bounds are inclusive: "b" lies on the east edge, "a" on the west edge and "edge" on the
  // north-west corner. "far" is at -820, the same meridian as -100 after two full turns, and is
  // still dropped.
  const CustomPoiCatalog catalog{"cams",
                                 {poi("b", 35.0, -100.0), poi("a", 36.0, -110.0), poi("edge", 40.0, -110.0),
                                  poi("nan", kNaN, -100.0), poi("inf", 35.0, INFINITY), poi("out", 35.0, -95.0),
                                  poi("far", 35.0, -100.0 - 720.0)}};
  const auto kept = catalog.filtered_to_bounds(Bounds{-110.0, -100.0, 30.0, 40.0});
  EXPECT_EQ(kept.name, "cams");
  std::vector<std::string> ids;
  for (const auto& p : kept.pois) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "edge"}));

  // A map across the date line keeps points on both sides of it.
  const CustomPoiCatalog pacific{"p", {poi("w", 0.0, 179.0), poi("e", 0.0, -179.0), poi("x", 0.0, 0.0)}};
  // West greater than east marks bounds that cross the date line, so 170 to -170 holds 179 and
  // -179 but not 0.
  EXPECT_EQ(pacific.filtered_to_bounds(Bounds{170.0, -170.0, -10.0, 10.0}).pois.size(), 2u);
}

TEST(CustomPoi, ShortLabel) {
  struct Case {
    std::string name;
    std::optional<std::string> short_name;
    std::string label;
  };
  // Underscores become spaces, and a long name is cut to 18 bytes, which is exactly "north ridge
  // camera". An empty short name counts as absent. In the last case 16 letters and a two-byte
  // character fill the 18 bytes, so the character stays whole and only the "z" goes.
  const std::vector<Case> cases = {
      {"north_ridge_camera_01", std::nullopt, "north ridge camera"},
      {"north_ridge_camera_01", "", "north ridge camera"},
      {"north_ridge_camera_01", "NR_1", "NR 1"},
      {"short", std::nullopt, "short"},
      // Byte 18 falls inside a two-byte and a three-byte character: the cut steps back before it.
      {"abcdefghijklmnopq\xc3\xa9x", std::nullopt, "abcdefghijklmnopq"},
      {"abcdefghijklmnop\xe2\x82\xacxyz", std::nullopt, "abcdefghijklmnop"},
      {"abcdefghijklmnopq\xc3\xa9", std::nullopt, "abcdefghijklmnopq"},
      {"abcdefghijklmnop\xc3\xa9z", std::nullopt, "abcdefghijklmnop\xc3\xa9"},
  };
  for (const auto& c : cases) {
    CustomPoi p{std::nullopt, "id", c.name, c.short_name, 0.0, 0.0, 0};
    EXPECT_EQ(p.short_label(), c.label) << c.name;
  }
}

TEST(CustomPoi, CrossStarAndHeadingArrowLines) {
  ProjectedPointAnnotation camera;
  camera.x = 100.0;
  camera.y = 200.0;
  // The second argument is the size of a pixel in map units. At 1.0 the arm is 5 units, from 95 to
  // 105 around x = 100.
  const auto cross = annotation_line_overlays(camera, 1.0);
  ASSERT_EQ(cross.size(), 2u);  // no heading: only the black 2-pixel cross
  EXPECT_EQ(cross[0].points, (std::vector<XY>{{95.0, 200.0}, {105.0, 200.0}}));
  EXPECT_EQ(cross[1].points, (std::vector<XY>{{100.0, 195.0}, {100.0, 205.0}}));
  EXPECT_EQ(cross[0].color, (Color{0, 0, 0, 255}));
  EXPECT_EQ(cross[0].width, 2u);

  camera.heading_deg = 90.0;
  const auto east = annotation_line_overlays(camera, 2.0);
  // The cross comes first, then the shaft at index 2, then the two arrowhead lines at 3 and 4.
  ASSERT_EQ(east.size(), 5u);
  EXPECT_NEAR(east[2].points[1].first, 100.0 + 52.0, 1e-9);  // 26 px of 2 units, towards increasing x
  EXPECT_NEAR(east[2].points[1].second, 200.0, 1e-9);
  EXPECT_EQ(east[2].color, (Color{90, 90, 90, 255}));
  // Arrowhead lines run back from the tip, 0.28 of the shaft long.
  for (int k = 3; k < 5; ++k) {
    EXPECT_EQ(east[k].points[0], east[2].points[1]);
    EXPECT_LT(east[k].points[1].first, east[2].points[1].first);
    // The length is checked rather than the end points, so the angle of the arrowhead stays open:
    // 0.28 * 52 = 14.56 units.
    const double dx = east[k].points[1].first - east[k].points[0].first;
    const double dy = east[k].points[1].second - east[k].points[0].second;
    EXPECT_NEAR(std::hypot(dx, dy), 0.28 * 52.0, 1e-9);
  }

  // Headings run clockwise from north and y grows northwards, so heading 0 adds the 26 pixels to y
  // alone.
  camera.heading_deg = 0.0;
  const auto north = annotation_line_overlays(camera, 1.0);
  EXPECT_NEAR(north[2].points[1].second, 226.0, 1e-9);
  EXPECT_NEAR(north[2].points[1].first, 100.0, 1e-9);

  // A heading that is not a number is treated like a missing one and leaves just the cross.
  camera.heading_deg = kNaN;
  EXPECT_EQ(annotation_line_overlays(camera, 1.0).size(), 2u);

  // A tiny pixel size still gives an arm of at least two pixels.
  ProjectedPointAnnotation star;
  star.star = true;
  // The arm of 1 pixel is raised to 2, and 2 * 3.0 units gives 6. The diagonals reach 6 along both
  // axes, around the default position at the origin.
  star.marker_arm_px = 1.0;
  const auto lines = annotation_line_overlays(star, 3.0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].points, (std::vector<XY>{{-6.0, -6.0}, {6.0, 6.0}}));
  EXPECT_EQ(lines[0].color, (Color{255, 111, 0, 235}));
}

TEST(CustomPoi, PointsProjectExactlyLikeTheMapGrid) {
  const auto grid = testing::hrrr_like_grid();
  const Bounds conus{-127.0, -66.0, 23.0, 51.5};
  for (const auto& projection :
       {std::optional<ProjectionSpec>{}, std::optional<ProjectionSpec>{ProjectionSpec::lambert(38.5, 38.5, -97.5)}}) {
    pm::ProjectedMapOptions options;
    options.bounds = pm::Bounds{conus.west, conus.east, conus.south, conus.north};
    if (projection) options.projection = *projection;
    options.target_aspect = 1.3;
    const auto map = pm::build_projected_map_with_options(grid.lat, grid.lon, options);
    std::vector<LatLon> points;
    std::vector<std::size_t> index;
    // A stride of 97 samples the grid, and index remembers each sample's place so that xy[i] meets
    // the map value of the same grid point.
    for (std::size_t k = 0; k < grid.lat.size(); k += 97) {
      points.emplace_back(grid.lat[k], grid.lon[k]);
      index.push_back(k);
    }
    // The call gets neither the bounds nor the target aspect, so the match also requires that
    // these two leave the map's x and y unchanged.
    const auto xy = project_geographic_points(points, grid.lat, grid.lon, projection);
    ASSERT_EQ(xy.size(), points.size());
    for (std::size_t i = 0; i < xy.size(); ++i) {
      EXPECT_NEAR(xy[i].first, map.x[index[i]], 1e-6);
      EXPECT_NEAR(xy[i].second, map.y[index[i]], 1e-6);
    }
  }
  EXPECT_TRUE(project_geographic_points({}, grid.lat, grid.lon, std::nullopt).empty());
}

// The points' cone is referred to the middle of the grid's finite latitudes, wherever in the
// grid the extremes lie and whatever stands beside them.
TEST(CustomPoi, PointsReferToTheMiddleOfTheGridsFiniteLatitudes) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<float> lat;
    std::optional<double> middle;
  };
  std::vector<float> tail(21, 35.0f);
  tail[17] = 50.25f;  // in the last whole block
  tail[19] = 22.5f;   // past it
  std::vector<float> odd(13, 40.0f);
  odd[0] = nan;
  odd[3] = inf;
  odd[5] = 31.0f;
  odd[9] = -inf;
  odd[12] = 47.0f;
  // The expected middle is halfway between the lowest and highest finite latitude, not the mean of
  // the values: (22.5 + 50.25) / 2 = 36.375, although most entries are 35. In the second list the
  // infinities must not count as extremes, which leaves 31 and 47 and a middle of 39.
  const std::vector<Case> cases = {{"extremes at the end", tail, (22.5 + 50.25) / 2},
                                   {"not finite beside them", odd, (31.0 + 47.0) / 2},
                                   {"one latitude", {44.0f}, 44.0},
                                   {"none finite", std::vector<float>(11, nan), std::nullopt}};
  const std::vector<LatLon> points = {{35.0, -97.0}, {45.0, -80.0}, {28.0, -110.0}};
  const std::vector<float> points_lat = {35.0f, 45.0f, 28.0f}, points_lon = {-97.0f, -80.0f, -110.0f};
  const auto lambert = ProjectionSpec::lambert(38.5, 38.5, -97.5);
  for (const auto& c : cases) {
    const std::vector<float> lon(c.lat.size(), -97.0f);
    pm::ProjectedMapOptions options;
    options.projection = lambert;
    // With no finite latitude this stays unset, and the projector then has only the points and the
    // projection to work from.
    options.reference_lat = c.middle;
    const auto projector = ombrix_render::projection::resolved_projector(points_lat, points_lon, options);
    const auto xy = project_geographic_points(points, c.lat, lon, lambert);
    ASSERT_EQ(xy.size(), points.size()) << c.what;
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Equality can be exact because the test coordinates are whole numbers, which float and
      // double both hold without rounding. Note the order: project takes longitude first, while
      // the points are stored latitude first.
      EXPECT_EQ(xy[i], projector.project(points_lon[i], points_lat[i])) << c.what << " point " << i;
    }
  }
}

TEST(CustomPoi, GeographicMapsTakeTheirCentreFromTheMapBounds) {
  // A global 2-degree grid: the map centres its plate carree on the bounds,
  // so a point far from the points' own mean longitude still lands in place.
  std::vector<float> lat, lon;
  for (int j = 0; j < 90; ++j) {
    for (int i = 0; i < 180; ++i) {
      lat.push_back(89.0f - 2.0f * j);
      lon.push_back(-179.0f + 2.0f * i);
    }
  }
  const Bounds global{-180.0, 179.999, -90.0, 90.0};
  pm::ProjectedMapOptions options;
  options.bounds = pm::Bounds{global.west, global.east, global.south, global.north};
  const auto map = pm::build_projected_map_with_options(lat, lon, options);
  // The grid is stored row by row, so this is row 45 and column 40: latitude 89 - 90 = -1 and
  // longitude -179 + 80 = -99.
  const std::size_t k = 45 * 180 + 40;  // -99 E
  const auto xy = project_geographic_points({{lat[k], lon[k]}}, lat, lon, std::nullopt, global);
  EXPECT_NEAR(xy[0].first, map.x[k], 1e-9);
  EXPECT_NEAR(xy[0].second, map.y[k], 1e-9);
}

// The projected domain is copied from a map built over the same bounds, which gives the overlay a
// frame to draw in. The field is a constant 1, as the checks look at the lines only.
MapRenderRequest request_on(const testing::LatLonGridPoints& grid, const Bounds& b) {
  auto field = ombrix_render::request::Field2D::create(
      "t", "K", ombrix_render::request::LatLonGrid::create(grid.nx, grid.ny, grid.lat, grid.lon),
      std::vector<float>(grid.lat.size(), 1.0f));
  auto request = MapRenderRequest::contour_only(std::move(field));
  pm::ProjectedMapOptions options;
  options.bounds = pm::Bounds{b.west, b.east, b.south, b.north};
  const auto map = pm::build_projected_map_with_options(grid.lat, grid.lon, options);
  request.projected_domain = ombrix_render::request::ProjectedDomain{map.x, map.y, map.x_min, map.x_max, map.y_min,
                                                                      map.y_max};
  return request;
}

TEST(CustomPoi, OverlayDrawsPointsInsideAndClustersOfTheSameMap) {
  const auto grid = testing::hrrr_like_grid();
  const Bounds map_bounds{-110.0, -90.0, 30.0, 45.0};
  CustomPoiOverlay overlay;
  overlay.catalog = {"cams", {poi("a", 35.0, -100.0, 45.0, 1), poi("b", 40.0, -95.0), poi("out", 20.0, -100.0)}};
  overlay.clusters = {PoiCluster{"Ridge", 12, {37.0, -100.0}, Bounds{-101.0, -99.0, 36.0, 38.0}},
                      PoiCluster{"Far", 3, {10.0, 0.0}, Bounds{-1.0, 1.0, 9.0, 11.0}}};

  // Rebuilding the request from its field alone leaves the projected domain behind.
  auto plain = MapRenderRequest::contour_only(request_on(grid, map_bounds).field);
  apply_custom_poi_overlay(plain, overlay, map_bounds, grid.lat, grid.lon, std::nullopt);
  EXPECT_TRUE(plain.line_overlays.empty());  // no projected domain: nothing drawn

  // Overlay bounds off by more than 1e-6: points only (a: cross and arrow, b: cross).
  overlay.bounds = Bounds{-110.0, -90.0, 30.0, 45.00001};
  auto request = request_on(grid, map_bounds);
  apply_custom_poi_overlay(request, overlay, map_bounds, grid.lat, grid.lon, std::nullopt);
  // Point "a" gives 2 cross lines and 3 arrow lines, "b" gives 2, and "out" at latitude 20 lies
  // south of the map: 5 + 2 = 7. Index 2 is therefore the shaft of "a".
  ASSERT_EQ(request.line_overlays.size(), 7u);
  EXPECT_EQ(request.line_overlays[2].color, (Color{102, 17, 0, 255}));  // category 1 arrow

  // The same bounds: the overlapping cluster adds its outline and its star.
  overlay.bounds = map_bounds;
  request = request_on(grid, map_bounds);
  apply_custom_poi_overlay(request, overlay, map_bounds, grid.lat, grid.lon, std::nullopt);
  // The cluster lines follow the 7 point lines: the outline at index 7, then the 4 star lines from
  // index 8. "Far" does not overlap the map and adds nothing.
  ASSERT_EQ(request.line_overlays.size(), 7u + 1u + 4u);
  const auto& outline = request.line_overlays[7];
  // The box has four corners, and the first is repeated to close the ring.
  EXPECT_EQ(outline.points.size(), 5u);
  EXPECT_EQ(outline.points.front(), outline.points.back());
  EXPECT_EQ(outline.width, 3u);
  EXPECT_EQ(outline.color, (Color{255, 111, 0, 255}));
  EXPECT_EQ(request.line_overlays[8].color, (Color{255, 111, 0, 235}));

  // This call takes no map bounds, so "Far" is kept here and both clusters yield an outline and a
  // star. The label joins the name and the count.
  const auto [lines, stars] =
      build_projected_cluster_overview_geometry(overlay.clusters, grid.lat, grid.lon, std::nullopt);
  ASSERT_EQ(stars.size(), 2u);
  EXPECT_EQ(stars[0].label, "Ridge (12)");
  EXPECT_TRUE(stars[0].star);
  EXPECT_EQ(stars[0].marker_arm_px, 4.0);
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace ombrix_products::custom_poi
