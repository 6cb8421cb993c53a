// The projected-map service below the Python binding: specification readers
// and their messages, projector constants, the map-frame layout, basemap
// projection and the document number format.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../src/wrf_render/render/pretty_writer.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/wrf_render/api.hpp"
#include "ombrix_python/wrf_render/cross_section.hpp"
#include "ombrix_python/wrf_render/projection.hpp"

namespace {

using namespace ombrix_python::wrf_render;
using ombrix_python::PythonError;

std::string render_error(const std::string& text) {
  try {
    api::parse_render_spec(text);
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::ValueError);
    return e.message();
  }
  return "accepted";
}

const std::string kScale = R"({"kind": "palette", "palette": "cape", "levels": [0, 1000]})";
const std::string kProjection = R"({"map_proj": 6})";

std::string spec_with(const std::string& extra) {
  return R"({"output_path": "o.png", "product_key": "cape", "field_units": "J/kg", "scale": )" + kScale +
         R"(, "projection": )" + kProjection + extra + "}";
}

std::string with_scale(const std::string& scale) {
  return R"({"output_path": "o.png", "product_key": "k", "field_units": "u", "projection": {"map_proj": 6}, "scale": )" +
         scale + "}";
}

// A refused value names the member that holds it (its path through the spec) and what that member takes.
TEST(RenderSpecReader, RefusesWithTheRecordMessages) {
  const std::string kScaleAccepts =
      "an object with `kind` \"palette\" (and `palette`, `levels`) or `kind` \"discrete\" (and `levels`, `colors`)";
  const std::string kColorAccepts = "a colour [r, g, b, a] or {\"r\", \"g\", \"b\", \"a\"}, each 0 to 255";
  const std::string kPaletteNames =
      "one of `cape`, `three_cape`, `ehi`, `srh`, `stp`, `lapse_rate`, `uh`, `ml_metric`, `reflectivity`, `winds`, "
      "`temperature`, `dewpoint`, `rh`, `rel_vort`, `sim_ir`, `geopot_anomaly`, `precip`, `shaded_overlay`";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string prefix = "Invalid projected map render spec: ";
  const Case cases[] = {
      {R"({"output_path": "o", "product_key": "k", "field_units": "u"})", "missing field `scale` at line 1 column 60"},
      {spec_with(R"(, "title": null, "title": "x")"), "duplicate field `title`"},
      {spec_with(R"(, "width": 800.0)"), "`width`: invalid type: floating point `800.0`, expected u32"},
      {spec_with(R"(, "width": -1)"), "`width`: invalid value: integer `-1`, expected u32"},
      {spec_with(R"(, "width": 4294967296)"), "`width`: invalid value: integer `4294967296`, expected u32"},
      {spec_with(R"(, "basemap_style": "White")"),
       "`basemap_style`: unknown variant `White`, expected one of `filled`, `white`, `none`"},
      {spec_with(R"(, "visual_mode": {"panel_member": 1})"), "`visual_mode`: invalid type: integer `1`, expected unit"},
      {spec_with(R"(, "visual_mode": 3)"),
       "`visual_mode`: invalid type: integer `3`, expected one of `filled_meteorology`, `upper_air_analysis`, "
       "`overlay_analysis`, `severe_diagnostic`, `panel_member`, `comparison_panel`"},
      {with_scale(R"({"kind": "Palette", "palette": "cape", "levels": []})"),
       "`scale.kind`: unknown variant `Palette`, expected `palette` or `discrete`"},
      {with_scale(R"({"palette": "cape", "levels": []})"), "`scale`: missing field `kind`"},
      {with_scale(R"({"kind": "palette", "kind": "palette", "palette": "cape", "levels": []})"),
       "`scale`: duplicate field `kind`"},
      {with_scale(R"({"kind": 1})"), "`scale.kind`: invalid type: integer `1`, expected `palette` or `discrete`"},
      {with_scale(R"("palette")"), "`scale`: invalid type: string \"palette\", expected " + kScaleAccepts},
      {with_scale("null"), "`scale`: invalid type: null, expected " + kScaleAccepts},
      {with_scale(R"({"kind": "palette", "palette": {"cape": 1}, "levels": []})"),
       "`scale.palette`: invalid type: integer `1`, expected unit"},
      {with_scale(R"({"kind": "palette", "palette": {"cape": null, "ehi": null}, "levels": []})"),
       "`scale.palette`: invalid value: map, expected map with a single key"},
      {with_scale(R"({"kind": "palette", "palette": "cape_ratio", "levels": []})"),
       "`scale.palette`: unknown variant `cape_ratio`, expected " + kPaletteNames},
      {with_scale(R"({"kind": "palette", "palette": 3, "levels": []})"),
       "`scale.palette`: invalid type: integer `3`, expected " + kPaletteNames},
      {with_scale(R"({"kind": "palette", "palette": "cape", "levels": [], "extend": null})"),
       "`scale.extend`: invalid type: null, expected one of `Neither`, `Min`, `Max`, `Both`"},
      {with_scale(R"({"kind": "palette", "palette": "cape", "levels": [], "extend": "Top"})"),
       "`scale.extend`: unknown variant `Top`, expected one of `Neither`, `Min`, `Max`, `Both`"},
      {with_scale(R"({"kind": "discrete", "levels": [1, 2]})"), "`scale`: missing field `colors`"},
      {with_scale(R"(["palette", "cape", [1, 2]])"),
       "`scale`: invalid length 3, expected struct variant ScaleSpec::Palette with 4 elements"},
      {with_scale(R"(["discrete", [1, 2], [], "Min"])"),
       "`scale`: invalid length 3, expected struct variant ScaleSpec::Discrete with 4 elements"},
      {with_scale(R"(["palette", "cape"])"),
       "`scale`: invalid length 1, expected struct variant ScaleSpec::Palette with 4 elements"},
      {with_scale(R"({"kind": "discrete", "levels": [0], "colors": [{"r": 1, "g": 2, "b": 3}]})"),
       "`scale.colors[0]`: missing field `a`"},
      {with_scale(R"({"kind": "discrete", "levels": [0, 1], "colors": [[1, 2, 3, 4], [1, 2, 3]]})"),
       "`scale.colors[1]`: invalid length 3, expected " + kColorAccepts},
      {with_scale(R"({"kind": "discrete", "levels": [0], "colors": ["red"]})"),
       "`scale.colors[0]`: invalid type: string \"red\", expected " + kColorAccepts},
      {R"(["o", "k", "u", )" + kScale + "]", "invalid length 4, expected struct RenderSpec with 19 elements"},
      {"null", "invalid type: null, expected struct RenderSpec"},
      {spec_with("") + " x", "trailing characters"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded"},
      {spec_with(R"(, "contour": {"style": null})"), "`contour`: missing field `levels`"},
      {spec_with(R"(, "contour": 5)"),
       "`contour`: invalid type: integer `5`, expected an object with `levels` and, optionally, `style`"},
      {spec_with(R"(, "overlay": {"scale": null})"), "`overlay.scale`: invalid type: null, expected " + kScaleAccepts},
      {spec_with(R"(, "wind_barbs": {"stride_x": 1})"), "`wind_barbs`: missing field `stride_y`"},
      {spec_with(R"(, "wind_barbs": {"stride_x": 1, "stride_y": 1, "width": 1, "length_px": 9, "color": null})"),
       "`wind_barbs.color`: invalid type: null, expected " + kColorAccepts},
      {R"({"output_path": "o", "product_key": "k", "field_units": "u", "scale": )" + kScale + R"(, "projection": "lcc"})",
       "`projection`: invalid type: string \"lcc\", expected an object with `map_proj` (1, 2, 3 or 6) and its "
       "`truelat1`, `truelat2`, `stand_lon`, `cen_lat`, `cen_lon`"},
  };
  for (const auto& c : cases) {
    const std::string message = render_error(c.text);
    EXPECT_EQ(message.rfind(prefix + c.message, 0), 0u) << c.text << "\n  gave: " << message;
  }
}

TEST(RenderSpecReader, ReadsCompleteAndAbbreviatedForms) {
  const auto minimal = api::parse_render_spec(spec_with(R"(, "colorbar_typo": 1, "colorbar_typo": 2)"));
  EXPECT_FALSE(minimal.frame.colorbar.has_value());
  const auto& palette = std::get<spec::PaletteScale>(minimal.scale.value);
  EXPECT_EQ(palette.extend, spec::ExtendMode::Both);
  EXPECT_FALSE(palette.mask_below.has_value());

  const auto kind_last = api::parse_render_spec(
      with_scale(R"({"palette": {"ehi": {}}, "levels": [1], "colors": 5, "mask_below": null, "kind": "palette"})"));
  EXPECT_EQ(std::get<spec::PaletteScale>(kind_last.scale.value).palette, spec::PaletteSpec::Ehi);
  EXPECT_EQ(spec::weather_palette_for(spec::PaletteSpec::MlMetric), spec::WeatherPalette::MlMetric);
  EXPECT_EQ(spec::weather_palette_for(spec::PaletteSpec::ShadedOverlay), spec::WeatherPalette::ShadedOverlay);

  const auto full = api::parse_render_spec(spec_with(
      R"(, "basemap_style": {"white": null}, "tick_step": 5, "title": "", "visual_mode": "panel_member",
         "contour": [[500, 700]], "overlay": [["discrete", [0], [], "Neither", 2.5], "overlay_analysis"],
         "wind_barbs": [4, 4, [0, 0, 0, 255], 1, 20])"));
  EXPECT_EQ(full.frame.basemap_style, spec::BasemapStyle::White);
  EXPECT_EQ(full.frame.tick_step, 5.0);
  EXPECT_EQ(full.frame.title, "");
  ASSERT_TRUE(full.contour.has_value());
  EXPECT_EQ(full.contour->levels, (std::vector<double>{500.0, 700.0}));
  const auto& overlay_scale = std::get<spec::DiscreteScale>(full.overlay->scale.value);
  EXPECT_EQ(overlay_scale.mask_below, 2.5);
  EXPECT_EQ(full.wind_barbs->stride_x, 4u);

  const auto array = api::parse_render_spec(R"(["o", "k", "u", )" + kScale + ", " + kProjection + "]");
  EXPECT_EQ(array.output_path, "o");
  EXPECT_FALSE(array.frame.width.has_value());
}

TEST(Projector, LambertConeAndPointsMatchTheirClosedForms) {
  const auto cone = projection::LambertProjector::create(30, 60, -98, 38.5);
  EXPECT_NEAR(cone.n, 0.71556684718, 1e-10);
  EXPECT_NEAR(cone.f, 1.79302562594, 1e-10);
  EXPECT_NEAR(cone.rho0, 6778690.399, 1e-3);
  const auto projector = projection::projector_from_spec({1, 30.0, 60.0, -98.0, 38.5, std::nullopt});
  const auto [x, y] = projector.project(40, -100);
  EXPECT_NEAR(x, -165253.78, 0.01);
  EXPECT_NEAR(y, 164091.77, 0.01);
  const auto origin = projector.project(38.5, -98);
  EXPECT_NEAR(origin.first, 0.0, 1e-6);
  EXPECT_NEAR(origin.second, 0.0, 1e-6);
  EXPECT_NEAR(projection::LambertProjector::create(30, 30.00000000005, 0, 30).n, 0.5, 1e-12);
}

TEST(Projector, PolarStereographicMercatorAndLatLon) {
  const auto polar = projection::projector_from_spec({2, 60.0, std::nullopt, -100.0, -0.0, std::nullopt});
  EXPECT_EQ(polar.kind(), "polar_stereographic_north");
  const auto [px, py] = polar.project(60, -100);
  EXPECT_NEAR(px, 0.0, 1e-6);
  EXPECT_NEAR(py, -3185000.0, 1e-3);
  const auto mercator = projection::projector_from_spec({3, 0.0, std::nullopt, 5.0, std::nullopt, 0.0});
  EXPECT_NEAR(mercator.project(0, 1).first, 111177.47, 0.01);
  EXPECT_NEAR(mercator.project(45, 0).second, 5614349.75, 0.01);
  const auto latlon = projection::projector_from_spec({6, {}, {}, {}, {}, {}});
  EXPECT_EQ(latlon.project(40, -100), (std::pair{-100.0, 40.0}));
}

TEST(MapFrame, FollowsCanvasSizeModeTitleAndColourBar) {
  using spec::ProductVisualMode;
  struct Case {
    std::uint32_t width, height;
    bool colorbar;
    ProductVisualMode mode;
    bool title, domain_frame;
    projection::MapFrame expected;
  };
  const Case cases[] = {
      {1100, 850, true, ProductVisualMode::FilledMeteorology, true, false, {18, 42, 1064, 778}},
      {1100, 850, true, ProductVisualMode::FilledMeteorology, false, false, {18, 0, 1064, 820}},
      {1100, 850, false, ProductVisualMode::SevereDiagnostic, true, false, {18, 42, 1064, 790}},
      // The panel title's line (25 pixels) and its padding need one row more than the band's minimum.
      {1100, 850, true, ProductVisualMode::PanelMember, true, false, {8, 35, 1084, 787}},
      {2200, 1700, true, ProductVisualMode::FilledMeteorology, true, false, {33, 78, 2134, 1566}},
      {3300, 2550, true, ProductVisualMode::UpperAirAnalysis, true, false, {50, 117, 3200, 2349}},
      {0, 850, true, ProductVisualMode::FilledMeteorology, false, false, {0, 0, 1, 820}},
      // A domain frame ends the map above the colour bar's labels, not at the top of its band.
      {1100, 850, true, ProductVisualMode::FilledMeteorology, true, true, {18, 42, 1064, 734}},
      {1100, 850, false, ProductVisualMode::FilledMeteorology, true, true, {18, 42, 1064, 790}},
  };
  for (const auto& c : cases) {
    const auto frame = projection::map_frame_for({c.width, c.height, c.colorbar, c.mode, c.title, c.domain_frame});
    EXPECT_EQ(frame, c.expected) << c.width << "x" << c.height << " frame (" << frame.x_start << ", " << frame.y_start
                                 << ", " << frame.width << ", " << frame.height << ")";
  }
}

TEST(BasemapProjection, RunsAndRingsNearTheFrameWithUnprojectableVerticesLeftOut) {
  using ombrix_render::features::StyledLonLatLayer;
  using ombrix_render::features::StyledLonLatPolygonLayer;
  const auto latlon = projection::projector_from_spec({6, {}, {}, {}, {}, {}});
  const spec::ProjectedExtent extent{0.0, 20.0, 0.0, 20.0};  // line window [-2, 22], ring window [-10, 30]
  StyledLonLatLayer layer;
  layer.lines = {
      {{1, 1}, {2, 2}, {40, 2}, {3, 3}, {4, 4}},  // leaves and comes back: two runs
      {{1, 1}, {50, 50}, {2, 2}},                 // lone inside vertices: nothing
      {{22, 22}, {-2, -2}},                       // on the window edge: inside
      {{1, 1}, {std::numeric_limits<double>::infinity(), 1}, {2, 2}, {3, 3}},
  };
  const auto lines = projection::project_line_layers(latlon, extent, {layer});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].points.size(), 2u);
  EXPECT_EQ(lines[1].points, (std::vector<ombrix_render::request::XY>{{3, 3}, {4, 4}}));
  EXPECT_EQ(lines[2].points.size(), 2u);
  EXPECT_EQ(lines[3].points, (std::vector<ombrix_render::request::XY>{{2, 2}, {3, 3}}));

  // Under a Lambert cone the opposite pole projects to infinity.
  const auto lambert = projection::projector_from_spec({1, 30.0, 60.0, 0.0, 40.0, std::nullopt});
  const spec::ProjectedExtent wide{-3e6, 3e6, -3e6, 3e6};
  StyledLonLatPolygonLayer polygons;
  polygons.polygons = {
      {{{0, 40}, {0, -90}, {5, 45}, {0, 40}}},             // kept, the pole vertex dropped
      {{{100, -80}, {120, -80}, {110, -85}, {100, -80}}},  // far away: no fill
  };
  const auto fills = projection::project_polygon_layers(lambert, wide, {polygons});
  ASSERT_EQ(fills.size(), 1u);
  ASSERT_EQ(fills[0].rings.size(), 1u);
  EXPECT_EQ(fills[0].rings[0].size(), 3u);
  for (const auto& [x, y] : fills[0].rings[0]) EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

// A map of a box across the date line (160 E to 160 W, 50 to 60 N, longitudes as a WRF file
// holds them, -180 to 180). The projections take the longitude difference as supplied, so the
// cone, the cylinder and the plain map tear at the date line: a coastline crossing it is split
// there, each piece reaching the line, and no segment joins the two sides across the map. Polar
// stereographic goes all the way round and keeps the line whole.
TEST(BasemapProjection, LinesCrossingTheDateLineAreSplitWhereTheMapTears) {
  struct Projection {
    const char* name;
    spec::ProjectionSpec spec;
    bool torn;
  };
  const Projection projections[] = {
      {"latitude-longitude", {6, {}, {}, {}, {}, {}}, true},
      {"Mercator centred on the date line", {3, 0.0, std::nullopt, std::nullopt, std::nullopt, 180.0}, true},
      {"Lambert over the Bering Sea", {1, 45.0, 65.0, -170.0, 55.0, std::nullopt}, true},
      {"north polar stereographic", {2, 60.0, std::nullopt, -170.0, 55.0, std::nullopt}, false},
  };
  struct Line {
    const char* name;
    ombrix_render::features::Polyline points;
    std::size_t torn_pieces;  // on a torn map; one piece on a whole one
  };
  const Line lines[] = {
      {"crossing at 56 N", {{170, 54}, {175, 55}, {179.5, 55.5}, {-179.5, 56.5}, {-175, 57}, {-170, 58}}, 2},
      // The basemap ends and starts pieces on the date line itself, stored as -180.
      {"ending on the date line", {{178, 52}, {-180, 52.5}}, 1},
      {"starting on the date line", {{-180, 53}, {-178, 53.5}}, 1},
      // An island's coast cut along the date line, reached from its west side: the stretch along
      // the line is drawn at the east side of the tear, apart from the rest.
      {"cut along the date line", {{-179.5, 59}, {-180, 59}, {-180, 59.5}, {-179.5, 59.5}}, 3},
  };
  for (const auto& p : projections) {
    SCOPED_TRACE(p.name);
    const auto projector = projection::projector_from_spec(p.spec);
    spec::ProjectedExtent extent;
    for (double lat = 50; lat <= 60; lat += 1) {
      for (double lon = 160; lon <= 200; lon += 1) {
        const auto [x, y] = projector.project(lat, lon > 180 ? lon - 360 : lon);
        extent.x_min = std::min(extent.x_min, x);
        extent.x_max = std::max(extent.x_max, x);
        extent.y_min = std::min(extent.y_min, y);
        extent.y_max = std::max(extent.y_max, y);
      }
    }
    const double width = extent.x_max - extent.x_min;
    for (const auto& line : lines) {
      SCOPED_TRACE(line.name);
      ombrix_render::features::StyledLonLatLayer coast;
      coast.lines = {line.points};
      const auto pieces = projection::project_line_layers(projector, extent, {coast});
      ASSERT_EQ(pieces.size(), p.torn ? line.torn_pieces : 1u);
      for (const auto& piece : pieces) {
        for (std::size_t i = 1; i < piece.points.size(); ++i) {
          EXPECT_LT(std::abs(piece.points[i].first - piece.points[i - 1].first), width / 4) << "segment " << i;
        }
      }
    }
    if (!p.torn) continue;
    // Each side of the crossing ends on the date line where the coast crosses it, at 56 N.
    ombrix_render::features::StyledLonLatLayer coast;
    coast.lines = {lines[0].points};
    const auto pieces = projection::project_line_layers(projector, extent, {coast});
    const auto east_end = projector.project(56.0, 180.0), west_start = projector.project(56.0, -180.0);
    EXPECT_NEAR(pieces[0].points.back().first, east_end.first, 1e-3 * width);
    EXPECT_NEAR(pieces[0].points.back().second, east_end.second, 1e-3 * width);
    EXPECT_NEAR(pieces[1].points.front().first, west_start.first, 1e-3 * width);
    EXPECT_NEAR(pieces[1].points.front().second, west_start.second, 1e-3 * width);
  }
}

// A 30 x 40 grid over 50-62 N spanning 30 degrees of longitude about `centre`, longitudes from
// -180 to 180 as a WRF file holds them; `along_rows` false lays longitude down the columns, as a
// grid turned on its side would.
struct TestGrid {
  projection::Array2Data lat, lon;
};
TestGrid grid_about(double centre, bool along_rows = true) {
  constexpr std::size_t ny = 30, nx = 40;
  TestGrid g{{{}, ny, nx}, {{}, ny, nx}};
  for (std::size_t r = 0; r < ny; ++r) {
    for (std::size_t c = 0; c < nx; ++c) {
      const double across = along_rows ? c / double(nx - 1) : r / double(ny - 1);
      const double down = along_rows ? r / double(ny - 1) : c / double(nx - 1);
      g.lat.values.push_back(50.0 + 12.0 * down);
      const double lon = centre - 15.0 + 30.0 * across;
      g.lon.values.push_back(lon > 180.0 ? lon - 360.0 : lon <= -180.0 ? lon + 360.0 : lon);
    }
  }
  return g;
}

projection::Geometry surface_of(const TestGrid& g, const spec::ProjectionSpec& projection) {
  return projection::prepare_projected_surface({projection, {}}, g.lat, g.lon.values);
}

// A grid across the date line is projected as the same grid 60 degrees further west, where no
// longitude jumps, whichever way its longitudes run; the date line sits at the middle or off it.
TEST(DateLineGrid, ProjectsAsTheSameGridAwayFromTheDateLine) {
  struct Projection {
    const char* name;
    spec::ProjectionSpec (*at)(double centre);
    bool plain;  // x is the longitude: the grid's moves with it
  };
  const Projection projections[] = {
      {"Lambert", [](double c) { return spec::ProjectionSpec{1, 50.0, 60.0, c, 56.0, std::nullopt}; }, false},
      {"Mercator", [](double c) { return spec::ProjectionSpec{3, 55.0, std::nullopt, std::nullopt, std::nullopt, c}; },
       false},
      {"latitude-longitude", [](double) { return spec::ProjectionSpec{6, {}, {}, {}, {}, {}}; }, true},
  };
  for (const auto& p : projections) {
    for (const double centre : {180.0, -175.0, 176.0}) {
      for (const bool along_rows : {true, false}) {
        SCOPED_TRACE(::testing::Message() << p.name << " about " << centre << (along_rows ? "" : ", turned"));
        const double west = std::remainder(centre - 60.0, 360.0);
        const TestGrid grid = grid_about(centre, along_rows);
        const auto crossing = surface_of(grid, p.at(centre));
        const auto away = surface_of(grid_about(west, along_rows), p.at(west));
        const double tolerance = 1e-6 * (away.valid_extent.x_max - away.valid_extent.x_min);
        ASSERT_EQ(crossing.x.size(), away.x.size());
        for (std::size_t i = 0; i < crossing.x.size(); ++i) {
          const double dx = crossing.x[i] - away.x[i];
          // The plain map may keep the grid a whole turn round from 60 degrees east of the other.
          ASSERT_NEAR(p.plain ? std::remainder(dx - 60.0, 360.0) : dx, 0.0, tolerance) << "point " << i;
          ASSERT_NEAR(crossing.y[i], away.y[i], tolerance) << "point " << i;
        }
        EXPECT_NEAR(crossing.padded_extent.x_max - crossing.padded_extent.x_min,
                    away.padded_extent.x_max - away.padded_extent.x_min, tolerance);
        // The corners keep the longitudes the file gave them.
        EXPECT_EQ(crossing.corners[0].lon, grid.lon.values[0]);
        EXPECT_EQ(crossing.corners[0].x, crossing.x[0]);
      }
    }
  }
}

// A grid that does not cross the date line keeps every projected coordinate bit for bit, so its
// maps are drawn exactly as before; so does polar stereographic, which is whole all the way round.
TEST(DateLineGrid, GridsThatDoNotCrossItKeepTheirLongitudesAsSupplied) {
  const struct {
    const char* name;
    TestGrid grid;
    spec::ProjectionSpec projection;
  } cases[] = {
      {"Lambert over the plains", grid_about(-97.0), {1, 30.0, 60.0, -97.0, 38.0, std::nullopt}},
      {"Lambert reaching the date line", grid_about(165.0), {1, 50.0, 60.0, 170.0, 56.0, std::nullopt}},
      {"polar stereographic across it", grid_about(180.0), {2, 60.0, std::nullopt, -170.0, 56.0, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = surface_of(c.grid, c.projection);
    const auto plain = projection::projector_from_spec(c.projection);
    for (std::size_t i = 0; i < g.x.size(); ++i) {
      const auto [x, y] = plain.project_as_supplied(c.grid.lat.values[i], c.grid.lon.values[i]);
      ASSERT_EQ(g.x[i], x) << "point " << i;
      ASSERT_EQ(g.y[i], y) << "point " << i;
    }
  }
}

// On a map taken about the grid's own meridian the basemap follows the grid: the land beyond the
// date line is there, a coast crossing it is one line, and a ring lying across the meridian where
// the map now tears, on the far side of the globe, stays whole as it would on any other map.
TEST(DateLineGrid, TheBasemapFollowsTheGridAcrossTheDateLine) {
  using ombrix_render::features::StyledLonLatLayer;
  using ombrix_render::features::StyledLonLatPolygonLayer;
  using ombrix_render::request::XY;
  const auto bering = surface_of(grid_about(-175.0), {1, 50.0, 60.0, -175.0, 56.0, std::nullopt});
  const auto& frame = bering.padded_extent;
  const auto inside = [&frame](const XY& p) {
    return p.first >= frame.x_min && p.first <= frame.x_max && p.second >= frame.y_min && p.second <= frame.y_max;
  };
  StyledLonLatLayer coast;
  coast.lines = {
      {{171.0, 55.0}, {172.5, 55.5}, {174.0, 56.0}},                    // wholly west of the date line
      {{176.0, 57.0}, {179.5, 57.2}, {-179.5, 57.4}, {-176.0, 57.6}},  // across it
      {{-180.0, 58.0}, {-178.0, 58.2}},                                 // from the line itself
  };
  const auto lines = projection::project_line_layers(bering.projector, frame, {coast});
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].points.size(), coast.lines[i].size()) << "line " << i;
    for (const auto& point : lines[i].points) EXPECT_TRUE(inside(point)) << "line " << i;
  }
  EXPECT_EQ(bering.projector.project(58.0, 180.0), bering.projector.project(58.0, -180.0));

  // The map tears at 5 E; a ring from 0 to 10 E lies across it.
  const auto ring_at = [](double west) {
    StyledLonLatPolygonLayer layer;
    layer.polygons = {{{{west, 50.0}, {west + 10.0, 50.0}, {west + 10.0, 58.0}, {west, 50.0}}}};
    return layer;
  };
  const spec::ProjectedExtent everywhere{-1e8, 1e8, -1e8, 1e8};
  const auto far = projection::project_polygon_layers(bering.projector, everywhere, {ring_at(0.0)});
  // The same ring on a map about 60 degrees further east, where nothing was brought round.
  const auto plain = projection::projector_from_spec({1, 50.0, 60.0, -115.0, 56.0, std::nullopt});
  const auto reference = projection::project_polygon_layers(plain, everywhere, {ring_at(60.0)});
  ASSERT_EQ(far.size(), 1u);
  ASSERT_EQ(reference.size(), 1u);
  ASSERT_EQ(far[0].rings[0].size(), reference[0].rings[0].size());
  for (std::size_t k = 0; k < far[0].rings[0].size(); ++k) {
    EXPECT_NEAR(far[0].rings[0][k].first, reference[0].rings[0][k].first, 1.0) << "vertex " << k;
    EXPECT_NEAR(far[0].rings[0][k].second, reference[0].rings[0][k].second, 1.0) << "vertex " << k;
  }

  StyledLonLatPolygonLayer beyond;  // land west of the date line, inside the grid
  beyond.polygons = {{{{171.0, 52.0}, {178.0, 52.0}, {178.0, 54.0}, {171.0, 52.0}}}};
  const auto fills = projection::project_polygon_layers(bering.projector, frame, {beyond});
  ASSERT_EQ(fills.size(), 1u);
  for (const auto& point : fills[0].rings[0]) EXPECT_TRUE(inside(point));
}

TEST(GridArrays, NarrowToFloatWithInfinitiesBeyondTheRange) {
  const projection::Array2Data data{{1.5, 1e300, -1e300, std::nan(""), 3.4028235677973366e38, 3.4028235e38}, 1, 6};
  const auto f = data.to_f32();
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], std::numeric_limits<float>::infinity());
  EXPECT_EQ(f[2], -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(f[3]));
  EXPECT_EQ(f[4], std::numeric_limits<float>::infinity());  // exactly halfway: rounds to even, the infinity
  EXPECT_EQ(f[5], std::numeric_limits<float>::max());
}

TEST(GridArrays, CopiesAnyStridesInLogicalOrder) {
  // A 2 x 3 array stored transposed and walked backwards in both directions.
  const double storage[6] = {0, 1, 2, 3, 4, 5};  // element (r, c) at storage[(2 - c) * 2 + (1 - r)]
  const projection::StridedArrayView view{reinterpret_cast<const std::byte*>(&storage[5]), 2, 3,
                                          -static_cast<std::ptrdiff_t>(sizeof(double)),
                                          -2 * static_cast<std::ptrdiff_t>(sizeof(double)), false};
  EXPECT_EQ(projection::extract_array("lat", view).values, (std::vector<double>{5, 3, 1, 4, 2, 0}));
}

TEST(DocumentNumbers, ShortestRoundTripWithTheExponentRule) {
  using render::float_text;
  EXPECT_EQ(float_text(6370000.0), "6370000.0");
  EXPECT_EQ(float_text(1e16), "1e+16");
  EXPECT_EQ(float_text(1e15), "1000000000000000.0");
  EXPECT_EQ(float_text(2.5e-7), "2.5e-7");
  EXPECT_EQ(float_text(1e-5), "0.00001");
  EXPECT_EQ(float_text(-165253.78125), "-165253.78125");
  EXPECT_EQ(float_text(0.1), "0.1");
  EXPECT_EQ(float_text(0.0), "0.0");
  EXPECT_EQ(float_text(-1.5e300), "-1.5e+300");
  EXPECT_EQ(float_text(std::nan("")), "null");
  EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity()), "null");
}

TEST(CrossSection, HaversineStaysFiniteForAntipodalPoints) {
  for (double lat = -89.5; lat < 90; lat += 0.37) {
    for (double lon = -179.5; lon < 0; lon += 7.3) {
      EXPECT_NEAR(cross_section::haversine_distance_km(lat, lon, -lat, lon + 180.0), 20011.945, 1e-3);
    }
  }
  EXPECT_NEAR(cross_section::haversine_distance_km(10, 180, 10, -180), 0.0, 1e-9);
}

}  // namespace
