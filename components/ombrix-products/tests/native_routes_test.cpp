/*
 * Tests how requested derived recipes are split between native model fields, computation, the
 * heavy path and blockers. A plan depends on the model, the source mode and, for WRF/GDEX, the
 * surface product. Canonical mode computes whatever it does not take from an exact native field,
 * while fastest mode never computes and gives a reason for each recipe it blocks. One test reads
 * the candidate table directly, since its rows and gaps decide which native routes can exist.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrix_products/derived/routes.hpp"

namespace {

using namespace ombrix_products::derived;
using ombrix_core::ModelId;
using ombrix_products::thermo_native::candidate_spec;
using ombrix_products::thermo_native::NativeThermoKind;
using ombrix_products::thermo_native::NativeThermoSemantics;
using R = DerivedRecipe;

// Starts with the closing quote of the slug, so callers join it to "recipe 'vpd_2m" without a
// quote of their own.
const std::string kNoFastRoute =
    "' has no fast native/cheap route; fastest mode will not fall back to canonical-derived compute";

// Keeps the order of the recipes, so the comparisons below also pin the order of a plan.
std::vector<std::string> slugs(const std::vector<DerivedRecipe>& recipes) {
  std::vector<std::string> out;
  for (const auto r : recipes) out.emplace_back(r.slug());
  return out;
}

// Without a surface product the planner falls back to its default family, which only the WRF/GDEX
// test below relies on.
PlannedDerivedSourceRoutes plan(ModelId model, std::vector<DerivedRecipe> recipes, ProductSourceMode mode,
                                std::optional<std::string> surface_product = std::nullopt) {
  return plan_native_thermo_routes_with_surface_product(model, recipes, mode, surface_product);
}

TEST(NativeThermoRoutes, CanonicalHrrrComputesEverythingAndKeepsHeavyApart) {
  const auto routes = plan(ModelId::Hrrr, {R::Sbcape, R::Sbecape, R::Vpd2m}, ProductSourceMode::Canonical);
  EXPECT_EQ(slugs(routes.planned_recipes), (std::vector<std::string>{"sbcape", "sbecape", "vpd_2m"}));
  EXPECT_EQ(slugs(routes.compute_recipes), (std::vector<std::string>{"sbcape", "vpd_2m"}));
  // A heavy recipe is listed as planned and heavy but not under compute, so reading the compute
  // list alone would miss it.
  EXPECT_EQ(slugs(routes.heavy_recipes), (std::vector<std::string>{"sbecape"}));
  // HRRR has an auto-eligible surface CAPE row, as the table test shows, yet canonical mode still
  // computes sbcape. Eligibility alone does not select a native route.
  EXPECT_TRUE(routes.native_candidates.empty());
  EXPECT_TRUE(routes.blockers.empty());
}

TEST(NativeThermoRoutes, CanonicalGfsTakesOnlyExactNativeFields) {
  // Surface CAPE and lifted index have exact GFS fields, while mlcape goes to compute. All three
  // stay in the planned list in request order.
  const auto routes = plan(ModelId::Gfs, {R::Sbcape, R::Mlcape, R::LiftedIndex}, ProductSourceMode::Canonical);
  EXPECT_EQ(slugs(routes.planned_recipes), (std::vector<std::string>{"sbcape", "mlcape", "lifted_index"}));
  EXPECT_EQ(slugs(routes.compute_recipes), (std::vector<std::string>{"mlcape"}));
  ASSERT_EQ(routes.native_candidates.size(), 2u);
  EXPECT_EQ(routes.native_candidates[0].recipe, DerivedRecipe(R::Sbcape));
  EXPECT_EQ(routes.native_candidates[1].recipe, DerivedRecipe(R::LiftedIndex));
  for (const auto& route : routes.native_candidates) {
    EXPECT_EQ(route.route, DerivedSourceRoute::NativeExact);
    EXPECT_EQ(route.candidate.fetch_product, "pgrb2.0p25");
  }
  EXPECT_EQ(routes.native_candidates[1].candidate.label, "surface lifted index");
  EXPECT_EQ(routes.native_candidates[1].candidate.source,
            NativeCandidateSource(candidate_source::GribMessage{NativeThermoKind::SurfaceLiftedIndex}));
}

TEST(NativeThermoRoutes, FastestHrrrUsesProxiesAndBlocksTheRest) {
  const auto routes = plan(ModelId::Hrrr, {R::Mlcape, R::Vpd2m, R::Sbecape}, ProductSourceMode::Fastest);
  // In fastest mode a blocked recipe leaves the planned list too, and appears only among the
  // blockers.
  EXPECT_EQ(slugs(routes.planned_recipes), (std::vector<std::string>{"mlcape"}));
  EXPECT_TRUE(routes.compute_recipes.empty());
  EXPECT_TRUE(routes.heavy_recipes.empty());
  ASSERT_EQ(routes.native_candidates.size(), 1u);
  // The 90-0 mb layer stands in for the mixed layer, so the route is a proxy. Fastest mode accepts
  // that.
  EXPECT_EQ(routes.native_candidates[0].route, DerivedSourceRoute::NativeProxy);
  EXPECT_EQ(routes.native_candidates[0].candidate.label, "90-0 mb CAPE");
  EXPECT_EQ(routes.native_candidates[0].candidate.fetch_product, "sfc");
  ASSERT_EQ(routes.blockers.size(), 2u);
  EXPECT_EQ(routes.blockers[0].recipe_slug, "vpd_2m");
  EXPECT_EQ(routes.blockers[0].reason, "recipe 'vpd_2m" + kNoFastRoute);
  // Heavy recipes get a reason of their own instead of the general one, and blockers keep the
  // request order.
  EXPECT_EQ(routes.blockers[1].recipe_slug, "sbecape");
  EXPECT_EQ(routes.blockers[1].reason,
            "recipe 'sbecape' uses the cropped heavy ECAPE path; fastest mode will not fall back to "
            "canonical-derived compute");
}

TEST(NativeThermoRoutes, FastestEcmwfHasOnlyMostUnstableCape) {
  const auto routes = plan(ModelId::EcmwfOpenData, {R::Mucape, R::Sbcape}, ProductSourceMode::Fastest);
  EXPECT_EQ(slugs(routes.planned_recipes), (std::vector<std::string>{"mucape"}));
  ASSERT_EQ(routes.native_candidates.size(), 1u);
  const auto& candidate = routes.native_candidates[0].candidate;
  EXPECT_EQ(routes.native_candidates[0].route, DerivedSourceRoute::NativeExact);
  EXPECT_EQ(candidate.label, "most unstable CAPE");
  EXPECT_EQ(candidate.fetch_product, "oper");
  const auto spec = candidate_spec(ModelId::EcmwfOpenData, NativeThermoKind::MostUnstableCape);
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->level_type, 17);
  // This row has a level type but no level value, so code using it must not assume that a value is
  // present.
  EXPECT_FALSE(spec->level_value.has_value());
  ASSERT_EQ(routes.blockers.size(), 1u);
  EXPECT_EQ(routes.blockers[0].reason, "recipe 'sbcape" + kNoFastRoute);
}

TEST(NativeThermoRoutes, CandidateTableHolesAndSharedLayerRows) {
  // A model without a field for some kind yields an empty optional, not an error.
  EXPECT_FALSE(candidate_spec(ModelId::Gfs, NativeThermoKind::SurfaceLcl).has_value());
  EXPECT_FALSE(candidate_spec(ModelId::EcmwfOpenData, NativeThermoKind::SurfaceCape).has_value());
  for (const auto kind : {NativeThermoKind::SurfaceCape, NativeThermoKind::MostUnstableCin}) {
    EXPECT_FALSE(candidate_spec(ModelId::WrfGdex, kind).has_value());
  }
  const auto rrfs = candidate_spec(ModelId::RrfsA, NativeThermoKind::MostUnstableCin);
  ASSERT_TRUE(rrfs.has_value());
  EXPECT_EQ(rrfs->fetch_product, "nat-na");
  EXPECT_EQ(rrfs->level_value, 25500.0);
  EXPECT_EQ(rrfs->semantics, NativeThermoSemantics::ProxyEquivalent);
  const auto hrrr_cape = candidate_spec(ModelId::Hrrr, NativeThermoKind::SurfaceCape);
  ASSERT_TRUE(hrrr_cape.has_value());
  EXPECT_TRUE(hrrr_cape->auto_eligible);
  const auto rrfs_li = candidate_spec(ModelId::RrfsA, NativeThermoKind::SurfaceLiftedIndex);
  ASSERT_TRUE(rrfs_li.has_value());
  EXPECT_EQ(rrfs_li->level_type, 100);
  EXPECT_EQ(rrfs_li->number, 10);
}

// WRF/GDEX diagnostics are NetCDF variables, which this build does not read: such a recipe is
// computed in canonical mode and blocked with a reason naming the diagnostic in fastest mode.
TEST(NativeThermoRoutes, WrfDiagnosticsAreNeverPlannedAsNativeRoutes) {
  const std::vector<DerivedRecipe> recipes{R::Sbcape, R::BulkShear06km, R::Vpd2m};
  // Upper case and an underscore are accepted as the same family as "d612005-hist2d". The
  // fastest-mode reason below quotes the product as the caller spelled it.
  const auto canonical = plan(ModelId::WrfGdex, recipes, ProductSourceMode::Canonical, "D612005_HIST2D");
  EXPECT_EQ(slugs(canonical.compute_recipes), (std::vector<std::string>{"sbcape", "bulk_shear_0_6km", "vpd_2m"}));
  EXPECT_TRUE(canonical.native_candidates.empty());

  const auto fastest = plan(ModelId::WrfGdex, recipes, ProductSourceMode::Fastest, "D612005_HIST2D");
  EXPECT_TRUE(fastest.planned_recipes.empty());
  ASSERT_EQ(fastest.blockers.size(), 3u);
  EXPECT_EQ(fastest.blockers[0].reason,
            "recipe 'sbcape' has a WRF/GDEX native diagnostic (SBCAPE in 'D612005_HIST2D'), but this build does not "
            "read WRF/GDEX dataset variables; fastest mode will not fall back to canonical-derived compute");
  // The shear diagnostic is a pair of variables, and the reason names both.
  EXPECT_NE(fastest.blockers[1].reason.find("USHR6/VSHR6"), std::string::npos);
  EXPECT_EQ(fastest.blockers[2].reason, "recipe 'vpd_2m" + kNoFastRoute);

  // Not a diagnostics family: no candidate at all. The default family is one.
  const auto hist3d = plan(ModelId::WrfGdex, {R::Sbcape}, ProductSourceMode::Fastest, "d612005-hist3d");
  ASSERT_EQ(hist3d.blockers.size(), 1u);
  EXPECT_EQ(hist3d.blockers[0].reason, "recipe 'sbcape" + kNoFastRoute);
  const auto by_default = plan(ModelId::WrfGdex, {R::Srh01km}, ProductSourceMode::Fastest);
  ASSERT_EQ(by_default.blockers.size(), 1u);
  // No product was passed, so the family named here is the planner's default.
  EXPECT_NE(by_default.blockers[0].reason.find("SRH01 in 'd612005-hist2d'"), std::string::npos);
  // The first two names are diagnostics families. The others each break one part of the pattern: a
  // single digit after the second D, a wrong first letter, no digits after the d, and a letter
  // among the digits. Case is not what rules out "D612005-D0", since "D612005_HIST2D" is accepted
  // above.
  for (const char* product : {"d612005-d07", "d1-future2d", "D612005-D0", "x612005-hist2d", "d-hist2d", "d61a-hist2d"}) {
    const auto r = plan(ModelId::WrfGdex, {R::Sbcape}, ProductSourceMode::Fastest, std::string(product));
    ASSERT_EQ(r.blockers.size(), 1u);
    // Either way there is one blocker, so only its text tells the cases apart. The search is
    // case-sensitive: the general reason holds just the lower-case slug, while upper-case SBCAPE
    // appears only as the diagnostic's name.
    const bool names_diagnostic = r.blockers[0].reason.find("SBCAPE") != std::string::npos;
    const bool is_diagnostics_family = std::string(product) == "d612005-d07" || std::string(product) == "d1-future2d";
    EXPECT_EQ(names_diagnostic, is_diagnostics_family) << product;
  }
}

TEST(NativeThermoRoutes, SourceModeAndRouteTexts) {
  EXPECT_EQ(product_source_mode_text(ProductSourceMode::Canonical), "canonical");
  EXPECT_EQ(product_source_mode_text(ProductSourceMode::Fastest), "fastest");
  // Neither of these two routes turns up in the plans checked above, so their texts are pinned
  // directly.
  EXPECT_EQ(derived_source_route_text(DerivedSourceRoute::BlockedNoFastRoute), "blocked_no_fast_route");
  EXPECT_EQ(derived_source_route_text(DerivedSourceRoute::DirectNativeCompositeExact), "direct_native_composite_exact");
}

}  // namespace
