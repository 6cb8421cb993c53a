// The render-maps request without a run: product routing, windowed aliases, the parsed words and
// the plan a request becomes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ombrix_products/spec/product_spec.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/render_maps.hpp"

namespace ombrix_python {
namespace {

using ombrix_core::ModelId;
using ombrix_products::windowed::HrrrWindowedProduct;
using Strings = std::vector<std::string>;

// Goes through read_request, so a malformed test text surfaces as a PythonError with this prefix.
// Inside value_error such a failure would show up as the wrong message, not as a pass.
RenderMapsRequestJson read(std::string_view text) {
  return read_request(text, "Invalid render-maps request: ", read_render_maps_request);
}

// The ValueError text of a failing call.
template <typename Call>
std::string value_error(Call call) {
  // Only PythonError is caught. An exception of another type leaves the helper and fails the test
  // by itself.
  try {
    call();
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::ValueError) << e.message();
    return e.message();
  }
  // Reached when the call returned normally. The failure is recorded here, and the empty text then
  // fails the caller's comparison too.
  ADD_FAILURE() << "no error";
  return {};
}

// Order and repeats are kept, because the routing cases below compare both. Slugs are also
// readable in a failure message, where enum values would not be.
Strings windowed_slugs(const std::vector<HrrrWindowedProduct>& products) {
  Strings out;
  for (const auto p : products) out.emplace_back(ombrix_products::windowed::slug(p));
  return out;
}

TEST(RenderMapsRouting, ListsGoToTheirCatalogues) {
  // One request text and the four lists it must be split into. `light` and `heavy` are the two
  // halves of the derived recipes; the heavy half is kept apart from what the hour runner gets.
  struct Case {
    const char* request;
    Strings direct, light, heavy, windowed;
  };
  // The lists are compared in order. In the first case "QPF 6h" is lowercased and its blank
  // becomes an underscore, which gives qpf_6h for the windowed list, while 2m_temperature stays
  // direct. The default product is expected only when no list asked for anything: in the last case
  // `direct` stays empty because derived recipes were asked for.
  const Case cases[] = {
      {R"({"products": ["QPF 6h", "2m_temperature"]})", {"2m_temperature"}, {}, {}, {"qpf_6h"}},
      // Nothing asked, or only empty lists: the model's default product.
      {R"({})", {"2m_temperature_10m_winds"}, {}, {}, {}},
      {R"({"products": [], "direct_recipes": [], "windowed_products": []})", {"2m_temperature_10m_winds"}, {}, {}, {}},
      // The mixed list normalises and routes each product once.
      {R"({"products": ["2M-Temperature", "2m temperature", "sbcape", "SBCAPE"]})", {"2m_temperature"}, {"sbcape"}, {}, {}},
      // Explicit lists: direct repeats stay, derived repeats go at the split, windowed repeats stay,
      // and the mixed list adds no windowed product already asked for.
      {R"({"direct_recipes": ["2m_dewpoint", "2m_dewpoint"], "derived_recipes": ["vpd_2m", "vpd_2m"],
           "windowed_products": ["qpf6h", "qpf_6h"], "products": ["QPF_6H", "uh_1h"]})",
       {"2m_dewpoint", "2m_dewpoint"}, {"vpd_2m"}, {}, {"qpf_6h", "qpf_6h", "uh_2to5km_1h_max"}},
      // Heavy recipes never reach the hour runner, from either list; an unparsable derived text
      // is left for the runner to refuse.
      {R"({"products": ["sbecape"], "derived_recipes": ["ecape_stp", "not_a_recipe"]})", {}, {"not_a_recipe"},
       {"ecape_stp", "sbecape"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The table holds for HRRR only: its windowed entries would be refused for another model, as
    // the GFS cases in the next test show.
    const auto routed = route_requested_products(ModelId::Hrrr, read(c.request));
    EXPECT_EQ(routed.direct, c.direct);
    EXPECT_EQ(routed.light_derived, c.light);
    EXPECT_EQ(routed.heavy_derived, c.heavy);
    EXPECT_EQ(windowed_slugs(routed.windowed), c.windowed);
  }
}

// The quoted name depends on the list it came from. The mixed list quotes the caller's own
// spelling, 'Foo Bar', while the windowed list quotes the normalised one, so "QPF 7h" is reported
// as 'qpf_7h'.
TEST(RenderMapsRouting, RefusedProducts) {
  EXPECT_EQ(value_error([] { route_requested_products(ModelId::Hrrr, read(R"({"products": ["Foo Bar"]})")); }),
            "unknown or unsupported product 'Foo Bar' for model hrrr");
  // "QPF 6h" is still recognised as a windowed product for GFS, so the caller learns that the
  // model is the obstacle and does not get the unknown-product message.
  EXPECT_EQ(value_error([] { route_requested_products(ModelId::Gfs, read(R"({"products": ["QPF 6h"]})")); }),
            "windowed_products are currently HRRR-only");
  EXPECT_EQ(value_error([] { route_requested_products(ModelId::Gfs, read(R"({"windowed_products": ["uh_1h"]})")); }),
            "windowed_products are currently HRRR-only");
  EXPECT_EQ(value_error([] { route_requested_products(ModelId::Hrrr, read(R"({"windowed_products": ["QPF 7h"]})")); }),
            "unsupported windowed product 'qpf_7h'");
}

TEST(RenderMapsRouting, WindowedAliases) {
  using P = HrrrWindowedProduct;
  // An alias may reorder or respell its parts. In "  Diurnal-VPD 2day range " the outer blanks go,
  // case is folded and the hyphen and blanks act as separators, leaving the 0 to 48 h range of
  // vpd. Note that "2day" means the whole 0 to 48 h, while "day2" in the first entry means 24 to
  // 48 h.
  const std::pair<const char*, P> accepted[] = {
      {"2m_dewpoint_day2_min", P::Dewpoint2m24to48hMin},
      {"temp2m_0_24_max", P::Temp2m0to24hMax},
      {"  Diurnal-VPD 2day range ", P::Vpd2m0to48hRange},
      {"relative_humidity_2m24_48h_max", P::Rh2m24to48hMax},
      {"tmax_0_24h", P::Temp2m0to24hMax},
      {"10m_wind_accum", P::Wind10mRunMax},
      {"qpf_total", P::QpfTotal},
      {"uh25km_run_max", P::Uh25kmRunMax},
  };
  for (const auto& [text, product] : accepted) EXPECT_EQ(parse_windowed_product(text), product) << text;
  // Every canonical slug is its own alias.
  for (const auto product : ombrix_products::windowed::all_windowed_products()) {
    EXPECT_EQ(parse_windowed_product(ombrix_products::windowed::slug(product)), product);
  }
  // Near misses stay refused: a doubled underscore is not collapsed, tmax_0_24 lacks the final h
  // that the accepted tmax_0_24h has, and a direct recipe is no windowed product. The texts are
  // already in normalised form, so the message can be compared with them unchanged.
  for (const char* refused : {"temp2m__0_24h_max", "tmax_0_24", "qpf_total_1h", "2m_temperature"}) {
    EXPECT_EQ(value_error([&] { parse_windowed_product(refused); }),
              "unsupported windowed product '" + std::string(refused) + "'");
  }
}

TEST(RenderMapsRouting, DefaultProductFollowsTheModelsCatalogue) {
  // Walks the whole model list, so a model added later is covered without a change here.
  for (const auto model : ModelId::all()) {
    const auto supported = ombrix_products::spec::supported_direct_recipe_slugs(model);
    const std::string chosen = default_render_product(model);
    // With no supported direct recipe there is nothing to choose from, and the fixed fallback slug
    // is expected. Otherwise the default must be a recipe that the model can really draw.
    if (supported.empty()) {
      EXPECT_EQ(chosen, "2m_temperature_10m_winds");
    } else {
      EXPECT_NE(std::find(supported.begin(), supported.end(), chosen), supported.end()) << model;
    }
  }
  // Pins the HRRR default by name, since the loop above would accept any recipe from its
  // catalogue.
  EXPECT_EQ(default_render_product(ModelId::Hrrr), "2m_temperature_10m_winds");
}

TEST(RenderMapsRequest, DensityAndSourceModeWords) {
  // Digits, words and joined spellings meet in the same level: "2", "MAJOR_AND_AUX" and
  // "major+aux" all give MajorAndAux. Case does not matter.
  const std::pair<const char*, PlaceLabelDensity> densities[] = {
      {"0", PlaceLabelDensity::None},          {"OFF", PlaceLabelDensity::None},
      {"Major", PlaceLabelDensity::Major},     {"MAJOR_AND_AUX", PlaceLabelDensity::MajorAndAux},
      {"2", PlaceLabelDensity::MajorAndAux},   {"major+aux", PlaceLabelDensity::MajorAndAux},
      {"full", PlaceLabelDensity::Dense},
  };
  for (const auto& [text, density] : densities) EXPECT_EQ(parse_place_label_density(text), density) << text;
  // Unlike product names, a density word has only its case folded. The blanks in "Major and aux"
  // do not become underscores, so it misses major_and_aux, and the message shows the lowercased
  // text.
  EXPECT_EQ(value_error([] { parse_place_label_density("Major and aux"); }),
            "unsupported place_label_density 'major and aux'");
  EXPECT_EQ(value_error([] { parse_place_label_density(" major"); }), "unsupported place_label_density ' major'");

  EXPECT_EQ(parse_product_source_mode("FASTEST"), ProductSourceMode::Fastest);
  EXPECT_EQ(parse_product_source_mode("Canonical"), ProductSourceMode::Canonical);
  EXPECT_EQ(value_error([] { parse_product_source_mode(" canonical"); }),
            "unsupported source_mode ' canonical'; expected canonical or fastest");
}

TEST(RenderMapsRequest, OnlyADateGivesTheDefaults) {
  const auto plan = build_render_maps_plan(read(R"({"date": "20240610"})"));
  const auto& r = plan.request;
  EXPECT_EQ(r.model, ModelId::Hrrr);
  ASSERT_TRUE(r.source.has_value());
  EXPECT_EQ(*r.source, ombrix_core::SourceId::Nomads);
  ASSERT_EQ(r.domains.size(), 1u);
  EXPECT_EQ(r.domains[0].slug, "conus");
  EXPECT_EQ(r.date_yyyymmdd, "20240610");
  // A missing cycle stays missing in the plan; no run hour is filled in at this stage.
  EXPECT_FALSE(r.cycle_utc.has_value());
  EXPECT_EQ(r.forecast_hour, 0);
  EXPECT_EQ(r.source_mode, ProductSourceMode::Canonical);
  EXPECT_EQ(r.direct_recipe_slugs, Strings{"2m_temperature_10m_winds"});
  EXPECT_EQ(r.output_width, 1400u);
  EXPECT_EQ(r.output_height, 1100u);
  EXPECT_EQ(r.out_dir, std::filesystem::path("ombrix_outputs") / "maps");
  EXPECT_TRUE(r.use_cache);
  EXPECT_EQ(r.png_compression, ombrix_render::render::PngCompressionMode::Fast);
  EXPECT_FALSE(r.domain_jobs.has_value());
  EXPECT_FALSE(r.custom_poi_overlay.has_value());
  // CONUS has a place-label plan; the overlay carries the parsed density.
  ASSERT_TRUE(r.place_label_overlay.has_value());
  EXPECT_EQ(r.place_label_overlay->density, PlaceLabelDensity::MajorAndAux);
  EXPECT_TRUE(r.place_label_overlay->include_slugs.empty());
  // The plan keeps the density beside the overlay as well. The next test relies on this: its
  // custom domain has no overlay, yet the density asked for is still known.
  EXPECT_EQ(plan.place_label_density, PlaceLabelDensity::MajorAndAux);
  EXPECT_TRUE(plan.heavy_derived_recipe_slugs.empty());
}

TEST(RenderMapsRequest, MembersReachThePlan) {
  // Uses alternative member names on purpose: date_yyyymmdd for date, forecastHour for
  // forecast_hour and out for out_dir. An undeclared member is ignored, not refused. Hour 48 is
  // accepted because the cycle is 18; a 3z run would end at hour 18.
  const auto plan = build_render_maps_plan(read(R"({
      "model": "HRRR", "date_yyyymmdd": "20240229", "cycle": 18, "forecastHour": 48, "source": "aws",
      "source_mode": "Fastest", "domain": "Red River", "bounds": [-99, -95, 33, 36.5], "domains": ["conus"],
      "derived_recipes": ["mlecape"], "direct_product_overrides": {"2m_dewpoint": "prs"},
      "surface_product_override": "sfc", "width": 640, "height": 480, "place_label_density": "dense",
      "out": "/tmp/maps", "cache_dir": "/tmp/cache", "use_cache": true, "no_cache": true,
      "allow_large_heavy_domain": true, "domain_jobs": 3, "unknown_member": [1, 2]})"));
  const auto& r = plan.request;
  // bounds wins over domains; the custom name becomes the slug.
  ASSERT_EQ(r.domains.size(), 1u);
  EXPECT_EQ(r.domains[0].slug, "red_river");
  // The order is west, east, south, north: 99 W to 95 W and 33 N to 36.5 N.
  EXPECT_EQ(r.domains[0].bounds, (std::array<double, 4>{-99, -95, 33, 36.5}));
  // A custom first domain has no place-label plan: no labels anywhere in the hour run.
  EXPECT_FALSE(r.place_label_overlay.has_value());
  EXPECT_EQ(plan.place_label_density, PlaceLabelDensity::Dense);
  EXPECT_EQ(r.cycle_utc, std::optional<std::uint8_t>(18));
  EXPECT_EQ(r.forecast_hour, 48);
  EXPECT_EQ(r.source_mode, ProductSourceMode::Fastest);
  // Only a heavy recipe was asked: nothing for the hour runner, no default product added.
  EXPECT_TRUE(r.direct_recipe_slugs.empty());
  EXPECT_EQ(plan.heavy_derived_recipe_slugs, Strings{"mlecape"});
  // Overrides are kept per recipe slug here, whereas the surface override is a single value. The
  // pressure override was not given and must stay absent, not become an empty string.
  EXPECT_EQ(r.direct_product_overrides.at("2m_dewpoint"), "prs");
  EXPECT_EQ(r.surface_product_override, std::optional<std::string>("sfc"));
  EXPECT_FALSE(r.pressure_product_override.has_value());
  EXPECT_EQ(r.output_width, 640u);
  EXPECT_EQ(r.output_height, 480u);
  EXPECT_EQ(r.out_dir, "/tmp/maps");
  EXPECT_EQ(r.cache_root, "/tmp/cache");
  EXPECT_FALSE(r.use_cache);  // no_cache wins
  EXPECT_TRUE(r.allow_large_heavy_domain);
  EXPECT_EQ(r.domain_jobs, std::optional<std::size_t>(3));
}

// Checks that hold the run to what can exist, before any folder is made.
TEST(RenderMapsRequest, SizeAndRunChecks) {
  // Each request breaks a single rule, so the message shows which check spoke. 20230229 has the
  // right shape but names no day, as 2023 is no leap year, while 20240229 passes above. The last
  // hour depends on the cycle: with none given HRRR is held to 48, so 49 fails, but for a 3z run
  // 19 is already too far.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"date": "20240610", "width": 0})", "output_width must be between 1 and 8192 pixels, got 0"},
      {R"({"date": "20240610", "height": 8193})", "output_height must be between 1 and 8192 pixels, got 8193"},
      {R"({"date": "20230229"})", "invalid cycle date '20230229', expected YYYYMMDD"},
      {R"({"date": "2024-06-10"})", "invalid cycle date '2024-06-10', expected YYYYMMDD"},
      {R"({"date": "20240610", "cycle": 24})", "invalid cycle hour 24, expected 0..23"},
      {R"({"date": "20240610", "forecast_hour": 49})", "forecast_hour 49 is beyond the last forecast hour 48 of hrrr"},
      {R"({"date": "20240610", "cycle": 3, "forecast_hour": 19})",
       "forecast_hour 19 is beyond the last forecast hour 18 of hrrr 3z runs"},
      {R"({"model": "gfs", "date": "20240610", "forecast_hour": 385})",
       "forecast_hour 385 is beyond the last forecast hour 384 of gfs"},
  };
  for (const auto& c : cases) {
    const char* request = c.first;
    // Reading and planning both happen inside the call, so a refusal by either one is caught and
    // compared in the same way.
    EXPECT_EQ(value_error([&] { build_render_maps_plan(read(request)); }), c.second) << request;
  }
  // The limits themselves are accepted.
  EXPECT_NO_THROW(build_render_maps_plan(read(R"({"date": "20240610", "cycle": 3, "forecast_hour": 18, "width": 8192})")));
  EXPECT_NO_THROW(build_render_maps_plan(read(R"({"model": "wrf-gdex", "source": "gdex", "date": "20240610",
                                                  "forecast_hour": 23, "bounds": [-100, -90, 30, 40]})")));
}

}  // namespace
}  // namespace ombrix_python
