/*
 * Checks how fields, a recipe and a projected map become a render request: units, colour scale,
 * contours, barbs, masks and band polygons. The first tests call the small layer helpers directly;
 * the others go through the fixture's build(), which finds the recipe's fill field and passes it
 * to build_render_request with one shared projected map and one set of layer caches. Most checks
 * read the finished request, while the percent test also renders images and compares data colours
 * with the colour bar. The last test stands apart and checks the JSON form of a batch report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "map_colours.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/direct/render_request.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/windowed/render.hpp"
#include "ombrix_render/renderer.hpp"
#include "ombrix_render/weather.hpp"

namespace ombrix_products::direct {
namespace {

using ombrix_core::CanonicalField;
using ombrix_products::windowed::HrrrWindowedProduct;
using ombrix_products::windowed::windowed_color_scale;
using ombrix_render::request::ColorScale;
using ombrix_render::request::DiscreteColorScale;
using VS = ombrix_core::VerticalSelector;

// A regular latitude/longitude grid, rows north to south.
ombrix_core::LatLonGrid grid_of(std::size_t nx, std::size_t ny, double west, double east, double south, double north) {
  // Points are stored row by row, so column i of row j is at j * nx + i, the indexing the mask
  // test relies on. Both nx and ny must be at least 2, because the spacing divides by the count
  // minus one.
  ombrix_core::LatLonGrid g;
  g.nx = nx;
  g.ny = ny;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      g.lat_deg.push_back(static_cast<float>(north - (north - south) * j / (ny - 1)));
      g.lon_deg.push_back(static_cast<float>(west + (east - west) * i / (nx - 1)));
    }
  }
  return g;
}

// Gives a field with the same value at every grid point. The units are only a label here: the
// value is stored as passed, with no conversion.
SelectedField2D field_of(const FieldSelector& selector, const ombrix_core::LatLonGrid& grid, float value,
                         std::string units = "K") {
  return SelectedField2D{selector, std::move(units), grid, std::vector<float>(grid.len(), value), std::nullopt};
}

// The lookup result is dereferenced unchecked, so the slug must be one that plot_recipe knows.
const ombrix_models::PlotRecipe& recipe(std::string_view slug) { return *ombrix_models::plot_recipe(slug); }

class DirectRenderRequest : public testing::Test {
 protected:
  const DomainBounds bounds{-105.0, -95.0, 35.0, 45.0};
  const ombrix_core::LatLonGrid grid = grid_of(12, 10, -105, -95, 35, 45);
  // Members are initialised in the order they are declared, so this must stay below bounds and
  // grid, which it reads.
  const ProjectedMap projected = build_projected_map_with_projection(grid.lat_deg, grid.lon_deg, std::nullopt, bounds, 1.3);
  // Shared by all builds inside one test, which lets a test see whether an earlier build changes a
  // later one. GoogleTest makes a new fixture for each test, so nothing carries over between
  // tests.
  DirectLayerCaches caches;

  // The fields of an upper-air recipe at a level: height, temperature, winds.
  FieldMap upper_air(std::uint16_t hpa) const {
    FieldMap fields;
    for (const auto& [field, value] : {std::pair{CanonicalField::GeopotentialHeight, 5600.0f},
                                       std::pair{CanonicalField::Temperature, 260.0f},
                                       std::pair{CanonicalField::UWind, 20.0f}, std::pair{CanonicalField::VWind, 5.0f}}) {
      const FieldSelector s{field, VS::isobaric_hpa(hpa)};
      // The map key and the selector inside the field are the same object, so a lookup by selector
      // gives a field that describes itself correctly.
      fields.emplace(s, field_of(s, grid, value));
    }
    return fields;
  }

  // The recipe must have a fill with a selector, and its field must be in the map, since both are
  // dereferenced unchecked. other_bounds replaces only the bounds passed on; the projected map
  // stays the one made for the fixture's own box.
  PreparedDirectRequest build(const ombrix_models::PlotRecipe& r, const FieldMap& fields, std::uint8_t contour_mode = 0,
                              std::size_t densify = 1, const DomainBounds* other_bounds = nullptr) {
    const SelectedField2D& filled = *find_field(fields, *r.fill->selector);
    return build_render_request(r, filled, fields, projected, other_bounds ? *other_bounds : bounds, 800, 600, caches,
                                contour_mode, densify);
  }
};

// The end value is left out even when a step lands on it: 0 to 1 by 1 gives just 0. From 960 to
// 1045 by 2 the last value is 960 + 42 * 2 = 1044, which makes 43 values.
TEST(DirectLayers, RangeStep) {
  EXPECT_EQ(range_step(0, 10.5, 0.5).size(), 21u);
  EXPECT_EQ(range_step(0, 10.5, 0.5).back(), 10.0);
  EXPECT_EQ(range_step(960, 1045, 2).back(), 1044.0);
  EXPECT_EQ(range_step(960, 1045, 2).size(), 43u);
  EXPECT_EQ(range_step(0, 1, 1), (std::vector<double>{0}));
  EXPECT_TRUE(range_step(0, 10, 0).empty());  // no step, no endless list
  EXPECT_TRUE(range_step(5, 5, 1).empty());
}

// A marked point spreads to its eight neighbours and is cut off at the grid edge. In the 3 x 3
// case the corner marks indices 0, 1, 3 and 4; in the 5 x 5 case index 12 marks the square from 6
// to 18.
TEST(DirectLayers, DilateMask) {
  std::vector<bool> corner(9, false);
  corner[0] = true;
  EXPECT_EQ(dilate_mask(corner, 3, 3), (std::vector<bool>{true, true, false, true, true, false, false, false, false}));
  std::vector<bool> centre(25, false);
  centre[12] = true;
  const auto wide = dilate_mask(centre, 5, 5);
  EXPECT_EQ(std::count(wide.begin(), wide.end(), true), 9);
  EXPECT_TRUE(wide[6] && wide[18] && !wide[0] && !wide[24]);
}

TEST(DirectLayers, BarbStrides) {
  struct Case {
    std::size_t nx, ny;
    std::pair<std::size_t, std::size_t> strides;
  };
  // The three grids cover the ordinary case and both ends of the range. 600 columns at stride 20
  // leave 30 barbs across, 60 columns get a stride of 3, and 6000 columns get 128, where 30 barbs
  // across would need 200.
  const Case cases[] = {{600, 400, {20, 22}}, {60, 40, {3, 3}}, {6000, 20, {128, 3}}};
  for (const Case& c : cases) {
    const auto g = grid_of(c.nx, c.ny, -120, -70, 20, 50);
    EXPECT_EQ(barb_strides_for_bounds(g, {-121, -69, 19, 51}), c.strides) << c.nx << "x" << c.ny;
  }
  // A domain covering 31 x 19 points of a larger grid; no point inside falls back to the whole grid.
  const auto g = grid_of(101, 61, -120, -70, 20, 50);
  EXPECT_EQ(barb_strides_for_bounds(g, {-100.1, -84.9, 30.1, 39.1}), (std::pair<std::size_t, std::size_t>{3, 3}));
  EXPECT_EQ(barb_strides_for_bounds(g, {10, 20, -40, -30}), (std::pair<std::size_t, std::size_t>{3, 3}));
  // A box across the date line keeps the points on both sides.
  const auto pacific = grid_of(181, 11, 90, 270, -5, 5);  // 90 E to 90 W, longitudes past 180 wrap
  // The box holds the 21 columns from 170 to 190 and gives 3. Falling back to all 181 columns
  // would give 6, as the globe cases below expect, so this value shows that the box was really
  // applied.
  EXPECT_EQ(barb_strides_for_bounds(pacific, {170, -170, -5, 5}).first, 3u);
  // A box round the whole globe keeps every point, however its edges are written.
  for (const DomainBounds whole : {DomainBounds{-180, 180, -5, 5}, DomainBounds{0, 360, -5, 5},
                                   DomainBounds{180, -180, -5, 5}, DomainBounds{-179.9, 179.9, -5, 5}}) {
    EXPECT_EQ(barb_strides_for_bounds(pacific, whole), (std::pair<std::size_t, std::size_t>{6, 3})) << whole[0];
  }
}

TEST_F(DirectRenderRequest, TemperatureScaleAt500) {
  auto fields = upper_air(500);
  const auto prepared = build(recipe("500mb_temperature_height_winds"), fields);
  const auto& scale = std::get<DiscreteColorScale>(prepared.request.scale.value);
  EXPECT_EQ(scale.levels.front(), -50.0);
  EXPECT_EQ(scale.levels.back(), 5.0);
  EXPECT_EQ(scale.levels.size(), 56u);
  EXPECT_EQ(scale.colors.size(), 56u);
  EXPECT_EQ(prepared.request.field.units, "degC");
  EXPECT_NEAR(prepared.request.field.values[0], 260.0 - 273.15, 1e-4);
  EXPECT_EQ(prepared.request.visual_mode, ProductVisualMode::UpperAirAnalysis);
  ASSERT_EQ(prepared.request.contours.size(), 1u);
  EXPECT_EQ(prepared.request.contours[0].levels.front(), 450.0);  // 500 hPa heights in decametres
  EXPECT_FLOAT_EQ(prepared.request.contours[0].values[0], 560.0f);
  ASSERT_EQ(prepared.request.wind_barbs.size(), 1u);
  EXPECT_FLOAT_EQ(prepared.request.wind_barbs[0].u[0], 20.0f * 1.9438445f);
  EXPECT_EQ(prepared.request.wind_barbs[0].length_px, 20.0);
  EXPECT_EQ(prepared.request.supersample_factor, 2u);
  ASSERT_TRUE(prepared.request.domain_frame.has_value());
}

// The fill is the speed computed from both components: sqrt(20 * 20 + 5 * 5) is about 20.6 m/s, or
// 40.1 kt.
TEST_F(DirectRenderRequest, HeightRecipeFillsWindSpeedOrHeight) {
  auto fields = upper_air(250);
  auto prepared = build(recipe("250mb_height_winds"), fields);
  EXPECT_EQ(prepared.request.field.name, "250mb_height_winds_wind_speed");
  EXPECT_EQ(prepared.request.field.units, "kt");
  EXPECT_NEAR(prepared.request.field.values[0], std::sqrt(425.0) * 1.9438445, 1e-3);
  EXPECT_EQ(std::get<DiscreteColorScale>(prepared.request.scale.value).levels.front(), 25.0);

  // Without its winds the recipe fills the height itself, and draws no barbs.
  fields.erase(FieldSelector{CanonicalField::UWind, VS::isobaric_hpa(250)});
  // Only the U component was removed, so a lone V must not be enough for speed or barbs. The
  // caches still hold what the first build left, and barbs from there must not come back either.
  prepared = build(recipe("250mb_height_winds"), fields);
  EXPECT_EQ(prepared.request.field.name, "geopotential_height_250hpa");
  EXPECT_TRUE(prepared.request.wind_barbs.empty());
}

TEST_F(DirectRenderRequest, WindsOfDifferentLengthsAreRefused) {
  auto fields = upper_air(500);
  auto& v = fields.at(FieldSelector{CanonicalField::VWind, VS::isobaric_hpa(500)});
  // V now has 117 values against 120 in U. Pairing them by index would run past the end of V, so
  // the build has to throw.
  v.values.resize(v.values.size() - 3);
  EXPECT_THROW(build(recipe("500mb_height_winds"), fields), ombrix_core::OmbrixError);
}

// An 850 hPa point whose ground pressure is 800 hPa and its eight neighbours disappear from the
// fill, the contours and the barbs, and a below-ground polygon covers them.
TEST_F(DirectRenderRequest, BelowGroundMask) {
  auto fields = upper_air(850);
  const FieldSelector psfc{CanonicalField::Pressure, VS::surface()};
  auto surface = field_of(psfc, grid, 101000.0f, "Pa");
  // Row 5, column 6 is index 5 * 12 + 6 = 66, far enough from the edges to have all eight
  // neighbours. Steps of 12 move one row, so the blanked points are 53 to 55, 65 to 67 and 77 to
  // 79.
  const std::size_t centre = 5 * grid.nx + 6;
  // 80000 Pa is 800 hPa, less than the map's 850 hPa level, so the level lies under the ground
  // here. The other points have 1010 hPa and stay visible.
  surface.values[centre] = 80000.0f;
  fields.emplace(psfc, surface);
  const auto prepared = build(recipe("850mb_temperature_height_winds"), fields);
  const auto& r = prepared.request;
  std::vector<std::size_t> blank;
  // The scan goes upwards through the indices, so the list can be compared directly with the
  // ordered expected one.
  for (std::size_t k = 0; k < r.field.values.size(); ++k) {
    if (std::isnan(r.field.values[k])) blank.push_back(k);
  }
  const std::vector<std::size_t> expected = {centre - 13, centre - 12, centre - 11, centre - 1, centre,
                                             centre + 1,  centre + 11, centre + 12, centre + 13};
  EXPECT_EQ(blank, expected);
  EXPECT_TRUE(std::isnan(r.contours.at(0).values[centre + 13]));
  EXPECT_TRUE(std::isnan(r.wind_barbs.at(0).u[centre - 13]) && std::isnan(r.wind_barbs.at(0).v[centre + 1]));
  EXPECT_FALSE(std::isnan(r.wind_barbs.at(0).u[0]));
  ASSERT_EQ(r.overlay_polygon_fills.size(), 2u);  // two row bands of two blocks each
  EXPECT_EQ(r.overlay_polygon_fills[0].color, (Color{210, 200, 181, 255}));
  // Three masked rows of three points enclose two rows of cells. Each band has three points along
  // one side and three along the other, and the first point repeated at the end makes seven.
  EXPECT_EQ(r.overlay_polygon_fills[0].rings[0].size(), 7u);  // 3 + 3 points, closed

  // The cached layers stay whole for the next map of the batch.
  fields.erase(psfc);
  // Same recipe, grid and caches, but no surface pressure. If the mask had been written into the
  // cached contours or barbs, the NaN values would show up here.
  const auto again = build(recipe("850mb_temperature_height_winds"), fields);
  EXPECT_FALSE(std::isnan(again.request.contours.at(0).values[centre]));
  EXPECT_FALSE(std::isnan(again.request.wind_barbs.at(0).u[centre]));

  // A surface pressure of another grid masks nothing.
  auto other = field_of(psfc, grid_of(5, 5, -105, -95, 35, 45), 50000.0f, "Pa");
  // The earlier erase matters, because emplace leaves an existing entry alone. The 500 hPa of this
  // field would put every point below ground if it were used, so an unmasked map proves it was
  // ignored.
  fields.emplace(psfc, other);
  const auto unmasked = build(recipe("850mb_temperature_height_winds"), fields);
  EXPECT_TRUE(unmasked.request.overlay_polygon_fills.empty());
  EXPECT_FALSE(std::isnan(unmasked.request.field.values[centre]));
}

TEST_F(DirectRenderRequest, NearGlobalDomainAndOverlay) {
  const DomainBounds global{-175.0, 175.0, -60.0, 60.0};
  FieldMap fields;
  const FieldSelector t2{CanonicalField::Temperature, VS::height_above_ground_m(2)};
  fields.emplace(t2, field_of(t2, grid, 290.0f));
  // Only the bounds differ from the second build below: 350 by 120 degrees here, 10 by 10 there.
  // The smoother blending must therefore follow from the size of the domain.
  auto r = build(recipe("2m_temperature"), fields, 0, 1, &global).request;
  EXPECT_EQ(r.fill_level_density, 8u);
  EXPECT_EQ(r.fill_min_levels, 5u);
  EXPECT_EQ(r.color_interpolation, 8u);
  EXPECT_TRUE(r.colorbar_continuous);
  r = build(recipe("2m_temperature"), fields).request;
  EXPECT_EQ(r.fill_level_density, 1u);
  EXPECT_EQ(r.visual_mode, ProductVisualMode::FilledMeteorology);

  // A height without a contour binding is drawn as its own contours, never with the global blend.
  const ombrix_models::PlotRecipe heights{recipe("500mb_height_winds").fill, nullptr, nullptr, nullptr,
                                          "500mb_heights", "500mb Heights", 8};
  fields = upper_air(500);
  r = build(heights, fields, 0, 1, &global).request;
  EXPECT_EQ(r.visual_mode, ProductVisualMode::OverlayAnalysis);
  // The height is shown by contour lines alone, so the request is marked as having no real fill.
  EXPECT_TRUE(r.is_contour_only_placeholder());
  EXPECT_EQ(r.fill_level_density, 1u);
  EXPECT_EQ(r.color_interpolation, 1u);
  ASSERT_EQ(r.contours.size(), 1u);
  EXPECT_FLOAT_EQ(r.contours[0].values[0], 560.0f);
}

// The severe-parameter styles take the renderer's own scales, not a temperature range.
TEST_F(DirectRenderRequest, SevereStylesUseRendererPresets) {
  // The fill still selects 2 m temperature, so the Cape preset expected below cannot have been
  // picked from the field's selector.
  const ombrix_models::PlotRecipe cape{recipe("2m_temperature").fill, nullptr, nullptr, nullptr, "test_cape", "CAPE", 0};
  FieldMap fields;
  const FieldSelector t2{CanonicalField::Temperature, VS::height_above_ground_m(2)};
  fields.emplace(t2, field_of(t2, grid, 2500.0f, "J/kg"));
  const auto r = build(cape, fields).request;
  ASSERT_TRUE(std::holds_alternative<ombrix_render::weather::WeatherPreset>(r.scale.value));
  EXPECT_EQ(std::get<ombrix_render::weather::WeatherPreset>(r.scale.value), ombrix_render::weather::WeatherPreset::Cape);
  // The scale has to reach beyond the 2500 J/kg in the field.
  EXPECT_GT(r.scale.resolved_discrete().levels.back(), 2500.0);
  EXPECT_EQ(r.visual_mode, ProductVisualMode::SevereDiagnostic);
}

TEST_F(DirectRenderRequest, ProjectedBandFill) {
  FieldMap fields;
  const FieldSelector t2{CanonicalField::Temperature, VS::height_above_ground_m(2)};
  auto t = field_of(t2, grid, 0.0f);
  // Each column is 2 degrees warmer than the one to its west, from 0 to 22 degC, so the field
  // crosses many levels and gives several bands to trace.
  for (std::size_t k = 0; k < t.values.size(); ++k) t.values[k] = 273.15f + static_cast<float>(k % grid.nx) * 2.0f;
  fields.emplace(t2, t);
  const auto raster = build(recipe("2m_temperature"), fields).request;
  EXPECT_TRUE(raster.overlay_polygon_fills.empty());
  const auto banded = build(recipe("2m_temperature"), fields, 3).request;
  EXPECT_GT(banded.overlay_polygon_fills.size(), 5u);
  // In mode 3 the polygons carry the colours and the raster values are all NaN, so the same data
  // is not filled twice.
  EXPECT_TRUE(std::all_of(banded.field.values.begin(), banded.field.values.end(), [](float v) { return std::isnan(v); }));
  const auto dense = build(recipe("2m_temperature"), fields, 3, 4).request;
  EXPECT_GT(dense.overlay_polygon_fills.size(), banded.overlay_polygon_fills.size());
  // Caught by hand instead of with EXPECT_THROW so that the message, with the refused factor and
  // the limit, can be checked too. FAIL covers the case where nothing is thrown.
  try {
    (void)build(recipe("2m_temperature"), fields, 3, 1'000'000);
    FAIL() << "densified a million times";
  } catch (const ProductsError& e) {
    EXPECT_STREQ(e.what(), "contour_densify_factor 1000000 exceeds the limit of 32");
  }
}

TEST_F(DirectRenderRequest, UnitsAndScalesByField) {
  struct Case {
    std::string_view recipe;
    FieldSelector selector;
    float raw;
    float shown;
    std::string_view units;
  };
  const Case cases[] = {
      {"smoke_column", {CanonicalField::ColumnIntegratedSmoke, VS::entire_atmosphere()}, 2e-5f, 20.0f, "mg/m^2"},
      {"smoke_pm25_native", {CanonicalField::SmokeMassDensity, VS::height_above_ground_m(8)}, 3e-8f, 30.0f, "ug/m^3"},
      {"10m_wind_gusts", {CanonicalField::WindGust, VS::height_above_ground_m(10)}, 10.0f, 19.438446f, "kt"},
      {"precipitable_water", {CanonicalField::PrecipitableWater, VS::entire_atmosphere()}, 25.4f, 1.0f, "in"},
      {"total_qpf", {CanonicalField::TotalPrecipitation, VS::surface()}, 50.8f, 2.0f, "in"},
      {"visibility", {CanonicalField::Visibility, VS::surface()}, 16093.44f, 10.0f, "mi"},
      {"cloud_cover", {CanonicalField::TotalCloudCover, VS::entire_atmosphere()}, 40.0f, 40.0f, "%"},
  };
  for (const Case& c : cases) {
    FieldMap fields;
    // All the inputs are labelled "%", whatever the field, so the conversion has to follow from
    // the field or recipe and not from the incoming units text.
    fields.emplace(c.selector, field_of(c.selector, grid, c.raw, "%"));
    const auto r = build(recipe(c.recipe), fields).request;
    // The tolerance grows with values above 1, to 0.003 for 30, since float rounding grows with
    // them; below that it stays at 1e-4.
    EXPECT_NEAR(r.field.values[0], c.shown, 1e-4 * std::max(1.0f, c.shown)) << c.recipe;
    EXPECT_EQ(r.field.units, c.units) << c.recipe;
  }
}

// Cloud cover and humidity at their top, 100 % with the 99.99 and 100.004
// that packing leaves beside it, draw one colour, and it is on the bar: in the
// direct maps and in the windowed humidity maps (extremes and ranges).
TEST_F(DirectRenderRequest, PercentFieldsAtTheirTopDrawOneColourOnTheBar) {
  const float noisy[] = {99.99f, 100.0f, 100.004f, 99.996f};
  std::vector<float> top(grid.len());
  // Adding the row number shifts the pattern by one on each row. With 12 columns and four values,
  // k % 4 alone would repeat the same value down each column.
  for (std::size_t k = 0; k < top.size(); ++k) top[k] = noisy[(k + k / grid.nx) % 4];
  const auto direct_map = [&](std::string_view slug, FieldSelector selector) {
    // The request is built only when the returned function is called. It holds top by reference,
    // so it must run while this test's vector is alive, as the loop below does.
    return [this, slug, selector, &top] {
      FieldMap fields;
      fields.emplace(selector, SelectedField2D{selector, "%", grid, top, std::nullopt});
      return build(recipe(slug), fields).request;
    };
  };
  const auto windowed_map = [&](HrrrWindowedProduct product) {
    return [this, product, &top] {
      // The windowed maps skip build() and are put together by hand, so the colour bar and the
      // projection have to be set explicitly. The product must have a colour scale, as the result
      // is dereferenced.
      MapRenderRequest map(ombrix_render::request::Field2D{"rh", "%", {grid.lat_deg, grid.lon_deg, grid.nx, grid.ny}, top},
                           ColorScale::discrete(*windowed_color_scale(product)));
      map.colorbar = true;
      map.apply_projected_map(projected);
      return map;
    };
  };
  const std::pair<std::string_view, std::function<MapRenderRequest()>> cases[] = {
      {"middle_cloud_cover", direct_map("middle_cloud_cover", {CanonicalField::MiddleCloudCover, VS::entire_atmosphere()})},
      {"2m_relative_humidity",
       direct_map("2m_relative_humidity", {CanonicalField::RelativeHumidity, VS::height_above_ground_m(2)})},
      {"rh_2m_0_24h_max", windowed_map(HrrrWindowedProduct::Rh2m0to24hMax)},
      {"rh_2m_0_24h_range", windowed_map(HrrrWindowedProduct::Rh2m0to24hRange)},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    MapRenderRequest map = make();
    // Only the data over the map frame, and the bar where the layout puts it.
    map.line_overlays.clear();
    map.polygon_fills.clear();
    map.domain_frame.reset();
    // Without supersampling there is no scaling down of the image, which would blend neighbouring
    // colours into new ones and spoil the count.
    map.supersample_factor = 1;
    const auto colours = ombrix_test::map_colours(ombrix_render::QuillRenderer{}.render_image(map), map);
    // Values on both sides of 100 must end in a single colour. The second check catches a field
    // that is uniform but drawn in a colour the bar does not show.
    EXPECT_EQ(colours.data.size(), 1u) << ombrix_test::colour_list(colours.data);
    EXPECT_TRUE(colours.not_on_bar().empty()) << "drawn, not on the bar: " << ombrix_test::colour_list(colours.not_on_bar());
  }
}

}  // namespace
}  // namespace ombrix_products::direct

namespace ombrix_products::direct {
namespace {

// The report's objects come out with their keys in name order at every level, the publication
// records included, and the fetch mode and sources by their variant names.
TEST(DirectReportJson, SortedKeysAndVariantNames) {
  // The fetch mode and the report's model are not set in this test, so the names checked for them
  // below come from the structs' defaults.
  DirectFetchTiming fetch;
  fetch.product = "sfc";
  fetch.runtime_fetch.resolved_source = ombrix_core::SourceId::Nomads;
  fetch.input_fetch.fetch_key = "hrrr:20240611:00z:f006:sfc->sfc";
  DirectBatchReport report;
  report.fetches = {fetch};
  report.blockers = {{"smoke_column", "no smoke"}};
  const nlohmann::json json = report;
  // An empty list of keys counts as sorted, so the extra test for emptiness keeps an object
  // without content from passing.
  const auto keys_sorted = [](const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return std::is_sorted(keys.begin(), keys.end()) && !keys.empty();
  };
  EXPECT_TRUE(keys_sorted(json));
  const auto& f = json["fetches"][0];
  EXPECT_TRUE(keys_sorted(f));
  EXPECT_TRUE(keys_sorted(f["input_fetch"]));
  EXPECT_EQ(f["fetch_mode"], "WholeFileStructuredExtract");
  EXPECT_EQ(f["runtime_fetch"]["resolved_source"], "Nomads");
  EXPECT_EQ(f["input_fetch"]["fetch_key"], "hrrr:20240611:00z:f006:sfc->sfc");
  EXPECT_EQ(json["blockers"][0]["reason"], "no smoke");
  EXPECT_EQ(json["model"], "Hrrr");
}

}  // namespace
}  // namespace ombrix_products::direct
