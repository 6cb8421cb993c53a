/*
 * Tests how cities are chosen and labelled on a map, from the place tables to the finished labels
 * of a render request. A domain's slug gives a plan with a label limit and a spacing, the
 * requested density decides which tables are drawn on, and the selection ranks the candidates and
 * thins them out. The overlay functions then project the chosen places and append styled labels to
 * the request, which must already hold a projected domain. The later tests add the canvas size,
 * where labels that would be drawn over one another cost a place its label.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "lambert_grid.hpp"
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_products/custom_poi.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_render/label_layout.hpp"
#include "ombrix_render/projected_map.hpp"

namespace ombrix_products::places {
namespace {

namespace pm = ombrix_render::projected_map;
using ombrix_render::request::PlaceLabelAnchor;

// The slug must name a built-in area that has a box, since neither optional is tested: a route or
// an unknown slug must not be passed. Bounds go in as west, east, south, north, the order in which
// the box and the map options below read them back.
DomainSpec named(std::string_view slug) {
  const auto b = *named_geometry::find_built_in_named_geometry(slug)->bounds();
  return DomainSpec{std::string(slug), {b.west, b.east, b.south, b.north}};
}

std::vector<std::string> slugs_of(const std::vector<SelectedPlace>& places) {
  std::vector<std::string> out;
  for (const auto& p : places) out.push_back(p.slug);
  return out;
}

bool in(const std::vector<BuiltInPlace>& table, const std::string& slug) {
  return std::any_of(table.begin(), table.end(), [&](const auto& p) { return p.slug == slug; });
}

TEST(Places, TablesAreConsistentGazetteers) {
  ASSERT_EQ(major_metro_places().size(), 58u);
  ASSERT_EQ(auxiliary_places().size(), 138u);
  ASSERT_EQ(minor_auxiliary_places().size(), 50u);
  // One set serves all three tables, so a slug repeated in another table fails just as one
  // repeated within its own.
  std::set<std::string> slugs;
  for (const auto* table : {&major_metro_places(), &auxiliary_places(), &minor_auxiliary_places()}) {
    for (const auto& p : *table) {
      EXPECT_TRUE(slugs.insert(p.slug).second) << p.slug;
      // "xx_city_name" and "City Name, XX": the state code agrees, and the
      // place lies in the contiguous states (typos in a coordinate show here).
      std::string state = p.label.substr(p.label.size() - 2);
      // The cast to unsigned char is needed because std::tolower is undefined for negative values,
      // which a plain char may hold.
      for (auto& c : state) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(p.slug.substr(0, 3), state + "_") << p.slug;
      EXPECT_TRUE(p.lat > 24.0 && p.lat < 49.5 && p.lon > -125.0 && p.lon < -66.0) << p.slug;
      EXPECT_EQ(p.label_half_deg, 1.9);
    }
  }
  // These tuples are longitude first, the same order as the table entries but the reverse of
  // great_circle_km's arguments.
  const std::vector<std::tuple<std::string, double, double>> given = {
      {"al_huntsville", -86.59, 34.73}, {"wy_jackson", -110.76, 43.48}, {"al_dothan", -85.39, 31.22},
      {"fl_key_west", -81.78, 24.56},   {"wy_laramie", -105.59, 41.31}};
  for (const auto& [slug, lon, lat] : given) {
    for (const auto* table : {&auxiliary_places(), &minor_auxiliary_places()}) {
      for (const auto& p : *table) {
        if (p.slug != slug) continue;
        EXPECT_EQ(p.lon, lon) << slug;
        EXPECT_EQ(p.lat, lat) << slug;
      }
    }
  }
  EXPECT_EQ(auxiliary_places().back().slug, "wy_jackson");
  EXPECT_EQ(minor_auxiliary_places().front().slug, "al_dothan");
}

TEST(Places, PlansBySlug) {
  const auto conus = place_label_plan_for_domain("conus");
  ASSERT_TRUE(conus);
  EXPECT_EQ(conus->max_labels, 16u);
  EXPECT_EQ(conus->kind, PlaceLabelPlanKind::National);
  EXPECT_EQ(place_label_plan_for_domain("reno_square")->min_spacing_km, 110.0);
  EXPECT_EQ(place_label_plan_for_domain("great_lakes")->max_labels, 8u);
  const auto metro = place_label_plan_for_domain("ca_los_angeles");
  ASSERT_TRUE(metro);
  EXPECT_EQ(metro->city_slug, "ca_los_angeles");
  EXPECT_EQ(metro->kind, PlaceLabelPlanKind::Metro);
  // None of these has a plan: areas without one, a route, a slug in the wrong case, an auxiliary
  // city, and the empty slug. Being a known place is not enough, as tx_amarillo shows; it can be
  // labelled on the CONUS map but has no metro map of its own.
  for (const char* none : {"usa", "global", "amarillo_chicago", "CONUS", "tx_amarillo", ""}) {
    EXPECT_FALSE(place_label_plan_for_domain(none)) << none;
  }
}

TEST(Places, ConusSpacingAtEachDensity) {
  struct Case {
    PlaceLabelDensity density;
    std::size_t max;
    double spacing;
  };
  const auto plan = *place_label_plan_for_domain("conus");
  // The limit doubles with each density, 16 to 32 to 64, while the plan's 360 km spacing shrinks
  // to 0.7 of itself (252 km) and then to 0.45 (162 km). Denser maps therefore need both the
  // larger pool and the tighter spacing to fill up.
  for (const auto& c : {Case{PlaceLabelDensity::Major, 16, 360.0}, Case{PlaceLabelDensity::MajorAndAux, 32, 252.0},
                        Case{PlaceLabelDensity::Dense, 64, 162.0}}) {
    const auto selected = select_places_for_label_plan(plan, named("conus"), {{}, c.density});
    // The lower bound gives the spacing check something to work on; an empty or nearly empty pick
    // would pass the pair loop without proving anything.
    EXPECT_GT(selected.size(), c.max / 2);
    EXPECT_LE(selected.size(), c.max);
    for (std::size_t i = 0; i < selected.size(); ++i) {
      for (std::size_t j = i + 1; j < selected.size(); ++j) {
        EXPECT_GE(geo::great_circle_km(selected[i].lat, selected[i].lon, selected[j].lat, selected[j].lon), c.spacing)
            << selected[i].slug << " " << selected[j].slug;
      }
    }
    if (c.density == PlaceLabelDensity::Major) {
      for (const auto& p : selected) EXPECT_TRUE(in(major_metro_places(), p.slug)) << p.slug;
    }
    // Label order follows the score.
    for (std::size_t i = 1; i < selected.size(); ++i) EXPECT_GE(selected[i - 1].score, selected[i].score);
  }
  // A density of None yields no places even though the domain has a plan.
  EXPECT_TRUE(select_places_for_label_plan(plan, named("conus"), {{}, PlaceLabelDensity::None}).empty());
}

TEST(Places, MetroMapsNameTheirCityFirst) {
  const auto plan = *place_label_plan_for_domain("ca_los_angeles");
  const auto la = named("ca_los_angeles");
  const auto selected = select_places_for_label_plan(plan, la, {{}, PlaceLabelDensity::Major});
  ASSERT_FALSE(selected.empty());
  EXPECT_EQ(selected[0].slug, "ca_los_angeles");
  EXPECT_NE(std::find(slugs_of(selected).begin(), slugs_of(selected).end(), "ca_san_diego"), slugs_of(selected).end());
  const geo::GeoBox box{la.bounds[0], la.bounds[1], la.bounds[2], la.bounds[3]};
  for (const auto& p : selected) EXPECT_TRUE(box.contains(p.lat, p.lon)) << p.slug;

  // New York City 15 km from Newark, on a map centred on Newark: the spacing
  // rule turns the city away, yet it is labelled first with an infinite score.
  const DomainSpec around_newark{"ny_new_york_city", {-76.0, -72.34, 38.84, 42.64}};
  // The box is centred on 40.74 N, 74.17 W, so Newark outranks New York City by nearness to the
  // centre and is picked first. The city named by the plan is then put in front of the finished
  // pick rather than competing for a slot.
  const auto nyc = select_places_for_label_plan(*place_label_plan_for_domain("ny_new_york_city"), around_newark,
                                                {{}, PlaceLabelDensity::Major});
  ASSERT_GE(nyc.size(), 2u);
  EXPECT_EQ(nyc[0].slug, "ny_new_york_city");
  // Infinity keeps the list in falling order of score although the city was placed at the front
  // without regard to its rank.
  EXPECT_TRUE(std::isinf(nyc[0].score));
  EXPECT_EQ(nyc[1].slug, "nj_newark");
  // A city left out of the allow-list is not labelled.
  const auto only_newark = select_places_for_label_plan(*place_label_plan_for_domain("ny_new_york_city"),
                                                        around_newark, {{"nj_newark"}, PlaceLabelDensity::Major});
  EXPECT_EQ(slugs_of(only_newark), (std::vector<std::string>{"nj_newark"}));
}

TEST(Places, AllowListAndPools) {
  const auto plan = *place_label_plan_for_domain("conus");
  // The allow-list narrows the pool that the density opens and cannot widen it. Amarillo is an
  // auxiliary city, so at Major it is not a candidate even when asked for by name; Key West is in
  // the minor table and needs Dense.
  EXPECT_TRUE(select_places_for_label_plan(plan, named("conus"), {{"tx_amarillo"}, PlaceLabelDensity::Major}).empty());
  EXPECT_EQ(slugs_of(select_places_for_label_plan(plan, named("conus"), {{"tx_amarillo"}, PlaceLabelDensity::MajorAndAux})),
            (std::vector<std::string>{"tx_amarillo"}));
  EXPECT_EQ(slugs_of(select_places_for_label_plan(plan, named("conus"), {{"fl_key_west"}, PlaceLabelDensity::MajorAndAux})),
            (std::vector<std::string>{}));
  EXPECT_EQ(slugs_of(select_places_for_label_plan(plan, named("conus"), {{"fl_key_west"}, PlaceLabelDensity::Dense})),
            (std::vector<std::string>{"fl_key_west"}));
}

TEST(Places, RankingTiesAndLimits) {
  const geo::GeoBox box{-10.0, 10.0, -10.0, 10.0};
  // Two places mirrored about the centre have equal scores but for the table
  // order term; with equal table weight the nearer one ranks first.
  const std::vector<BuiltInPlace> pool = {{"a_far", "Far, AA", 4.0, 0.0, 0.1}, {"b_near", "Near, BB", 1.0, 0.0, 0.1}};
  // No limit on the count and a spacing of zero keep both places in, so this part tests rank
  // alone. Entries give longitude before latitude: the two places lie 4 and 1 degrees east of the
  // centre, and the nearer one wins although it comes second in the table.
  const PlaceSelectionOptions options{std::nullopt, 0.0, 1.0, PlaceBoundsMode::PointInside};
  const auto picked = select_places_for_bounds(pool, box, options);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].slug, "b_near");

  // A candidate exactly at the spacing limit is accepted; one a metre closer is not.
  const double d = geo::great_circle_km(0.0, 1.0, 0.0, 4.0);
  // The limit d is 3 degrees of the equator, about 333.6 km. It is computed rather than written
  // out because a rounded constant could fall on either side of the exact distance, and this check
  // turns on equality being accepted.
  EXPECT_EQ(select_places_for_bounds(pool, box, {std::nullopt, d, 1.0, PlaceBoundsMode::PointInside}).size(), 2u);
  EXPECT_EQ(select_places_for_bounds(pool, box, {std::nullopt, d + 0.001, 1.0, PlaceBoundsMode::PointInside}).size(), 1u);
  // A limit of zero means no places at all, unlike nullopt, which means no limit.
  EXPECT_TRUE(select_places_for_bounds(pool, box, {0, 0.0, 1.0, PlaceBoundsMode::PointInside}).empty());
  EXPECT_EQ(select_places_for_bounds(pool, box, {1, 0.0, 1.0, PlaceBoundsMode::PointInside}).size(), 1u);

  // Boxes that cross the date line take places on both sides of it.
  const std::vector<BuiltInPlace> pacific = {{"w", "W, WW", 179.0, 0.0, 0.1}, {"e", "E, EE", -179.0, 0.0, 0.1},
                                             {"x", "X, XX", 0.0, 0.0, 0.1}};
  const auto both = select_places_for_bounds(pacific, {170.0, -170.0, -10.0, 10.0}, options);
  EXPECT_EQ(both.size(), 2u);
  // Each place is 9 degrees of longitude, about 1000 km, inside its nearer side edge, and the
  // north and south edges are farther still. A distance measured without regard to the wrap at 180
  // would not reliably show that.
  for (const auto& p : both) EXPECT_GT(p.edge_distance_km, 800.0) << p.slug;  // deep inside, not at an edge
}

// Builds a request ready for labelling. The field's values are a constant 1.0 because only its
// size matters here; it must match the number of grid points. The projected domain comes from the
// same grid and the domain's bounds, so that labels projected later from that grid share its
// coordinates.
ombrix_render::request::MapRenderRequest request_on(const testing::LatLonGridPoints& grid, const DomainSpec& d) {
  auto field = ombrix_render::request::Field2D::create(
      "t", "K", ombrix_render::request::LatLonGrid::create(grid.nx, grid.ny, grid.lat, grid.lon),
      std::vector<float>(grid.lat.size(), 1.0f));
  auto request = ombrix_render::request::MapRenderRequest::contour_only(std::move(field));
  pm::ProjectedMapOptions options;
  options.bounds = pm::Bounds{d.bounds[0], d.bounds[1], d.bounds[2], d.bounds[3]};
  const auto map = pm::build_projected_map_with_options(grid.lat, grid.lon, options);
  request.projected_domain =
      ombrix_render::request::ProjectedDomain{map.x, map.y, map.x_min, map.x_max, map.y_min, map.y_max};
  return request;
}

TEST(Places, ConusLabelsOnALambertGrid) {
  const auto grid = testing::hrrr_like_grid();
  const auto conus = named("conus");
  auto request = request_on(grid, conus);
  apply_place_label_overlay_with_density_styling(request, {{}, PlaceLabelDensity::Major}, conus, grid.lat, grid.lon,
                                                 std::nullopt);
  ASSERT_GT(request.place_labels.size(), 8u);
  ASSERT_LE(request.place_labels.size(), 16u);
  // Repeats the selection the overlay makes, so that label i can be compared with selected[i].
  // This relies on the overlay keeping the order of the pick.
  const auto selected = select_places_for_label_plan(*place_label_plan_for_domain("conus"), conus,
                                                     {{}, PlaceLabelDensity::Major});
  const auto xy = custom_poi::project_geographic_points({{selected[0].lat, selected[0].lon}}, grid.lat, grid.lon,
                                                        std::nullopt);
  const auto& first = request.place_labels[0];
  // Exact equality holds only if the overlay places its labels with the same projection of the
  // same grid; even a small difference in the method would show here.
  EXPECT_EQ(first.x, xy[0].first);
  EXPECT_EQ(first.y, xy[0].second);
  EXPECT_EQ(first.text, selected[0].label);  // national maps keep ", ST"
  EXPECT_EQ(first.marker_radius_px, 2u);
  EXPECT_EQ(first.size_class, 1u);
  EXPECT_FALSE(first.bold);
  for (std::size_t i = 0; i < request.place_labels.size(); ++i) {
    const auto& label = request.place_labels[i];
    EXPECT_EQ(label.style_tier, 0);
    // The text box faces the domain's centre.
    const bool north = selected[i].lat > 37.25, east = selected[i].lon > -96.5;
    // The values 37.25 and -96.5 are the centre of the CONUS box: (23 + 51.5) / 2 and (-127 - 66)
    // / 2. A place at 45 N, 70 W is north and east of it, so its text goes below and to the left,
    // away from the nearer map edges.
    const auto expected = north ? (east ? PlaceLabelAnchor::BelowLeft : PlaceLabelAnchor::BelowRight)
                                : (east ? PlaceLabelAnchor::AboveLeft : PlaceLabelAnchor::AboveRight);
    EXPECT_EQ(label.anchor, expected) << selected[i].slug;
  }
  // Labels are appended after those already there.
  const std::size_t before = request.place_labels.size();
  // The repeated call doubles the count exactly, so labels already in the request neither use up
  // the plan's limit nor take room from the new ones, even at the same positions.
  apply_place_label_overlay(request, {{}, PlaceLabelDensity::Major}, conus, grid.lat, grid.lon, std::nullopt);
  EXPECT_EQ(request.place_labels.size(), 2 * before);
}

TEST(Places, TextAndStyleByPlanKind) {
  const auto grid = testing::hrrr_like_grid();
  const auto find = [](const auto& labels, const std::string& text) {
    return std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.text == text; });
  };
  // A regional map shortens "Denver, CO" to "Denver".
  const auto rockies = named("rockies_high_plains");
  auto regional = request_on(grid, rockies);
  // An allow-list of one slug leaves a single label, which lets the checks below index it without
  // a search.
  apply_place_label_overlay(regional, {{"co_denver"}, PlaceLabelDensity::Major}, rockies, grid.lat, grid.lon,
                            std::nullopt);
  ASSERT_EQ(regional.place_labels.size(), 1u);
  EXPECT_EQ(regional.place_labels[0].text, "Denver");
  EXPECT_EQ(regional.place_labels[0].marker_radius_px, 3u);

  const auto la = named("ca_los_angeles");
  auto metro = request_on(grid, la);
  apply_place_label_overlay(metro, {{}, PlaceLabelDensity::Dense}, la, grid.lat, grid.lon, std::nullopt);
  ASSERT_FALSE(metro.place_labels.empty());
  // The plan's own city comes first and stands out from its neighbours: bold, a larger size class
  // and a marker of radius 4, against the plain text and radius 3 checked for San Diego below.
  const auto& city = metro.place_labels[0];
  EXPECT_EQ(city.text, "Los Angeles");
  EXPECT_TRUE(city.bold);
  EXPECT_EQ(city.size_class, 2u);
  EXPECT_EQ(city.marker_radius_px, 4u);
  EXPECT_EQ(city.offset_x_px, 8);
  EXPECT_EQ(city.offset_y_px, -4);
  const auto sd = find(metro.place_labels, "San Diego");
  ASSERT_NE(sd, metro.place_labels.end());
  EXPECT_FALSE(sd->bold);
  EXPECT_EQ(sd->marker_radius_px, 3u);

  // No projected domain, no plan, or no density: nothing, and no error.
  auto bare = request_on(grid, la);
  bare.projected_domain.reset();
  apply_place_label_overlay(bare, {{}, PlaceLabelDensity::Dense}, la, grid.lat, grid.lon, std::nullopt);
  EXPECT_TRUE(bare.place_labels.empty());
  auto usa = request_on(grid, la);
  // The bounds are still those of Los Angeles and the projected domain is present, so the slug
  // without a plan is the one reason for the empty result.
  apply_place_label_overlay(usa, {{}, PlaceLabelDensity::Dense}, DomainSpec{"usa", la.bounds}, grid.lat, grid.lon,
                            std::nullopt);
  EXPECT_TRUE(usa.place_labels.empty());
}

TEST(Places, DenseStyleTiers) {
  const auto grid = testing::hrrr_like_grid();
  const auto conus = named("conus");
  // One major metro and five auxiliary cities far apart: k = min(ceil(5 / 2), 4) = 3.
  const PlaceLabelOverlay overlay{{"co_denver", "wa_spokane", "tx_el_paso", "me_bangor", "fl_tallahassee", "nd_bismarck"},
                                  PlaceLabelDensity::Dense};
  auto request = request_on(grid, conus);
  apply_place_label_overlay_with_density_styling(request, overlay, conus, grid.lat, grid.lon, std::nullopt);
  ASSERT_EQ(request.place_labels.size(), 6u);
  // Tiers are gathered in label order, which is falling score, with Denver left out wherever it
  // ranks. The expected list thus says that the best k = 3 auxiliary cities get tier 1 and the
  // remaining two tier 2.
  std::vector<int> non_major_tiers;
  for (const auto& label : request.place_labels) {
    if (label.text == "Denver, CO") {
      EXPECT_EQ(label.style_tier, 0);
    } else {
      non_major_tiers.push_back(label.style_tier);
    }
  }
  EXPECT_EQ(non_major_tiers, (std::vector<int>{1, 1, 1, 2, 2}));

  // Two non-major places both get tier 1; MajorAndAux gives every non-major tier 1.
  auto two = request_on(grid, conus);
  // Half of two would give k = 1 and put the second place in tier 2; a set this small is kept
  // together in tier 1 instead.
  apply_place_label_overlay_with_density_styling(two, {{"wa_spokane", "me_bangor"}, PlaceLabelDensity::Dense}, conus,
                                                 grid.lat, grid.lon, std::nullopt);
  ASSERT_EQ(two.place_labels.size(), 2u);
  EXPECT_EQ(two.place_labels[0].style_tier, 1);
  EXPECT_EQ(two.place_labels[1].style_tier, 1);
  auto aux = request_on(grid, conus);
  apply_place_label_overlay_with_density_styling(aux, {overlay.include_slugs, PlaceLabelDensity::MajorAndAux}, conus,
                                                 grid.lat, grid.lon, std::nullopt);
  for (const auto& label : aux.place_labels) EXPECT_EQ(label.style_tier, label.text == "Denver, CO" ? 0 : 1);
}

// Whether a label of the request would be drawn over another of its labels.
std::vector<std::string> labels_drawn_over_one_another(const ombrix_render::request::MapRenderRequest& request) {
  // The layout is built from the request, so its width and height must be set before this call.
  // Pairs are returned as text rather than counted, so that a failure prints which labels meet.
  const ombrix_render::PlaceLabelLayout layout(request);
  std::vector<std::string> pairs;
  for (std::size_t i = 0; i < request.place_labels.size(); ++i) {
    for (std::size_t j = i + 1; j < request.place_labels.size(); ++j) {
      if (ombrix_render::any_box_meets(layout.ink(request.place_labels[i]), layout.ink(request.place_labels[j]))) {
        pairs.push_back(*request.place_labels[i].text + " / " + *request.place_labels[j].text);
      }
    }
  }
  return pairs;
}

// The same domain drawn smaller labels fewer places, none over another; drawn at full size it
// labels the places of its plan. Any canvas, not only a panel's.
TEST(Places, LabelsChosenForTheCanvasTheyAreDrawnOn) {
  const auto grid = testing::hrrr_like_grid();
  const auto midwest = named("midwest");
  for (const auto density : {PlaceLabelDensity::Major, PlaceLabelDensity::MajorAndAux, PlaceLabelDensity::Dense}) {
    SCOPED_TRACE(static_cast<int>(density));
    const PlaceLabelOverlay overlay{{}, density};
    // Holds the count from the previous canvas in the list below, so the sizes must stay in order
    // from largest to smallest. It starts again for each density because the number of places
    // differs between them.
    std::size_t larger_count = 0;
    for (const auto& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {1100, 850}, {550, 425}, {300, 230}, {180, 140}}) {
      SCOPED_TRACE(fmt::format("{}x{}", width, height));
      auto request = request_on(grid, midwest);
      request.width = width;
      request.height = height;
      apply_place_label_overlay_with_density_styling(request, overlay, midwest, grid.lat, grid.lon, std::nullopt);
      EXPECT_EQ(labels_drawn_over_one_another(request), std::vector<std::string>{});
      ASSERT_FALSE(request.place_labels.empty());
      // On the largest canvas there is room for the whole plan, so the labels must match the
      // selection made without a canvas, one for one and in order. Regional maps cut the text at
      // the comma: "Chicago, IL" becomes "Chicago".
      if (width == 1100) {
        const auto plan = select_places_for_label_plan(*place_label_plan_for_domain("midwest"), midwest, overlay);
        ASSERT_EQ(request.place_labels.size(), plan.size());
        for (std::size_t i = 0; i < plan.size(); ++i) {
          EXPECT_EQ(*request.place_labels[i].text, plan[i].label.substr(0, plan[i].label.find(',')));
        }
      } else {
        // Neighbouring sizes may label equally many places, so equality passes here. The check
        // after the loop is the strict one: the smallest canvas must label fewer places than the
        // plan holds.
        EXPECT_LE(request.place_labels.size(), larger_count);
      }
      larger_count = request.place_labels.size();
    }
    EXPECT_LT(larger_count, select_places_for_label_plan(*place_label_plan_for_domain("midwest"), midwest, overlay).size());
  }
}

// A plan's city is labelled, first, even where the pick turned it away; on a canvas where its
// label would be drawn over a place the pick took in its stead, that place gives way. Milwaukee
// as the city of a two-label plan over the midwest, Chicago the other place allowed: on a small
// canvas their labels meet, and Chicago, ranked first, was picked.
TEST(Places, TheCityOfAPlanTakesItsRoomOnTheCanvas) {
  const auto grid = testing::hrrr_like_grid();
  const auto midwest = named("midwest");
  auto request = request_on(grid, midwest);
  request.width = 240;
  request.height = 185;
  // Measures labels for the 240 by 185 canvas, so it has to come after the size is set. The
  // request itself receives no labels in this test; only the layout is used.
  const ombrix_render::PlaceLabelLayout layout(request);
  const PlaceLabelOverlay overlay{{"il_chicago", "wi_milwaukee"}, PlaceLabelDensity::Major};
  const auto pool = place_label_pool(overlay);
  // Points are added in the order of the pool, which keeps xy[i] the position of pool[i]. The ink
  // callback depends on that pairing.
  std::vector<custom_poi::LatLon> points;
  for (const auto& p : pool) points.emplace_back(p.lat, p.lon);
  const auto xy = custom_poi::project_geographic_points(points, grid.lat, grid.lon, std::nullopt);
  // Gives the selection the boxes a place's label would cover. A SelectedPlace is matched to its
  // pool entry by slug, and the entry's index finds the projected position, so the slug must be in
  // the pool. The captures are references: pool, xy and layout must outlive the callback. Its
  // second argument is ignored, as both places are measured in the same style.
  const LabelInk ink = [&](const SelectedPlace& place, std::span<const SelectedPlace>) {
    const auto at = std::find_if(pool.begin(), pool.end(), [&](const auto& p) { return p.slug == place.slug; });
    ombrix_render::request::ProjectedPlaceLabel label;
    label.text = place.label;
    std::tie(label.x, label.y) = xy[static_cast<std::size_t>(at - pool.begin())];
    label.marker_radius_px = 3;
    label.size_class = 1;
    return layout.ink(label);
  };
  // The cities are about 130 km apart, well over the 55 km spacing, and the plan allows two
  // labels. Neither rule can part them, so a change in the result below comes from the ink alone.
  const PlaceLabelPlan plan{2, 55.0, 0.8, "wi_milwaukee", PlaceLabelPlanKind::Metro};
  // Drawn large enough, both are labelled, the city first.
  EXPECT_EQ(slugs_of(select_places_for_label_plan(plan, midwest, overlay)),
            (std::vector<std::string>{"wi_milwaukee", "il_chicago"}));
  ASSERT_EQ(pool.size(), 2u);
  // Just the slug and label are filled in, since the callback reads nothing else from a place.
  SelectedPlace milwaukee, chicago;
  milwaukee.slug = "wi_milwaukee";
  milwaukee.label = "Milwaukee, WI";
  chicago.slug = "il_chicago";
  chicago.label = "Chicago, IL";
  // Confirms the premise of the last check: were the two labels clear of each other at this size,
  // both would be kept and giving way would not be tested.
  ASSERT_TRUE(ombrix_render::any_box_meets(ink(milwaukee, {}), ink(chicago, {})));
  // With the ink passed in, Chicago is picked first and Milwaukee is turned away because their
  // labels meet. As the plan's city Milwaukee is labelled all the same and Chicago is dropped,
  // leaving one label where the plan allows two.
  EXPECT_EQ(slugs_of(select_places_for_label_plan(plan, midwest, overlay, ink)),
            (std::vector<std::string>{"wi_milwaukee"}));
}

}  // namespace
}  // namespace ombrix_products::places
