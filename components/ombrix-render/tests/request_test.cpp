/*
 * Checks how map render requests are built: grid and field shapes, added layers, product defaults,
 * and the projected frame. LatLonGrid::create and Field2D::create throw when a list does not hold
 * nx * ny values, and a request then refuses a contour or barb layer whose grid differs from that
 * of its base field. The tests use tiny grids, and capture() returns the thrown error so that its
 * kind and text can be compared.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ombrix_render/error.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::request {
namespace {

using error::RenderErrorKind;

// Row-major with the northern row first: latitude 40 twice, then 39 twice, with longitude changing
// fastest.
LatLonGrid grid2x2() { return LatLonGrid::create(2, 2, {40, 40, 39, 39}, {-100, -99, -100, -99}); }
// Each call builds a new grid, so two field() results match by their coordinates and not by being
// one object.
Field2D field(std::vector<float> values = {1, 2, 3, 4}, LatLonGrid g = grid2x2()) {
  return Field2D::create("t", "K", std::move(g), std::move(values));
}

// Returns the error by value, so it outlives the handler. Exceptions of other types pass through.
template <typename F>
OmbrixRenderError capture(F&& f) {
  try {
    f();
  } catch (const OmbrixRenderError& e) {
    return e;
  }
  ADD_FAILURE() << "expected an OmbrixRenderError";
  // F may fail to throw, but a value must still be returned. The failure is already recorded, so
  // this error only fills the slot.
  return OmbrixRenderError::panel_layout_overflow();
}

// In the last case 2^63 * 2 wraps to 0 in a 64-bit size_t, which would equal the length of the
// empty lists if the product were compared unchecked.
TEST(RequestGrid, RefusesMismatchedLists) {
  const auto e = capture([] { LatLonGrid::create(2, 2, {1, 2, 3, 4}, {1, 2, 3}); });
  EXPECT_EQ(e.kind(), RenderErrorKind::InvalidGridShape);
  EXPECT_STREQ(e.what(), "invalid grid shape: nx=2, ny=2");
  EXPECT_EQ(capture([] { field({1, 2, 3}); }).kind(), RenderErrorKind::InvalidGridShape);
  // nx*ny overflowing machine size never matches a list.
  EXPECT_EQ(capture([] { LatLonGrid::create(std::size_t{1} << 63, 2, {}, {}); }).kind(),
            RenderErrorKind::InvalidGridShape);
}

TEST(RequestLayers, ContourFieldMustShareTheBaseGrid) {
  auto req = MapRenderRequest::for_palette_fill(field(), WeatherPalette::Cape, {0, 1, 2}, ExtendMode::Max);
  // Only the last longitude differs, -98.5 against -99, so comparing shapes or first points would
  // not be enough.
  auto other = LatLonGrid::create(2, 2, {40, 40, 39, 39}, {-100, -99, -100, -98.5f});
  const auto e = capture([&] { req.add_contour_field(field({1, 2, 3, 4}, other), {1.0}, ContourStyle{}); });
  EXPECT_STREQ(e.what(), "render request overlay grid does not match base field grid for contour");
  // The grid is checked before anything is stored, so a refused layer leaves the request as it
  // was.
  EXPECT_TRUE(req.contours.empty());

  // Points without coordinates (NaN) match their copy, and only a NaN.
  auto nan_grid = LatLonGrid::create(2, 1, {std::nanf(""), 1}, {0, std::nanf("")});
  auto nan_req = MapRenderRequest::contour_only(field({1, 2}, nan_grid));
  nan_req.add_contour_field(field({1, 2}, nan_grid), {1.0}, ContourStyle{});
  nan_req.add_wind_barbs(field({1, 2}, nan_grid), field({3, 4}, nan_grid), WindBarbStyle{});
  EXPECT_EQ(nan_req.contours.size(), 1u);
  EXPECT_EQ(nan_req.wind_barbs.size(), 1u);
  // Same shape, but a finite latitude stands where the base grid has NaN.
  auto finite_grid = LatLonGrid::create(2, 1, {0, 1}, {0, 0});
  EXPECT_THROW(nan_req.add_contour_field(field({1, 2}, finite_grid), {1.0}, ContourStyle{}), OmbrixRenderError);

  req.add_contour_field(field(), {1.5, 2.5}, ContourStyle{Color{1, 2, 3, 4}, 2, true, false});
  ASSERT_EQ(req.contours.size(), 1u);
  EXPECT_EQ(req.contours[0].width, 2u);
  EXPECT_TRUE(req.contours[0].labels);
}

TEST(RequestLayers, WindBarbsNameTheFirstMismatch) {
  auto req = MapRenderRequest::contour_only(field());
  auto other = LatLonGrid::create(1, 1, {0}, {0});
  // u matches and v does not, so v is named. When both differ, as in the next check, u is named
  // because it is tested first.
  EXPECT_STREQ(capture([&] { req.add_wind_barbs(field(), field({1}, other), WindBarbStyle{}); }).what(),
               "render request overlay grid does not match base field grid for wind_barb_v");
  EXPECT_STREQ(capture([&] { req.add_wind_barbs(field({1}, other), field({1}, other), WindBarbStyle{}); }).what(),
               "render request overlay grid does not match base field grid for wind_barb_u");
  WindBarbStyle style;
  // A stride of 0 would never advance along the grid, so it is raised to 1; the 3 is kept.
  style.stride_x = 0;
  style.stride_y = 3;
  req.add_wind_barbs(field(), field(), style);
  EXPECT_EQ(req.wind_barbs.at(0).stride_x, 1u);
  EXPECT_EQ(req.wind_barbs.at(0).stride_y, 3u);
}

TEST(RequestBuilders, DefaultsAndProductDetails) {
  const auto c = MapRenderRequest::contour_only(field());
  EXPECT_TRUE(c.is_contour_only_placeholder());
  EXPECT_EQ(c.visual_mode, ProductVisualMode::OverlayAnalysis);
  EXPECT_EQ(c.fill_level_density, 8u);
  EXPECT_EQ(c.fill_min_levels, 5u);
  EXPECT_EQ(c.color_interpolation, 8u);
  EXPECT_EQ(c.width, 1100u);
  EXPECT_EQ(c.height, 850u);
  EXPECT_FALSE(c.colorbar);

  const auto w = MapRenderRequest::for_weather_product(field(), WeatherProduct::MlEcapeNativeCapeRatio);
  EXPECT_EQ(w.title, "ML ECAPE/NATIVE CAPE RATIO");
  EXPECT_EQ(w.tick_step, 0.25);
  EXPECT_TRUE(w.legend_note->ratio);
  // The units come from the field, which was created with K, not from the product.
  EXPECT_EQ(w.product_metadata->units, "K");
  EXPECT_EQ(w.visual_mode, ProductVisualMode::SevereDiagnostic);
  EXPECT_FALSE(w.is_contour_only_placeholder());
  EXPECT_EQ(w.scale.resolved_discrete(), weather::preset_scale(WeatherPreset::CapeRatio));

  const auto uh = MapRenderRequest::for_weather_product(field(), WeatherProduct::Uh);
  EXPECT_EQ(uh.title, "UH");
  EXPECT_EQ(uh.tick_step, 20.0);
  EXPECT_FALSE(uh.legend_note->ratio);

  const auto d = MapRenderRequest::for_derived_product(field(), DerivedProduct::HeatIndex);
  EXPECT_EQ(d.title, "HEAT INDEX");
  EXPECT_EQ(d.tick_step, 5.0);
  EXPECT_EQ(d.visual_mode, ProductVisualMode::FilledMeteorology);
  EXPECT_EQ(d.product_metadata->product_kind, "derived");
  const auto li = MapRenderRequest::for_derived_product(field(), DerivedProduct::LiftedIndex);
  EXPECT_EQ(li.tick_step, 2.0);
  EXPECT_EQ(li.visual_mode, ProductVisualMode::SevereDiagnostic);

  // Any change to the placeholder makes it an ordinary scale.
  auto almost = MapRenderRequest::contour_only(field());
  // Setting the mask alone is enough, even at 0.0, since an unset mask and a mask of zero are
  // different values.
  std::get<DiscreteColorScale>(almost.scale.value).mask_below = 0.0;
  EXPECT_FALSE(almost.is_contour_only_placeholder());
}

// The first map brings two lines and the second brings none, so leftovers would show that the maps
// were merged. The label is added by the caller after the first map, and has to survive the
// second.
TEST(RequestProjectedMap, ApplyReplacesFrameButKeepsLabels) {
  auto req = MapRenderRequest::contour_only(field());
  projected_map::ProjectedMap first;
  first.x = {1, 2, 3, 4};
  first.y = {1, 2, 3, 4};
  first.lines.push_back(ProjectedLineOverlay{{{0, 0}, {1, 1}}, Color{}, 1, 0});
  first.lines.push_back(ProjectedLineOverlay{{{0, 0}, {2, 2}}, Color{}, 1, 0});
  req.apply_projected_map(first);
  req.place_labels.push_back(ProjectedPlaceLabel{});
  projected_map::ProjectedMap second;
  second.x = {5, 6, 7, 8};
  second.y = {5, 6, 7, 8};
  second.x_max = 9;
  second.polygons.push_back(ProjectedPolygonFill{});
  req.apply_projected_map(second);
  EXPECT_TRUE(req.line_overlays.empty());
  EXPECT_EQ(req.polygon_fills.size(), 1u);
  EXPECT_EQ(req.projected_domain->x, second.x);
  EXPECT_EQ(req.projected_domain->x_max, 9.0);
  EXPECT_EQ(req.place_labels.size(), 1u);
}

TEST(RequestTexts, RolesModesAnchorsAndPanelError) {
  EXPECT_EQ(line_role_text(2), "international");
  // A role number without a name of its own falls back to generic instead of failing.
  EXPECT_EQ(line_role_text(9), "generic");
  EXPECT_EQ(polygon_role_text(1), "land");
  EXPECT_EQ(visual_mode_from_text("comparison_panel"), ProductVisualMode::ComparisonPanel);
  // Matching is case-sensitive, and unknown text gives an empty optional, not an error.
  EXPECT_FALSE(visual_mode_from_text("Comparison_panel"));
  // 42 falls back to BelowRight as well.
  EXPECT_EQ(place_label_anchor_from_byte(42), PlaceLabelAnchor::BelowRight);
  // The arguments are the panel index, the expected size and then the actual size; the message
  // prints the actual size first.
  EXPECT_STREQ(OmbrixRenderError::panel_size_mismatch(2, 800, 600, 1100, 850).what(),
               "panel 2 had size 1100x850, expected 800x600");
}

}  // namespace
}  // namespace ombrix_render::request
