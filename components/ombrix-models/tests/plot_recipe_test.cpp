/*
 * Checks the catalogue of plot recipes and the step that turns a recipe and a model into a fetch
 * plan. A slug is looked up, its fields are checked against what the model can supply, and the
 * result is either a plan with fields, index patterns and a product family, or an error that gives
 * a reason per blocked field. One large table fixes the product family for every recipe and model,
 * while smaller tests look at lookup spelling, exact error texts, selector support and metadata.
 * Much of what is compared is literal text, so rewording a reason or reordering the catalogue
 * shows up here.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "ombrix_models/error.hpp"
#include "ombrix_models/plot_recipe.hpp"

namespace ombrix_models {
namespace {

using ombrix_core::CanonicalField;
using ombrix_core::FieldSelector;
using ombrix_core::ModelId;
using VS = ombrix_core::VerticalSelector;

// Pins positions as well as contents, since the table test further down pairs its rows with the
// catalogue by index. The order is not numeric: 300mb stands between 200mb and 250mb.
TEST(PlotRecipes, CatalogueOrderAndShape) {
  const auto recipes = plot_recipes();
  ASSERT_EQ(recipes.size(), 57u);
  EXPECT_EQ(recipes[0].slug, "200mb_height_winds");
  EXPECT_EQ(recipes[2].slug, "250mb_height_winds");
  EXPECT_EQ(recipes[11].slug, "700mb_temperature_height_winds");
  EXPECT_EQ(recipes[11].title, "700mb Temperature / Height / Winds");
  EXPECT_EQ(recipes[12].slug, "2m_relative_humidity");
  EXPECT_EQ(recipes[25].title, "Cloud Cover, Levels");
  EXPECT_EQ(recipes[39].slug, "700mb_dewpoint_height_winds");
  EXPECT_EQ(recipes[46].slug, "200mb_absolute_vorticity_height_winds");
  EXPECT_EQ(recipes[46].render_style, 19);
  EXPECT_EQ(recipes[56].slug, "smoke_column");
  std::set<std::string> slugs;
  for (const auto& r : recipes) {
    // Fatal, because a recipe without a fill field breaks a basic rule of the catalogue and the
    // slug then tells which one it is.
    ASSERT_NE(r.fill, nullptr) << r.slug;
    slugs.insert(r.slug);
  }
  // A set drops duplicates, so reaching the full 57 proves that no slug occurs twice.
  EXPECT_EQ(slugs.size(), 57u);
  const PlotRecipe* mslp = plot_recipe("mslp_10m_winds");
  EXPECT_EQ(mslp->contour->key, "pressure_reduced_to_mean_sea_level");
  EXPECT_EQ(mslp->barb_v->title, "10m AGL V Wind");
  // The pattern has the form of a GRIB index entry, variable name and level joined by a colon.
  EXPECT_EQ(plot_recipe("500mb_height_winds")->fill->idx_patterns, std::vector<std::string>{"HGT:500 mb"});
}

TEST(PlotRecipes, LookupNormalisesAndMapsLegacyNames) {
  // Surrounding blanks are dropped, letters become lower case and hyphens become underscores. Dots
  // are treated likewise in the next check.
  EXPECT_EQ(plot_recipe("  500MB-Height-Winds ")->slug, "500mb_height_winds");
  // Once normalised this is 500mb_vorticity_height_winds, which is no catalogue slug but an older
  // name mapped to the absolute vorticity recipe.
  EXPECT_EQ(plot_recipe("500mb.vorticity.height.winds")->slug, "500mb_absolute_vorticity_height_winds");
  // The mapping is by whole name and not by a rule: the 200mb counterpart finds nothing, although
  // a 200mb absolute vorticity recipe exists.
  EXPECT_EQ(plot_recipe("200mb_vorticity_height_winds"), nullptr);
  EXPECT_EQ(plot_recipe("nope"), nullptr);
}

// Reduces a plan to its field keys in plan order, so that comparisons also catch a changed order
// or a field listed twice.
std::vector<std::string> keys(const PlotRecipeFetchPlan& plan) {
  std::vector<std::string> out;
  for (const auto* f : plan.fields) out.push_back(f->key);
  return out;
}

TEST(PlotRecipeFetchPlan, PlansFieldsProductsAndPatterns) {
  const auto height = plot_recipe_fetch_plan("200mb_height_winds", ModelId::Hrrr);
  EXPECT_EQ(keys(height), (std::vector<std::string>{"height_200mb", "u_200mb", "v_200mb"}));
  EXPECT_EQ(height.product, "prs");
  // One pattern per field here, in the same order as the fields.
  EXPECT_EQ(height.idx_patterns(), (std::vector<std::string>{"HGT:200 mb", "UGRD:200 mb", "VGRD:200 mb"}));
  EXPECT_TRUE(height.fields_bound);
  EXPECT_TRUE(height.whole_file);
  EXPECT_EQ(height.recipe_slug, "200mb_height_winds");

  const auto mslp = plot_recipe_fetch_plan("mslp_10m_winds", ModelId::Gfs);
  EXPECT_EQ(mslp.fields.size(), 3u);
  // Three fields give five patterns: the pressure field has three alternative variable names, of
  // which a file may carry any, and each wind component has one.
  EXPECT_EQ(mslp.idx_patterns(),
            (std::vector<std::string>{"PRMSL:mean sea level", "MSLMA:mean sea level", "MSLET:mean sea level",
                                      "UGRD:10 m above ground", "VGRD:10 m above ground"}));
  EXPECT_EQ(mslp.product, "pgrb2.0p25");

  // A recipe can draw several fields of equal rank, and each of them enters the plan. For wrf-gdex
  // these cloud layers come from the 3D family, although most single-level recipes in the table
  // use the 2D one.
  const auto levels = plot_recipe_fetch_plan("cloud_cover_levels", ModelId::WrfGdex);
  EXPECT_EQ(keys(levels), (std::vector<std::string>{"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"}));
  EXPECT_EQ(levels.product, "d612005-hist3d");
  // Four separate yes-or-no fields stand behind this single plot, so the plan has to fetch all of
  // them.
  EXPECT_EQ(keys(plot_recipe_fetch_plan("precipitation_type", ModelId::Hrrr)),
            (std::vector<std::string>{"categorical_rain", "categorical_freezing_rain", "categorical_ice_pellets",
                                      "categorical_snow"}));
}

// Returns the error text of a plan that is refused. If planning succeeds the word "planned" comes
// back, which matches no expected text and so makes the failing comparison easy to read.
std::string blocker(std::string_view slug, ModelId model) {
  try {
    plot_recipe_fetch_plan(slug, model);
  } catch (const ModelError& e) {
    return e.display();
  }
  return "planned";
}

TEST(PlotRecipeFetchPlan, BlockersNameTheFieldsAndReasons) {
  // The text starts with the recipe and model and continues with the title of the blocked field
  // and its reason. Height and winds can be supplied by gfs and are therefore not mentioned.
  EXPECT_EQ(blocker("700mb_dewpoint_height_winds", ModelId::Gfs),
            "plot recipe '700mb_dewpoint_height_winds' is not supported for model 'gfs': 700mb Dewpoint: 700mb "
            "Dewpoint is not present in the GFS 0.25-degree pgrb2 file currently wired by ombrix-models; keep it "
            "blocked until a verified direct field or derived dewpoint path is implemented");
  // Both fields of this recipe are blocked, so title and reason appear twice, joined by a
  // semicolon.
  EXPECT_EQ(blocker("composite_reflectivity_uh", ModelId::Gfs),
            "plot recipe 'composite_reflectivity_uh' is not supported for model 'gfs': Composite Reflectivity: "
            "Composite Reflectivity is not wired for model 'gfs'; ombrix-models only has native convective product "
            "fetch planning for HRRR/RRFS-A right now; Updraft Helicity: Updraft Helicity is not wired for model "
            "'gfs'; ombrix-models only has native convective product fetch planning for HRRR/RRFS-A right now");
  // None of the four precipitation fields is available. The reason names each selector as
  // field@level, which shows that this is the general refusal and not one written for a particular
  // field.
  EXPECT_EQ(blocker("precipitation_type", ModelId::EcmwfOpenData),
            "plot recipe 'precipitation_type' is not supported for model 'ecmwf-open-data': Categorical Rain: "
            "selector 'categorical_rain@surface' is not yet supported for model 'ecmwf-open-data' by the ombrix "
            "registry/extractor path; Categorical Freezing Rain: selector 'categorical_freezing_rain@surface' is not "
            "yet supported for model 'ecmwf-open-data' by the ombrix registry/extractor path; Categorical Ice "
            "Pellets: selector 'categorical_ice_pellets@surface' is not yet supported for model 'ecmwf-open-data' by "
            "the ombrix registry/extractor path; Categorical Snow: selector 'categorical_snow@surface' is not yet "
            "supported for model 'ecmwf-open-data' by the ombrix registry/extractor path");
  // The reason points to a derived product under another name, theta_e_2m_10m_winds. The recipe
  // stays in the catalogue so that a caller using the older slug gets this hint and not an
  // unknown-recipe error.
  EXPECT_EQ(blocker("2m_theta_e_10m_winds", ModelId::Hrrr),
            "plot recipe '2m_theta_e_10m_winds' is not supported for model 'hrrr': 2m AGL Theta-e: 2m Theta-e is "
            "surface-derived rather than native; HRRR exposes it through the derived product 'theta_e_2m_10m_winds' "
            "(legacy plot-recipe slug '2m_theta_e_10m_winds'), not as a direct/native GRIB recipe.");
  EXPECT_EQ(blocker("1h_qpf", ModelId::Gfs),
            "plot recipe '1h_qpf' is not supported for model 'gfs': 1h QPF: 1h QPF is not yet exposed as a generic "
            "native recipe because APCP accumulation windows vary by model and forecast hour.");
  // rrfs-a is refused here although it can supply reflectivity and updraft helicity, so support
  // for one native field says nothing about another.
  EXPECT_EQ(blocker("simulated_ir_satellite", ModelId::RrfsA),
            "plot recipe 'simulated_ir_satellite' is not supported for model 'rrfs-a': Simulated IR Satellite: "
            "Simulated IR Satellite is only verified and wired for HRRR right now; the native GRIB signature is not "
            "verified yet for model 'rrfs-a'");
  EXPECT_EQ(blocker("smoke_pm25_native", ModelId::Gfs),
            "plot recipe 'smoke_pm25_native' is not supported for model 'gfs': 8m AGL Smoke Mass Density: 8m AGL "
            "Smoke Mass Density is only verified and wired for HRRR wrfnat right now; the native smoke GRIB "
            "signature is not verified yet for model 'gfs'");
  // Same recipe shape as the dewpoint case: only the fill field is refused, while height and winds
  // exist in the ECMWF product.
  EXPECT_EQ(blocker("500mb_absolute_vorticity_height_winds", ModelId::EcmwfOpenData),
            "plot recipe '500mb_absolute_vorticity_height_winds' is not supported for model 'ecmwf-open-data': 500mb "
            "Absolute Vorticity: 500mb Absolute Vorticity is not present in the ECMWF open-data 'oper' pressure "
            "product currently wired by ombrix-models");
  EXPECT_EQ(blocker("visibility", ModelId::WrfGdex),
            "plot recipe 'visibility' is not supported for model 'wrf-gdex': Visibility: Visibility is not part of "
            "the current WRF/GDEX one-off path; no verified wrfout visibility field is wired yet");
  // An unknown slug is repeated exactly as the caller wrote it, not in its normalised form.
  EXPECT_EQ(blocker("Unknown-Recipe", ModelId::Hrrr), "unknown plot recipe 'Unknown-Recipe'");
}

// Plans every catalogue recipe for every model and compares the product family. For example,
// 1km_reflectivity is planned from nat for hrrr, from prs-conus for rrfs-a and from d612005-hist2d
// for wrf-gdex, and is refused for gfs and ecmwf-open-data. A new recipe needs a row at the same
// position as in the catalogue, and a new model needs another column in each row.
TEST(PlotRecipeFetchPlan, ProductFamilyOfEveryRecipeAndModel) {
  // Per recipe, the product family planned for hrrr, gfs, ecmwf-open-data,
  // rrfs-a and wrf-gdex; empty where the model cannot supply the recipe.
  const std::pair<std::string, std::array<std::string, 5>> table[] = {
      {"200mb_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"300mb_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"250mb_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"500mb_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"700mb_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"850mb_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"200mb_temperature_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"300mb_temperature_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"250mb_temperature_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"500mb_temperature_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"850mb_temperature_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"700mb_temperature_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"2m_relative_humidity", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"2m_relative_humidity_10m_winds", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"2m_temperature", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"2m_temperature_10m_winds", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"2m_dewpoint", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"2m_dewpoint_10m_winds", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"mslp_10m_winds", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"10m_wind_gusts", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"precipitable_water", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"cloud_cover", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"low_cloud_cover", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"middle_cloud_cover", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"high_cloud_cover", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"cloud_cover_levels", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"visibility", {"sfc", "pgrb2.0p25", "oper", "prs-conus", ""}},
      {"simulated_ir_satellite", {"nat", "", "", "", ""}},
      {"lightning_flash_density", {"", "", "", "", ""}},
      {"total_qpf", {"sfc", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist2d"}},
      {"1h_qpf", {"", "", "", "", ""}},
      {"categorical_rain", {"sfc", "pgrb2.0p25", "", "prs-conus", ""}},
      {"categorical_freezing_rain", {"sfc", "pgrb2.0p25", "", "prs-conus", ""}},
      {"categorical_ice_pellets", {"sfc", "pgrb2.0p25", "", "prs-conus", ""}},
      {"categorical_snow", {"sfc", "pgrb2.0p25", "", "prs-conus", ""}},
      {"precipitation_type", {"sfc", "pgrb2.0p25", "", "prs-conus", ""}},
      {"2m_theta_e_10m_winds", {"", "", "", "", ""}},
      {"2m_heat_index", {"", "", "", "", ""}},
      {"2m_wind_chill", {"", "", "", "", ""}},
      {"700mb_dewpoint_height_winds", {"prs", "", "", "prs-conus", "d612005-hist3d"}},
      {"850mb_dewpoint_height_winds", {"prs", "", "", "prs-conus", "d612005-hist3d"}},
      {"200mb_rh_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"300mb_rh_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"500mb_rh_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"700mb_rh_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"850mb_rh_height_winds", {"prs", "pgrb2.0p25", "oper", "prs-conus", "d612005-hist3d"}},
      {"200mb_absolute_vorticity_height_winds", {"prs", "pgrb2.0p25", "", "prs-conus", "d612005-hist3d"}},
      {"300mb_absolute_vorticity_height_winds", {"prs", "pgrb2.0p25", "", "prs-conus", "d612005-hist3d"}},
      {"500mb_absolute_vorticity_height_winds", {"prs", "pgrb2.0p25", "", "prs-conus", "d612005-hist3d"}},
      {"700mb_absolute_vorticity_height_winds", {"prs", "pgrb2.0p25", "", "prs-conus", "d612005-hist3d"}},
      {"850mb_absolute_vorticity_height_winds", {"prs", "pgrb2.0p25", "", "prs-conus", "d612005-hist3d"}},
      {"1km_reflectivity", {"nat", "", "", "prs-conus", "d612005-hist2d"}},
      {"composite_reflectivity", {"nat", "", "", "prs-conus", "d612005-hist2d"}},
      {"composite_reflectivity_uh", {"nat", "", "", "prs-conus", "d612005-hist2d"}},
      {"uh_2to5km", {"nat", "", "", "prs-conus", "d612005-hist2d"}},
      {"smoke_pm25_native", {"nat", "", "", "", ""}},
      {"smoke_column", {"nat", "", "", "", ""}},
  };
  // Fatal, because the loop indexes the catalogue by table row and would run past its end if the
  // catalogue were shorter.
  ASSERT_EQ(std::size(table), plot_recipes().size());
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto& [slug, products] = table[i];
    // Checks that the row belongs to this recipe before its products are compared.
    EXPECT_EQ(plot_recipes()[i].slug, slug);
    for (ModelId model : ModelId::all()) {
      // The columns are picked by the model's index, so they must follow the order of ModelId.
      const std::string& expected = products[model.index()];
      if (expected.empty()) {
        // Only the general phrase is looked for. It also tells a refusal from "planned" and from
        // an unknown recipe, neither of which contains it.
        EXPECT_NE(blocker(slug, model).find("is not supported for model"), std::string::npos) << slug;
      } else {
        EXPECT_EQ(plot_recipe_fetch_plan(slug, model).product, expected) << slug << " " << model.slug();
      }
    }
  }
  // The lightning recipe is blocked everywhere with one long reason.
  for (ModelId model : ModelId::all()) {
    // A fragment from the middle of the reason is enough to recognise it without copying the whole
    // text.
    EXPECT_NE(blocker("lightning_flash_density", model).find("flash-density parameters 2/3/4"), std::string::npos);
  }
}

// Given several plans and a group of fields that could not be fetched, finds the recipes that can
// no longer be drawn.
TEST(PlotRecipeFetchPlan, RecipesDependingOnAFailedGroup) {
  const std::vector<PlotRecipeFetchPlan> plans = {
      plot_recipe_fetch_plan("2m_temperature", ModelId::Hrrr),
      plot_recipe_fetch_plan("mslp_10m_winds", ModelId::Hrrr),
      plot_recipe_fetch_plan("500mb_height_winds", ModelId::Hrrr),
      plot_recipe_fetch_plan("2m_dewpoint_10m_winds", ModelId::Hrrr),
  };
  // Just the U component at 10 m is reported as failed, and one missing field is enough to affect
  // a recipe.
  const std::vector<FieldSelector> winds = {{CanonicalField::UWind, VS::height_above_ground_m(10)}};
  // The two recipes with 10 m winds are named in the order of the plans. The 500mb recipe also
  // uses U wind, but at another level, and the plain temperature recipe uses none.
  EXPECT_EQ(recipes_depending_on(plans, winds), (std::vector<std::string>{"mslp_10m_winds", "2m_dewpoint_10m_winds"}));
  // The field matches two kinds of plan, but no plan asks for it at 250 hPa. Field and level have
  // to agree together.
  const std::vector<FieldSelector> unrelated = {{CanonicalField::UWind, VS::isobaric_hpa(250)}};
  EXPECT_TRUE(recipes_depending_on(plans, unrelated).empty());
}

// Asks about single selectors, without a recipe around them. The pairs of true and false mark
// where support ends, by model, by level or by layer.
TEST(SelectorSupport, ModelsPerSelector) {
  const auto agl = VS::height_above_ground_m;
  EXPECT_TRUE(selector_supported_for_model(ModelId::EcmwfOpenData, {CanonicalField::LandSeaMask, VS::surface()}));
  EXPECT_FALSE(selector_supported_for_model(ModelId::Hrrr, {CanonicalField::LandSeaMask, VS::surface()}));
  // For hrrr the accepted hybrid levels have 50 as their upper end, and 0 is not a level. The next
  // checks test one step outside on both sides, and then that rrfs-a has no such support.
  EXPECT_TRUE(selector_supported_for_model(ModelId::Hrrr, {CanonicalField::Pressure, VS::hybrid_level(50)}));
  EXPECT_FALSE(selector_supported_for_model(ModelId::Hrrr, {CanonicalField::Pressure, VS::hybrid_level(51)}));
  EXPECT_FALSE(selector_supported_for_model(ModelId::Hrrr, {CanonicalField::Pressure, VS::hybrid_level(0)}));
  EXPECT_FALSE(selector_supported_for_model(ModelId::RrfsA, {CanonicalField::Pressure, VS::hybrid_level(5)}));
  // Selector support and recipe support are separate questions: this selector is accepted for gfs,
  // yet the table above refuses the 850mb dewpoint recipe for that model.
  EXPECT_TRUE(selector_supported_for_model(ModelId::Gfs, {CanonicalField::Dewpoint, VS::isobaric_hpa(850)}));
  EXPECT_FALSE(selector_supported_for_model(ModelId::Gfs, {CanonicalField::Dewpoint, VS::isobaric_hpa(500)}));
  // Temperature itself is supported for gfs, as its planned recipes show, but 925 hPa is not among
  // the accepted levels.
  EXPECT_FALSE(selector_supported_for_model(ModelId::Gfs, {CanonicalField::Temperature, VS::isobaric_hpa(925)}));
  // 1000 m above ground is the level behind the 1km_reflectivity recipe, and the answers agree
  // with its table row: wrf-gdex has it and gfs does not.
  EXPECT_TRUE(selector_supported_for_model(ModelId::WrfGdex, {CanonicalField::RadarReflectivity, agl(1000)}));
  EXPECT_FALSE(selector_supported_for_model(ModelId::Gfs, {CanonicalField::RadarReflectivity, agl(1000)}));
  // A layer is matched by both of its bounds, so 2 to 5 km is accepted while 0 to 3 km is refused
  // for the same field and model.
  EXPECT_TRUE(selector_supported_for_model(
      ModelId::RrfsA, {CanonicalField::UpdraftHelicity, VS::height_above_ground_layer_m(2000, 5000)}));
  EXPECT_FALSE(selector_supported_for_model(
      ModelId::RrfsA, {CanonicalField::UpdraftHelicity, VS::height_above_ground_layer_m(0, 3000)}));
  // A height above ground is not accepted merely for being one: the recipes use temperature at 2
  // m, and 80 m is refused.
  EXPECT_FALSE(selector_supported_for_model(ModelId::Hrrr, {CanonicalField::Temperature, agl(80)}));
}

// Provenance describes how a recipe's field comes about, and metadata wraps it with title, units
// and kind. The numeric codes are pinned as plain values, so renumbering them fails here.
TEST(PlotRecipe, MetadataAndProvenance) {
  const auto qpf = plot_recipe("1h_qpf")->provenance();
  EXPECT_EQ(qpf.composition, std::vector<std::uint8_t>{2});
  EXPECT_EQ(qpf.code_a, 1);
  EXPECT_EQ(qpf.code_e, 2);
  // There is no selector to report for this recipe, which fits its table row: it is refused for
  // all five models.
  EXPECT_FALSE(qpf.selector);
  const auto ir = plot_recipe("simulated_ir_satellite")->provenance();
  EXPECT_EQ(ir.code_d, 1);
  EXPECT_EQ(plot_recipe("precipitation_type")->provenance().composition, std::vector<std::uint8_t>{1});
  EXPECT_EQ(plot_recipe("2m_wind_chill")->provenance().code_e, 1);

  const auto meta = plot_recipe("2m_temperature")->product_metadata();
  // The title is that of the field, with "AGL" in it, and is not derived from the slug.
  EXPECT_EQ(meta.title, "2m AGL Temperature");
  EXPECT_EQ(meta.units, "K");
  EXPECT_EQ(meta.product_kind, "surface");
  // Field and level are compared as one value, so a right field at a wrong height would fail.
  EXPECT_EQ(meta.provenance.selector,
            (FieldSelector{CanonicalField::Temperature, VS::height_above_ground_m(2)}));
  EXPECT_EQ(meta.provenance.code_a, 2);
  const auto uh = plot_recipe("uh_2to5km")->product_metadata();
  // The kind does not depend on a model, as the call takes none. It stays "native" even though
  // rrfs-a plans this recipe from its prs-conus family.
  EXPECT_EQ(uh.product_kind, "native");
  EXPECT_EQ(uh.units, "m^2/s^2");
  // Units are optional and absent here, so a caller has to test for them before printing.
  EXPECT_FALSE(plot_recipe("2m_heat_index")->product_metadata().units);
}

}  // namespace
}  // namespace ombrix_models
