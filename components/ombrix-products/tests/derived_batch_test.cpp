// Derived batches end to end on the loopback archive's HRRR-like map run (files written by
// ecCodes): planning, run resolution, loading, computing on the domain's crop, the heavy
// entraining-CAPE maps, the render window and the report; and the render styles on small grids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

#include "model_archive.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_products/derived/batch.hpp"
#include "ombrix_products/derived/compute.hpp"
#include "ombrix_products/derived/fields_cache.hpp"
#include "ombrix_products/derived/render_jobs.hpp"
#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/ecape/map_fields.hpp"
#include "ombrix_products/cache.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/heavy_volume.hpp"
#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/gridded/surface.hpp"
#include "ombrix_products/heavy/guard.hpp"
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_products/publication_provenance.hpp"
#include "ombrix_render/render/layout.hpp"

namespace ombrix_products::derived {
namespace {

using ombrix_core::ModelId;
using ombrix_core::SourceId;
using R = DerivedRecipe;

using testing_archive::kMapDate;
using testing_archive::map_archive;

std::string sha256_of(const std::filesystem::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[256] = {};
  const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
  if (pipe != nullptr) ::pclose(pipe);
  return read ? std::string(line).substr(0, 64) : std::string();
}

// Sets a variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DerivedBatch : public testing::Test {
 protected:
  void SetUp() override {
    map_archive();
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    base_ = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / ("derived-batch-" + name);
    std::filesystem::remove_all(base_);
    request_.model = ModelId::Hrrr;
    request_.date_yyyymmdd = kMapDate;
    request_.cycle_utc = 0;
    request_.forecast_hour = 6;
    const auto conus = *named_geometry::find_built_in_named_geometry("conus")->bounds();
    request_.domain = {"conus", {conus.west, conus.east, conus.south, conus.north}};
    request_.out_dir = base_ / "maps" / "nested";  // not there yet: the batch creates it
    request_.cache_root = base_ / "cache";
    request_.output_width = 1200;
    request_.output_height = 900;
  }

  std::filesystem::path base_;
  DerivedBatchRequest request_;
};

std::vector<std::string> slugs_of(const DerivedBatchReport& report) {
  std::vector<std::string> slugs;
  for (const auto& recipe : report.recipes) slugs.push_back(recipe.recipe_slug);
  return slugs;
}

// Five recipes once each in request order from two downloads; the heavy ones on the domain's
// crop; every map's identity is that of the file; one and four render threads write the same bytes.
TEST_F(DerivedBatch, SixSlugsFromOnePair) {
  request_.recipe_slugs = {"sbcape", "vpd_2m", "srh_0_1km", "sbecape", "ecape_scp", "SBCAPE"};
  request_.domain = {"plains", {-104.0, -88.0, 30.0, 42.0}};
  std::map<std::string, std::string> first_hashes;
  for (const char* threads : {"1", "4"}) {
    const ScopedEnv env("OMBRIX_RENDER_THREADS", threads);
    const DerivedBatchReport report = run_derived_batch(request_);
    EXPECT_EQ(slugs_of(report), (std::vector<std::string>{"sbcape", "vpd_2m", "srh_0_1km", "sbecape", "ecape_scp"}));
    EXPECT_EQ(report.input_fetches.size(), 2u);
    EXPECT_EQ(report.date_yyyymmdd, kMapDate);
    std::map<std::string, std::string> hashes;
    for (const auto& recipe : report.recipes) {
      EXPECT_EQ(recipe.content_identity.sha256, sha256_of(recipe.output_path)) << recipe.recipe_slug;
      EXPECT_EQ(recipe.content_identity.bytes_len, std::filesystem::file_size(recipe.output_path));
      EXPECT_EQ(recipe.output_path.filename(),
                fmt::format("ombrix_hrrr_{}_0z_f006_plains_{}.png", kMapDate, recipe.recipe_slug));
      EXPECT_EQ(recipe.input_fetch_keys.size(), 2u);
      EXPECT_EQ(recipe.source_route, DerivedSourceRoute::CanonicalDerived);
      hashes[recipe.recipe_slug] = recipe.content_identity.sha256;
    }
    const nlohmann::json json = report;
    EXPECT_FALSE(json.contains("blockers"));
    EXPECT_FALSE(json.contains("native_thermo_artifacts"));
    EXPECT_EQ(json["model"], "Hrrr");
    EXPECT_EQ(json["source_mode"], "canonical");
    const auto& heavy = json["shared_timing"]["heavy_timing"];
    EXPECT_EQ(heavy["crop_kind"], "crop");
    EXPECT_LT(heavy["cropped_cells"].get<std::uint64_t>(), heavy["full_cells"].get<std::uint64_t>());
    EXPECT_EQ(heavy["full_cells"], 150 * 90);
    EXPECT_EQ(heavy["pressure_levels"], 8);
    EXPECT_EQ(heavy["pressure_3d_bytes"], 0);
    EXPECT_TRUE(json["shared_timing"].contains("fetch_decode"));
    EXPECT_FALSE(json["shared_timing"].contains("memory_profile"));
    EXPECT_EQ(report.recipes[3].title, "SBECAPE");
    if (first_hashes.empty()) {
      first_hashes = hashes;
    } else {
      EXPECT_EQ(hashes, first_hashes);
    }
  }
}

// Fastest mode has no route for either recipe: the report holds the two blockers and nothing is
// downloaded.
TEST_F(DerivedBatch, FastestModeWithoutRoutesDownloadsNothing) {
  request_.source_mode = ProductSourceMode::Fastest;
  request_.recipe_slugs = {"vpd_2m", "sbecape"};
  map_archive().server().reset();
  const DerivedBatchReport report = run_derived_batch(request_);
  EXPECT_TRUE(report.recipes.empty());
  ASSERT_EQ(report.blockers.size(), 2u);
  EXPECT_EQ(report.blockers[0].recipe_slug, "vpd_2m");
  EXPECT_EQ(report.blockers[1].recipe_slug, "sbecape");
  EXPECT_EQ(report.total_ms, 0u);
  const nlohmann::json json = report;
  EXPECT_EQ(json["shared_timing"],
            (nlohmann::json{{"compute_ms", 0},
                            {"compute_shared", false},
                            {"project_ms", 0},
                            {"native_extract_ms", 0},
                            {"native_compare_ms", 0}}));
  EXPECT_EQ(json["source_mode"], "fastest");
  for (const auto& entry : map_archive().server().log()) EXPECT_NE(entry.method, "GET") << entry.path;
}

// Asked for a day without runs and no cycle: the run of the day before is found, and the report
// and file names carry its date.
TEST_F(DerivedBatch, PreviousDayRunIsNamedForItsDay) {
  request_.date_yyyymmdd = "20240612";
  request_.cycle_utc.reset();
  request_.recipe_slugs = {"vpd_2m"};
  request_.source = SourceId::Aws;
  request_.use_cache = false;
  const DerivedBatchReport report = run_derived_batch(request_);
  EXPECT_EQ(report.date_yyyymmdd, kMapDate);
  EXPECT_EQ(report.cycle_utc, 0);
  ASSERT_EQ(report.recipes.size(), 1u);
  EXPECT_EQ(report.recipes[0].output_path.filename(), fmt::format("ombrix_hrrr_{}_0z_f006_conus_vpd_2m.png", kMapDate));
  EXPECT_EQ(report.input_fetches.size(), 1u);
  // A surface-only batch reports no pair timing.
  EXPECT_FALSE(nlohmann::json(report)["shared_timing"].contains("fetch_decode"));
  EXPECT_FALSE(std::filesystem::exists(request_.cache_root));
}

TEST_F(DerivedBatch, HeavyCellLimitRefusesTheDomain) {
  const ScopedEnv env("OMBRIX_MAX_HEAVY_CELLS", "10");
  request_.recipe_slugs = {"sbecape"};
  try {
    run_derived_batch(request_);
    FAIL() << "the heavy domain was not refused";
  } catch (const ProductsError& e) {
    const std::string text = e.display();
    EXPECT_EQ(text.rfind("Refusing heavy ECAPE/severe compute on ", 0), 0u) << text;
    EXPECT_NE(text.find(" cells × 8 levels for domain conus. Use a smaller region or pass --allow-large-heavy-domain."),
              std::string::npos)
        << text;
  }
  request_.allow_large_heavy_domain = true;
  EXPECT_EQ(run_derived_batch(request_).recipes.size(), 1u);
}

// Without the isobaric file the 2 m map is still made; the recipes that need the file are
// blocked with the loader's reason. With nothing left to make, the batch fails with it.
TEST_F(DerivedBatch, MissingPressureFileBlocksOnlyItsRecipes) {
  request_.recipe_slugs = {"vpd_2m", "sbcape", "sbecape"};
  const auto recipes = plan_derived_recipes(request_.recipe_slugs);
  const severe::PlannedRun run{ombrix_core::CycleSpec::new_cycle(kMapDate, 0), ModelId::Hrrr, SourceId::Aws};
  auto loaded = runtime::load_execution_plan(
      build_derived_execution_plan(run, 6, std::nullopt, std::nullopt, true, true, {}), {request_.cache_root, true});
  loaded.pressure.clear();
  const auto report = run_derived_batch_from_loaded_bundles_with_precomputed(request_, recipes, loaded, std::nullopt);
  EXPECT_EQ(slugs_of(report), (std::vector<std::string>{"vpd_2m"}));
  ASSERT_EQ(report.blockers.size(), 2u);
  EXPECT_EQ(report.blockers[0].recipe_slug, "sbcape");
  EXPECT_EQ(report.blockers[1].recipe_slug, "sbecape");
  EXPECT_EQ(report.blockers[0].reason.rfind("derived surface/pressure pair unavailable: ", 0), 0u)
      << report.blockers[0].reason;
  const std::vector<DerivedRecipe> pressure_only = {R::Sbcape};
  EXPECT_THROW(run_derived_batch_from_loaded_bundles_with_precomputed(request_, pressure_only, loaded, std::nullopt),
               ProductsError);
}

// A native field the downloaded file does not hold blocks its recipe and the batch goes on. (The
// HRRR native-analysis index patterns of "sfc" select no CAPE message, so the subset fetched for
// the native candidate lacks it.)
TEST_F(DerivedBatch, MissingNativeMessageIsABlocker) {
  request_.source_mode = ProductSourceMode::Fastest;
  // The surface file holds no surface lifted index (0/7/198), the HRRR candidate's message.
  request_.recipe_slugs = {"lifted_index", "vpd_2m"};
  request_.domain = {"plains", {-104.0, -88.0, 30.0, 42.0}};
  const DerivedBatchReport report = run_derived_batch(request_);
  EXPECT_TRUE(report.recipes.empty());
  ASSERT_EQ(report.blockers.size(), 2u);
  EXPECT_EQ(report.blockers[0].recipe_slug, "vpd_2m");
  EXPECT_EQ(report.blockers[1].recipe_slug, "lifted_index");
  EXPECT_EQ(report.blockers[1].reason, "native derived field 'lifted_index' not found in sfc");
  EXPECT_EQ(report.input_fetches.size(), 1u);
}

TEST_F(DerivedBatch, BadInput) {
  const auto refused = [&](const DerivedBatchRequest& request, const std::string& part) {
    try {
      run_derived_batch(request);
      ADD_FAILURE() << "accepted; expected " << part;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  };
  auto request = request_;
  request.recipe_slugs = {"sbcape", "bogus"};
  refused(request, "bogus: ");
  request.recipe_slugs = {"vpd_2m"};
  request.cycle_utc = 24;
  refused(request, "24");
  request.cycle_utc = 0;
  request.date_yyyymmdd = "2024061";
  refused(request, "2024061");
  // A file where the output folder should be.
  request = request_;
  request.recipe_slugs = {"vpd_2m"};
  std::filesystem::create_directories(base_);
  std::ofstream(base_ / "blocked") << "x";
  request.out_dir = base_ / "blocked" / "maps";
  refused(request, "cannot create folder");
  // A domain far from the grid.
  request = request_;
  request.recipe_slugs = {"sbcape"};
  request.domain = {"europe", {0.0, 20.0, 45.0, 55.0}};
  refused(request, "empty");
}

// ---------------------------------------------------------------- planning

TEST(DerivedPlanning, RecipesAndPlans) {
  EXPECT_EQ(plan_derived_recipes({"SBCAPE", "sbcape", "ml-cape", "mlcape"}), (std::vector<DerivedRecipe>{R::Sbcape, R::Mlcape}));
  EXPECT_TRUE(plan_derived_recipes({}).empty());
  try {
    plan_derived_recipes({"sbcape", "bogus"});
    ADD_FAILURE();
  } catch (const ProductsError& e) {
    EXPECT_EQ(std::string(e.display()).rfind("bogus: ", 0), 0u) << e.display();
    EXPECT_NE(e.display().find("bogus", 7), std::string::npos);
  }

  const severe::PlannedRun gfs{ombrix_core::CycleSpec::new_cycle("20240610", 18), ModelId::Gfs, SourceId::Aws};
  const auto plan = build_derived_execution_plan(gfs, 6, std::nullopt, std::nullopt, true, true, {});
  ASSERT_EQ(plan.bundles.size(), 2u);
  EXPECT_EQ(plan.fetch_keys().size(), 1u);
  EXPECT_EQ(plan.fetch_keys()[0].product, "pgrb2.0p25");
  for (const auto& bundle : plan.bundles) {
    ASSERT_EQ(bundle.aliases.size(), 1u);
    EXPECT_EQ(bundle.aliases.begin()->logical_family, "pgrb2.0p25");
  }

  const severe::PlannedRun hrrr{ombrix_core::CycleSpec::new_cycle("20240610", 18), ModelId::Hrrr, SourceId::Aws};
  const auto surface_only = build_derived_execution_plan(hrrr, 6, std::nullopt, std::nullopt, false, true, {});
  ASSERT_EQ(surface_only.bundles.size(), 1u);
  EXPECT_EQ(surface_only.bundles[0].planned.product, "sfc");
  EXPECT_EQ(surface_only.bundles[0].aliases.begin()->native_product, "sfc");
  EXPECT_EQ(surface_only.bundles[0].aliases.begin()->logical_family, "sfc");

  const auto fastest = plan_native_thermo_routes_with_surface_product(
      ModelId::Hrrr, std::vector<DerivedRecipe>{R::Sbcape, R::Mlcape}, ProductSourceMode::Fastest, std::nullopt);
  ASSERT_EQ(fastest.native_candidates.size(), 2u);
  const auto natives = build_derived_execution_plan(hrrr, 6, std::nullopt, std::nullopt, false, false,
                                                    fastest.native_candidates);
  ASSERT_EQ(natives.bundles.size(), 1u);
  EXPECT_EQ(natives.bundles[0].aliases.begin()->logical_family,
            "thermo-native:" + fastest.native_candidates[0].candidate.fetch_product);
  EXPECT_TRUE(build_derived_execution_plan(hrrr, 6, std::nullopt, std::nullopt, false, false, {}).bundles.empty());
}

// ---------------------------------------------------------------- heavy guard and ECAPE fields

TEST(HeavyGuard, CellLimitForms) {
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {std::nullopt, 1'500'000}, {"0", 1'500'000},  {"-5", 1'500'000},
      {" 100", 1'500'000},       {"abc", 1'500'000}, {"", 1'500'000},
      {"18446744073709551616", 1'500'000},           {"+2000", 2000}, {"18446744073709551615", 18446744073709551615ull}};
  for (const auto& [text, limit] : cases) {
    EXPECT_EQ(heavy::heavy_domain_cell_limit_for(text ? std::optional<std::string_view>(*text) : std::nullopt), limit)
        << text.value_or("(unset)");
  }
}

TEST(EcapeMapFields, RatioNeedsFiniteValuesAndEnoughCape) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<double> ecape = {50, 50, 50, 50, nan, 0};
  const std::vector<double> cape = {100, 99.9, nan, inf, 1000, 0, 7};
  const auto ratio = ecape::ecape_cape_ratio(ecape, cape);
  ASSERT_EQ(ratio.size(), 6u);
  EXPECT_DOUBLE_EQ(ratio[0], 0.5);
  for (std::size_t i = 1; i < ratio.size(); ++i) EXPECT_TRUE(std::isnan(ratio[i])) << i;
}

// The map fields of the archive's pair: thirteen without native CAPE, one more per native CAPE.
TEST_F(DerivedBatch, EcapeFieldsFollowTheNativeCapeMembers) {
  const auto folder = map_archive().root() / "aws" / (std::string("hrrr.") + kMapDate) / "conus";
  std::ifstream sfc_in(folder / "hrrr.t00z.wrfsfcf06.grib2", std::ios::binary);
  std::ifstream prs_in(folder / "hrrr.t00z.wrfprsf06.grib2", std::ios::binary);
  const std::vector<std::uint8_t> sfc{std::istreambuf_iterator<char>(sfc_in), {}};
  const std::vector<std::uint8_t> prs{std::istreambuf_iterator<char>(prs_in), {}};
  auto surface = gridded::load_or_decode_surface(base_ / "unused.bin", sfc, {}, false).value;
  const auto pressure = gridded::decode_pressure_with_shape(prs).fields;
  surface.native_sbcape_jkg.reset();
  surface.native_mucape_jkg.reset();
  ASSERT_TRUE(surface.native_mlcape_jkg.has_value());
  const auto volume = gridded::prepare_heavy_volume_timed(surface, pressure, false);
  const auto with_ml = ecape::compute_ecape_map_fields_with_prepared_volume(surface, pressure, volume);
  ASSERT_EQ(with_ml.fields.size(), 14u);
  EXPECT_EQ(with_ml.fields.back().product, ombrix_render::weather::WeatherProduct::MlEcapeNativeCapeRatio);
  surface.native_mlcape_jkg.reset();
  const auto plain = ecape::compute_ecape_map_fields_with_prepared_volume(surface, pressure, volume);
  ASSERT_EQ(plain.fields.size(), 13u);
  // Failed columns are missing, not zero; the derived ratio is ECAPE over the parcel's CAPE.
  const auto& sb = plain.fields[0].values;
  const auto& ratio = plain.fields[3].values;
  std::size_t missing = 0, checked = 0;
  for (std::size_t i = 0; i < sb.size(); ++i) {
    if (std::isnan(sb[i])) ++missing;
    if (std::isfinite(ratio[i])) {
      ++checked;
      EXPECT_GT(ratio[i], 0.0) << i;
      EXPECT_LT(ratio[i], 2.0) << i;
    }
  }
  EXPECT_LE(missing, plain.failure_count);
  EXPECT_GT(checked, sb.size() / 20);
}

// ---------------------------------------------------------------- render styles on a small grid

struct SmallGrid {
  ombrix_core::LatLonGrid grid;
  ProjectedMap projected;
  DerivedComputedFields fields;
};

SmallGrid small_grid() {
  SmallGrid g;
  const std::size_t nx = 24, ny = 16;
  std::vector<float> lat, lon;
  std::vector<double> cape, wind;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      lat.push_back(static_cast<float>(45.0 - j));
      lon.push_back(static_cast<float>(-105.0 + i));
      cape.push_back(250.0 * static_cast<double>(i));
      wind.push_back(10.0);
    }
  }
  g.grid = ombrix_core::LatLonGrid::new_grid(nx, ny, lat, lon);
  g.projected = direct::build_projected_map_with_projection(lat, lon, std::nullopt, {-105.0, -82.0, 30.0, 45.0}, 1.3);
  g.fields.sbcape_jkg = cape;
  g.fields.mucape_jkg = cape;
  g.fields.theta_e_2m_k = std::vector<double>(nx * ny, 330.0);
  g.fields.surface_u10_ms = wind;
  return g;
}

DerivedRenderArtifact artifact_of(const SmallGrid& g, DerivedRecipe recipe, std::uint8_t contour_mode,
                                  std::uint64_t densify = 1) {
  return build_render_artifact_with_contour_mode(recipe, g.grid, g.projected, "20240611", SourceId::Aws,
                                                 ModelId::Hrrr, 6, 6, 800, 600, g.fields, contour_mode, densify);
}

TEST(DerivedRenderStyle, CapeBandsAndTheirLines) {
  const SmallGrid g = small_grid();
  const auto bands = artifact_of(g, R::Sbcape, 3);
  const auto scale = bands.request.scale.resolved_discrete();
  EXPECT_EQ(scale.levels, (std::vector<double>{250, 500, 1000, 1500, 2000, 3000, 4000, 5000}));
  EXPECT_EQ(scale.colors, ombrix_render::weather::weather_palette(ombrix_render::weather::WeatherPalette::Cape));
  EXPECT_EQ(bands.request.tick_step, 500.0);
  EXPECT_FALSE(bands.request.overlay_polygon_fills.empty());
  // Contour lines come after the basemap's lines.
  const auto contour_lines = [](const MapRenderRequest& request) {
    return std::count_if(request.line_overlays.begin(), request.line_overlays.end(), [](const auto& line) {
      return line.color == ombrix_render::request::Color{84, 44, 18, 215} && line.width == 2u;
    });
  };
  EXPECT_GT(contour_lines(bands.request), 0);
  for (const float v : bands.request.field.values) EXPECT_TRUE(std::isnan(v));
  EXPECT_FLOAT_EQ(bands.field.values[5], 1250.0f);  // the artifact keeps the values
  EXPECT_EQ(bands.request.subtitle_left, "20240611 6Z F006  hrrr");
  EXPECT_EQ(bands.request.subtitle_right, "source: aws");

  const auto raster = artifact_of(g, R::Sbcape, 0);
  EXPECT_TRUE(raster.request.overlay_polygon_fills.empty());
  EXPECT_FLOAT_EQ(raster.request.field.values[5], 1250.0f);

  const auto mucape = artifact_of(g, R::Mucape, 3);
  EXPECT_EQ(mucape.request.scale.resolved_discrete().levels, raster.request.scale.resolved_discrete().levels);
  EXPECT_EQ(contour_lines(mucape.request), 0);
  EXPECT_EQ(mucape.request.line_overlays.size(), raster.request.line_overlays.size());
  EXPECT_FALSE(mucape.request.overlay_polygon_fills.empty());

  const auto dense = artifact_of(g, R::Sbcape, 3, 2);
  EXPECT_GT(dense.request.scale.resolved_discrete().levels.size(), scale.levels.size());
}

TEST(DerivedRenderStyle, Refusals) {
  SmallGrid g = small_grid();
  const auto text_of = [&](DerivedRecipe recipe) -> std::string {
    try {
      artifact_of(g, recipe, 0);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(text_of(R::Sbecape), "heavy derived recipe 'sbecape' must render through the cropped ECAPE path");
  EXPECT_EQ(text_of(R::Mlcape), "derived field 'mlcape_jkg' was not computed for requested recipe 'mlcape'");
  EXPECT_EQ(text_of(R::ThetaE2m10mWinds),
            "derived field 'surface_v10_ms' was not computed for requested recipe 'theta_e_2m_10m_winds'");
  g.fields.surface_v10_ms = g.fields.surface_u10_ms;
  const auto theta = artifact_of(g, R::ThetaE2m10mWinds, 0);
  ASSERT_EQ(theta.request.wind_barbs.size(), 1u);
  EXPECT_FLOAT_EQ(theta.request.wind_barbs[0].u[0], static_cast<float>(10.0 * 1.9438445));
}

TEST(DerivedRenderStyle, BarbStridesFollowTheVisiblePoints) {
  const std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> cases = {
      {300, 180, 10, 10}, {60, 30, 3, 3}, {6000, 3000, 128, 96}};
  for (const auto& [nx, ny, sx, sy] : cases) {
    ProjectedMap map;
    // Only the first nx x ny points; the grid is twice as wide, the rest lies outside.
    const std::size_t grid_nx = nx * 2;
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < grid_nx; ++i) {
        map.x.push_back(static_cast<double>(i));
        map.y.push_back(static_cast<double>(j));
      }
    }
    map.x_min = 0;
    map.x_max = static_cast<double>(nx - 1);
    map.y_min = 0;
    map.y_max = static_cast<double>(ny - 1);
    const auto layer = surface_wind_barb_layer(grid_nx, ny, map, {}, {});
    EXPECT_EQ(layer.stride_x, sx) << nx;
    EXPECT_EQ(layer.stride_y, sy) << ny;
  }
}

TEST(DerivedRenderStyle, TitlesAndDatasetTokens) {
  DerivedBatchRequest request;
  request.model = ModelId::WrfGdex;
  EXPECT_EQ(derived_title_for_request(request, "2 m Heat Index"), "2 m Heat Index (d612005)");
  request.pressure_product_override = "d640000-hist3d";
  EXPECT_EQ(derived_title_for_request(request, "2 m Heat Index"), "2 m Heat Index (d640000)");
  request.model = ModelId::Hrrr;
  EXPECT_EQ(derived_title_for_request(request, "2 m Heat Index"), "2 m Heat Index");
}

// A failing job ends the window with its text; the jobs already running still write their maps.
// The 2 m maps of a domain drawn from the window of the surface grid their frame shows are the
// whole grid's maps, byte for byte (fills, barbs, basemap, place labels), for a metro and a region.
TEST_F(DerivedBatch, SurfaceMapsFromTheFramesWindowAreTheWholeGridsMaps) {
  const auto folder = map_archive().root() / "aws" / (std::string("hrrr.") + kMapDate) / "conus";
  std::ifstream sfc_in(folder / "hrrr.t00z.wrfsfcf06.grib2", std::ios::binary);
  const std::vector<std::uint8_t> sfc{std::istreambuf_iterator<char>(sfc_in), {}};
  const auto surface = gridded::load_or_decode_surface(base_ / "unused.bin", sfc, {}, false).value;
  std::vector<DerivedRecipe> jobs;
  for (const char* slug : {"theta_e_2m_10m_winds", "vpd_2m", "heat_index_2m"}) jobs.push_back(DerivedRecipe::parse(slug).value());
  const auto fields = compute_surface_only_derived_fields(surface, jobs);
  const auto grid = surface.core_grid();
  request_.output_width = 500;
  request_.output_height = 400;
  request_.place_label_overlay = places::PlaceLabelOverlay{{}, places::PlaceLabelDensity::Major};
  const std::vector<std::string> keys = {"k"};
  const std::vector<shared_context::DomainSpec> domains = {{"tx_dallas_fort_worth", {-98.5, -95.5, 31.7, 33.8}},
                                           {"southern_plains", {-109.0, -90.0, 25.0, 40.5}}};
  for (const auto& domain : domains) {
    request_.domain = domain;
    const auto frame = direct::build_projected_map_with_projection(
        grid.lat_deg, grid.lon_deg, surface.projection, domain.bounds,
        ombrix_render::render::map_frame_aspect_ratio(500, 400, true, true));
    const auto window = cut_canonical_to_frame_window(request_, grid, frame, fields);
    ASSERT_TRUE(window) << domain.slug;
    EXPECT_LT(window->grid.nx * window->grid.ny, grid.nx * grid.ny) << domain.slug;
    request_.out_dir = base_ / domain.slug / "whole";
    std::filesystem::create_directories(request_.out_dir);
    const DerivedRenderContext whole{request_, grid, surface.projection, frame, kMapDate, 0, SourceId::Aws, fields, keys};
    const auto from_whole = render_derived_output_window_on(jobs, whole, 1);
    request_.out_dir = base_ / domain.slug / "window";
    std::filesystem::create_directories(request_.out_dir);
    const DerivedRenderContext cut{request_, window->grid,   surface.projection, window->frame, kMapDate, 0,
                                   SourceId::Aws, window->fields, keys,         &grid};
    const auto from_window = render_derived_output_window_on(jobs, cut, 1);
    ASSERT_EQ(from_window.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(from_window[i].content_identity.sha256, from_whole[i].content_identity.sha256)
          << domain.slug << " " << from_whole[i].recipe_slug;
    }
  }
  // Bands drawn as polygons are traced over the whole grid.
  request_.contour_mode = 3;
  const auto frame = direct::build_projected_map_with_projection(grid.lat_deg, grid.lon_deg, surface.projection,
                                                                 domains[0].bounds, 1.25);
  EXPECT_FALSE(cut_canonical_to_frame_window(request_, grid, frame, fields));
}

// The 2 m fields the hour computed once on the whole grid are what every domain draws: cut to the
// domain's window they give the maps the domain would draw from its own computation, and a domain
// given other fields draws those, so it computes none of its own.
TEST_F(DerivedBatch, SurfaceMapsOfEveryDomainAreDrawnFromTheHoursFields) {
  request_.recipe_slugs = {"vpd_2m", "theta_e_2m_10m_winds"};
  request_.output_width = 500;
  request_.output_height = 400;
  const auto recipes = plan_derived_recipes(request_.recipe_slugs);
  const severe::PlannedRun run{ombrix_core::CycleSpec::new_cycle(kMapDate, 0), ModelId::Hrrr, SourceId::Aws};
  const auto loaded = runtime::load_execution_plan(
      build_derived_execution_plan(run, 6, std::nullopt, std::nullopt, false, true, {}), {request_.cache_root, true});
  const auto prepared = prepare_shared_derived_fields(request_, recipes, loaded);
  ASSERT_TRUE(prepared);
  ASSERT_FALSE(prepared->shared_timing);  // the surface file alone
  auto other = prepared;
  for (double& v : *other->fields.vpd_2m_hpa) v = std::isfinite(v) ? v + 7.0 : v;

  const auto digests = [&](const std::string& folder, const std::optional<PreparedSharedDerivedFields>& fields) {
    request_.out_dir = base_ / request_.domain.slug / folder;
    std::map<std::string, std::string> out;
    for (const auto& r : run_derived_batch_from_loaded_bundles_with_precomputed(request_, recipes, loaded, fields).recipes) {
      out[r.recipe_slug] = r.content_identity.sha256;
    }
    return out;
  };
  // A city inside the grid (its maps cut to a window) and a box holding the whole grid.
  for (const shared_context::DomainSpec& domain :
       {shared_context::DomainSpec{"tx_dallas_fort_worth", {-98.5, -95.5, 31.7, 33.8}}, request_.domain}) {
    request_.domain = domain;
    const auto own = digests("own", std::nullopt);
    ASSERT_EQ(own.size(), 2u) << domain.slug;
    EXPECT_EQ(digests("hour", prepared), own) << domain.slug;
    const auto from_other = digests("other", other);
    EXPECT_NE(from_other.at("vpd_2m"), own.at("vpd_2m")) << domain.slug;
    EXPECT_EQ(from_other.at("theta_e_2m_10m_winds"), own.at("theta_e_2m_10m_winds")) << domain.slug;
  }
}

// The hour of the kept-fields tests: three recipes of the map run, their plan, and the entries of
// their fields.
class KeptDerivedFields : public DerivedBatch {
 protected:
  void SetUp() override {
    DerivedBatch::SetUp();
    request_.recipe_slugs = {"sbcape", "vpd_2m", "srh_0_1km"};
    recipes_ = plan_derived_recipes(request_.recipe_slugs);
  }

  // The fields of `which` as an hour prepares them from the plan's downloads (the cache's when
  // there) and their decodes.
  DerivedComputedFields prepare(std::span<const DerivedRecipe> which) {
    auto loaded = runtime::load_execution_plan(plan_, {request_.cache_root, true});
    return prepared_from(loaded, which);
  }

  // The fields of `which` prepared from `set`, then kept as the hour keeps them.
  DerivedComputedFields prepared_from(runtime::LoadedBundleSet& set, std::span<const DerivedRecipe> which) {
    const auto prepared = prepare_shared_derived_fields_taking_heights(request_, which, set);
    EXPECT_TRUE(prepared);
    if (!prepared) return {};
    keep_shared_derived_fields(*prepared);
    return prepared->fields;
  }

  // The cache's files whose names hold `part`.
  std::vector<std::filesystem::path> files_named(const std::string& part) const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(request_.cache_root)) {
      if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path());
    }
    return out;
  }

  // The entry of the recipes' fields computed by `build` from downloads of these digests; the
  // digests of the cached downloads and this build when not given.
  struct EntryOf {
    std::optional<std::string> build;
    std::optional<std::string> surface_sha256;
    std::optional<std::string> pressure_sha256;
  };
  DerivedFieldsEntry entry_of(const runtime::LoadedBundleSet& loaded, const EntryOf& of = {}) const {
    const auto pair = loaded.require_surface_pressure_pair().value();
    const auto& surface = loaded.fetched_for(*pair.surface_bundle)->file;
    const auto& pressure = loaded.fetched_for(*pair.pressure_bundle)->file;
    const std::string surface_sha = of.surface_sha256.value_or(surface.fetched.bytes_sha256);
    const std::string pressure_sha = of.pressure_sha256.value_or(pressure.fetched.bytes_sha256);
    const std::string build = of.build.value_or(publication_provenance::build_identity_of_this_process().value());
    return derived_fields_entry(request_.cache_root, {surface.request, surface_sha}, {pressure.request, pressure_sha},
                                recipes_, build);
  }

  std::vector<DerivedRecipe> recipes_;
  const severe::PlannedRun run_{ombrix_core::CycleSpec::new_cycle(kMapDate, 0), ModelId::Hrrr, SourceId::Aws};
  const planner::ExecutionPlan plan_ =
      build_derived_execution_plan(run_, 6, std::nullopt, std::nullopt, true, true, {});
};

// Changes the payload of an entry file and makes the digest its envelope holds of it again, so that
// what refuses the entry is the change, not the digest.
void rewrite_payload(const std::filesystem::path& path, const std::function<void(std::string&)>& change) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string payload = bytes.substr(cache::kEnvelopeHeaderBytes);
  change(payload);
  const std::string digest =
      ombrix_io::cache::sha256_hex({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  bytes = bytes.substr(0, cache::kEnvelopeHeaderBytes) + payload;
  bytes.replace(4 + 8 + 8, digest.size(), digest);  // behind the version, the length and the digest's length
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The fields the hour computed from its surface/isobaric pair are kept beside the decoded volume
// and read back by the next hour drawn from the same cached downloads, which then need not decode
// the volume's members. Only an entry for the same recipes is read; a damaged one, or one whose
// grids are named otherwise, is moved aside and the fields computed again; a fresh download is
// never served fields computed from the bytes before it.
TEST_F(KeptDerivedFields, HourFieldsAreKeptForTheSameCachedDownloads) {
  const DerivedComputedFields computed = prepare(recipes_);  // downloaded now: computed and kept
  ASSERT_TRUE(computed.sbcape_jkg && computed.vpd_2m_hpa && computed.srh_01km_m2s2);
  const auto kept = files_named("derived-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].parent_path().filename(), "decoded");

  // The entry is what the next hour reads: one holding other values gives those values.
  const auto loaded = runtime::load_execution_plan(plan_, {request_.cache_root, true});
  const auto pair = loaded.require_surface_pressure_pair().value();
  const auto& surface = pair.surface->value;
  const auto entry = entry_of(loaded);
  ASSERT_EQ(entry.path, kept[0]);
  auto other = computed;
  for (double& v : *other.sbcape_jkg) v += 1000.0;
  store_derived_fields(entry, other);
  EXPECT_EQ(prepare(recipes_), other);
  // Other recipes have an entry of their own.
  const std::vector<DerivedRecipe> fewer = {R::Sbcape};
  EXPECT_EQ(*prepare(fewer).sbcape_jkg, *computed.sbcape_jkg);
  EXPECT_EQ(files_named("derived-").size(), 2u);

  // Drawn again from the cached downloads, the volume is loaded as its levels alone while the
  // entry is there under its key: the fields are the entry's, or, when the entry does not read,
  // computed from the members decoded then.
  const auto drawn_again = [&](bool kept_expected) {
    auto fetched = runtime::fetch_execution_plan(plan_, {request_.cache_root, true});
    const bool kept_now = derived_fields_kept(request_, recipes_, fetched);
    EXPECT_EQ(kept_now, kept_expected);
    const auto members = kept_now ? gridded::PressureMembers::LevelsOnly : gridded::PressureMembers::Thermodynamic;
    return runtime::decode_loaded_execution_plan(std::move(fetched), {request_.cache_root, true, members});
  };
  {
    auto set = drawn_again(true);
    const auto& volume = set.require_surface_pressure_pair().value().pressure->value;
    EXPECT_TRUE(volume.temperature_c_3d.empty() && volume.gh_m_3d.empty());
    EXPECT_EQ(volume.pressure_levels_hpa, pair.pressure->value.pressure_levels_hpa);
    EXPECT_EQ(prepared_from(set, recipes_), other);
  }

  // Entries that do not read: a flipped value, a cut file, a grid under another name (its digest
  // made again), each moved aside; a foreign key, left for the fields computed now to replace.
  // Whether the volume's members are spared is told from the file's head, which shows the cut
  // (its length) and the key. Each time the fields are computed again and kept.
  struct Damage {
    const char* how;
    bool head_reads;
    bool moved_aside;
  };
  const Damage damages[] = {{"value", true, true}, {"cut", false, true}, {"name", true, true}, {"key", false, false}};
  std::size_t moved_aside = 0;
  for (const auto& [how, head_reads, moves_aside] : damages) {
    store_derived_fields(entry, other);
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(entry.path));
    if (std::string_view(how) == "value") {
      std::fstream f(entry.path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(size / 2);  // inside a grid's values
      const int byte = f.get();
      f.seekp(size / 2);
      f.put(static_cast<char>(byte ^ 0x40));
    } else if (std::string_view(how) == "key") {
      std::fstream f(entry.path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(cache::kEnvelopeHeaderBytes + 8);  // the key text's first byte, behind its length
      f.put('X');
    } else if (std::string_view(how) == "name") {
      rewrite_payload(entry.path, [](std::string& payload) {
        const auto at = payload.find("vpd_2m_hpa");
        ASSERT_NE(at, std::string::npos) << "the grid is kept under its name";
        payload[at + 9] = 'X';
      });
    } else {
      std::filesystem::resize_file(entry.path, static_cast<std::uintmax_t>(size - 100));
    }
    if (moves_aside) ++moved_aside;
    auto set = drawn_again(head_reads);
    EXPECT_EQ(prepared_from(set, recipes_), computed) << how;
    EXPECT_EQ(load_derived_fields(entry, surface.nx * surface.ny), computed) << how;
    EXPECT_EQ(files_named(".corrupt-").size(), moved_aside) << how;
  }
  // An entry of another grid size is not served either.
  store_derived_fields(entry, other);
  EXPECT_FALSE(load_derived_fields(entry, surface.nx * surface.ny + 1));

  // The isobaric file downloaded afresh: the entry made from the bytes before is not read.
  store_derived_fields(entry, other);
  const auto [bytes_path, meta_path] = ombrix_io::cache::fetch_cache_paths(
      request_.cache_root, loaded.fetched_for(*pair.pressure_bundle)->file.request);
  std::filesystem::remove(bytes_path);
  std::filesystem::remove(meta_path);
  auto fresh = runtime::fetch_execution_plan(plan_, {request_.cache_root, true});
  EXPECT_FALSE(derived_fields_kept(request_, recipes_, fresh));
  fresh = runtime::decode_loaded_execution_plan(std::move(fresh), {request_.cache_root, true});
  EXPECT_EQ(prepared_from(fresh, recipes_), computed);
  EXPECT_EQ(load_derived_fields(entry, surface.nx * surface.ny), computed);
}

// An entry in the place of this hour's fields but computed by another build, or from other bytes
// of either download, is stale: it is not served (nor does it spare the volume's decode), and the
// fields computed again replace it in its place, without anything moved aside as damaged.
TEST_F(KeptDerivedFields, EntriesOfAnotherBuildOrOtherDownloadBytesAreComputedAgainAndReplaced) {
  const DerivedComputedFields computed = prepare(recipes_);
  const auto loaded = runtime::load_execution_plan(plan_, {request_.cache_root, true});
  const auto pair = loaded.require_surface_pressure_pair().value();
  const auto points = pair.surface->value.nx * pair.surface->value.ny;
  const auto entry = entry_of(loaded);
  auto other = computed;
  for (double& v : *other.vpd_2m_hpa) v += 5.0;

  const std::string elsewhere(64, 'e');
  const std::pair<const char*, EntryOf> stale[] = {
      {"another build", {std::string(40, '0'), std::nullopt, std::nullopt}},
      {"other surface bytes", {std::nullopt, elsewhere, std::nullopt}},
      {"other isobaric bytes", {std::nullopt, std::nullopt, elsewhere}},
  };
  for (const auto& [what, of] : stale) {
    const auto written = entry_of(loaded, of);
    ASSERT_EQ(written.path, entry.path) << what;
    store_derived_fields(written, other);
    ASSERT_EQ(load_derived_fields(written, points), other) << what;

    auto fetched = runtime::fetch_execution_plan(plan_, {request_.cache_root, true});
    EXPECT_FALSE(derived_fields_kept(request_, recipes_, fetched)) << what;
    auto set = runtime::decode_loaded_execution_plan(std::move(fetched), {request_.cache_root, true});
    EXPECT_EQ(prepared_from(set, recipes_), computed) << what;
    EXPECT_EQ(load_derived_fields(entry, points), computed) << what;
    EXPECT_FALSE(load_derived_fields(written, points)) << what;
  }
  EXPECT_TRUE(files_named(".corrupt-").empty());
  EXPECT_EQ(files_named("derived-").size(), 1u);

  // Another run downloads the isobaric file again into the same folder and is served other bytes
  // (the same messages in another order): the hour drawn from the cache after it is not served the
  // fields kept from the bytes before.
  store_derived_fields(entry, other);
  EXPECT_EQ(prepare(recipes_), other);
  const auto& pressure_file = loaded.fetched_for(*pair.pressure_bundle)->file;
  std::vector<std::uint8_t> reordered;
  {
    const auto bytes = pressure_file.bytes();
    std::vector<std::span<const std::uint8_t>> messages;
    for (std::size_t at = 0; at + 16 <= bytes.size();) {
      ASSERT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 4), "GRIB");
      std::uint64_t length = 0;
      for (std::size_t i = 8; i < 16; ++i) length = length << 8 | bytes[at + i];
      ASSERT_LE(length, bytes.size() - at);
      messages.push_back(bytes.subspan(at, length));
      at += length;
    }
    ASSERT_GT(messages.size(), 1u);
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) reordered.insert(reordered.end(), m->begin(), m->end());
  }
  ombrix_io::cache::store_cached_fetch(
      request_.cache_root, pressure_file.request,
      {reordered, pressure_file.fetched.result.resolved_url, pressure_file.fetched.result.resolved_source});
  auto fetched = runtime::fetch_execution_plan(plan_, {request_.cache_root, true});
  EXPECT_FALSE(derived_fields_kept(request_, recipes_, fetched));
  auto set = runtime::decode_loaded_execution_plan(std::move(fetched), {request_.cache_root, true});
  EXPECT_EQ(prepared_from(set, recipes_), computed);
  // Kept again in the same place, now under the digest of the new bytes.
  const auto after = entry_of(runtime::load_execution_plan(plan_, {request_.cache_root, true}));
  EXPECT_EQ(after.path, entry.path);
  EXPECT_NE(after.key, entry.key);
  EXPECT_EQ(load_derived_fields(after, points), computed);
  EXPECT_EQ(files_named("derived-").size(), 1u);
}

// When the hour's surface file cannot be had, the error of the hour's shared 2 m fields, and of a
// batch computing its own, names why: the download's failure or the decode's, not only that the
// decoded bundle is missing.
TEST_F(DerivedBatch, SurfaceOnlyFieldsNameWhyTheSurfaceFileFailed) {
  request_.recipe_slugs = {"vpd_2m"};
  const auto recipes = plan_derived_recipes(request_.recipe_slugs);
  const severe::PlannedRun run{ombrix_core::CycleSpec::new_cycle(kMapDate, 0), ModelId::Hrrr, SourceId::Aws};
  auto& server = map_archive().server();
  const std::string path = "/aws/hrrr." + std::string(kMapDate) + "/conus/hrrr.t00z.wrfsfcf06.grib2";
  struct Case {
    const char* name;
    nlohmann::json file_rule;  // how the file is served; its inventory is gone in both
    const char* cause;  // what the error must say of the file
  };
  const std::vector<Case> cases = {
      {"gone", {{"status", 404}}, "hrrr.t00z.wrfsfcf06.grib2: status code 404"},
      {"broken", {{"body", "GRIB this is not"}}, "Parse error: Unsupported GRIB edition"},
  };
  for (const auto& c : cases) {
    server.reset();
    server.always(path, c.file_rule);
    server.always(path + ".idx", {{"status", 404}});
    const auto loaded = runtime::load_execution_plan(
        build_derived_execution_plan(run, 6, std::nullopt, std::nullopt, false, true, {}), {request_.cache_root, false});
    const auto failure = loaded.bundle_failure(loaded.plan.bundles.at(0));
    ASSERT_TRUE(failure) << c.name;
    for (const auto& [call, step] :
         std::vector<std::pair<std::function<void()>, std::string>>{
             {[&] { prepare_shared_derived_fields(request_, recipes, loaded); }, "derived surface-only shared prepare"},
             {[&] { run_derived_batch_from_loaded_bundles_with_precomputed(request_, recipes, loaded, std::nullopt); },
              "derived surface-only compute"}}) {
      try {
        call();
        ADD_FAILURE() << c.name << " " << step;
      } catch (const ProductsError& e) {
        EXPECT_EQ(e.display(), step + " missing decoded surface bundle: " + *failure) << c.name;
        EXPECT_NE(e.display().find(c.cause), std::string::npos) << e.display();
      }
    }
  }
  server.reset();
}

TEST(DerivedRenderWindow, FirstFailureEndsTheWindow) {
  const SmallGrid g = small_grid();
  DerivedBatchRequest request;
  request.domain = {"small", {-105.0, -82.0, 30.0, 45.0}};
  request.out_dir = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / ("derived-window-" + std::to_string(::getpid()));
  std::filesystem::create_directories(request.out_dir);
  request.output_width = 400;
  request.output_height = 300;
  const std::vector<std::string> keys = {"k"};
  const std::optional<ombrix_core::GridProjection> projection;
  const DerivedRenderContext context{request, g.grid, projection, g.projected, "20240611", 6, SourceId::Aws, g.fields, keys};
  const std::vector<DerivedRecipe> jobs = {R::Sbcape, R::Mlcape, R::Mucape};
  for (const std::size_t window : {1u, 3u}) {
    try {
      render_derived_output_window_on(jobs, context, window);
      ADD_FAILURE() << window;
    } catch (const ProductsError& e) {
      EXPECT_EQ(e.display(), "derived field 'mlcape_jkg' was not computed for requested recipe 'mlcape'");
    }
  }
  EXPECT_TRUE(std::filesystem::exists(derived_output_path(request, "20240611", 6, "mucape")));
  const std::vector<DerivedRecipe> good = {R::Mucape, R::Sbcape};
  const auto records = render_derived_output_window_on(good, context, 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].recipe_slug, "mucape");
  EXPECT_EQ(records[1].recipe_slug, "sbcape");
  request.source_mode = ProductSourceMode::Fastest;
  EXPECT_THROW(render_derived_output_window_on(good, context, 1), ProductsError);
  std::filesystem::remove_all(request.out_dir);
}

TEST(DerivedCrops, ComputedFieldsAndCachePaths) {
  DerivedComputedFields fields;
  fields.vpd_2m_hpa = std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // 4 x 3
  const auto cropped = crop_computed_fields(fields, 4, {1, 3, 1, 3});
  EXPECT_EQ(cropped.vpd_2m_hpa, (std::vector<double>{5, 6, 9, 10}));
  EXPECT_FALSE(cropped.sbcape_jkg.has_value());

  const ombrix_io::FetchRequest fetch{{ModelId::RrfsA, ombrix_core::CycleSpec::new_cycle("20240610", 18), 6, "prs-na"},
                                      std::nullopt, {}};
  const auto base = gridded::decode_cache_path("/cache", fetch, "surface");
  const auto path = cropped_decode_cache_path("/cache", fetch, "surface", {100, 420, 35, 260});
  EXPECT_EQ(path.parent_path(), base.parent_path());
  EXPECT_EQ(path.filename(), "surface_crop_100_420_35_260.bin");
}

}  // namespace
}  // namespace ombrix_products::derived
