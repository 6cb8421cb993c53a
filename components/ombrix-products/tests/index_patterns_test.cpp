/*
 * Checks which index patterns a bundle asks for and how the bundles sharing one download are
 * combined. Needs go into an ExecutionPlanBuilder, the built plan yields fetch keys, and
 * key_variable_patterns merges the patterns of the bundles behind a key. An empty result means the
 * whole file is read, so it asks for the most data, not the least. One bundle that needs
 * everything therefore empties the list for its whole key.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "ombrix_core/error.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace ombrix_products::gridded {
namespace {

using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::ModelId;
constexpr auto kSurface = CanonicalBundleDescriptor::SurfaceAnalysis;
constexpr auto kPressure = CanonicalBundleDescriptor::PressureAnalysis;
constexpr auto kNative = CanonicalBundleDescriptor::NativeAnalysis;

TEST(IndexPatterns, PatternCountsByModelBundleAndProduct) {
  struct Case {
    ModelId model;
    CanonicalBundleDescriptor descriptor;
    const char* product;
    std::size_t count;
  };
  // The count depends on model, bundle and product together: the HRRR native bundle has 27
  // patterns for "sfc", 9 for "nat-na" and none for "nat". A count of 0 stands for a pair without
  // a pattern list.
  const std::vector<Case> cases = {
      {ModelId::Hrrr, kSurface, "sfc", 7},          {ModelId::Gfs, kSurface, "pgrb2.0p25", 9},
      {ModelId::RrfsA, kSurface, "nat-na", 9},      {ModelId::Hrrr, kSurface, "prs", 0},
      {ModelId::EcmwfOpenData, kSurface, "oper", 0}, {ModelId::EcmwfOpenData, kPressure, "oper", 0},
      {ModelId::WrfGdex, kPressure, "d612005-hist3d", 0}, {ModelId::WrfGdex, kSurface, "d612005-hist2d", 0},
      {ModelId::Hrrr, kPressure, "prs", 13},        {ModelId::Gfs, kPressure, "pgrb2.0p25", 5},
      {ModelId::RrfsA, kPressure, "prs-na", 8},     {ModelId::Hrrr, kPressure, "sfc", 0},
      {ModelId::Hrrr, kNative, "sfc", 27},          {ModelId::Gfs, kNative, "sfc", 0},
      {ModelId::Hrrr, kNative, "nat", 0},           {ModelId::Hrrr, kNative, "nat-na", 9},
      {ModelId::Gfs, kNative, "nat-na", 9},         {ModelId::WrfGdex, kNative, "nat-na", 9},
      {ModelId::Gfs, kNative, "pgrb2.0p25", 7},     {ModelId::EcmwfOpenData, kNative, "oper", 0},
      {ModelId::Hrrr, kSurface, "SFC", 0},  // products compare as exact texts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundle_fetch_variable_patterns(c.model, c.descriptor, c.product).size(), c.count)
        << c.model.slug() << " " << static_cast<int>(c.descriptor) << " " << c.product;
  }
  // The counts above say nothing about content or order, so this pins the last entry of one list.
  EXPECT_EQ(bundle_fetch_variable_patterns(ModelId::Gfs, kSurface, "pgrb2.0p25").back(), "RH:2 m above ground");
  // The native thermodynamic candidates of HRRR read their messages from the same download.
  const auto hrrr_sfc = bundle_fetch_variable_patterns(ModelId::Hrrr, kNative, "sfc");
  // Only presence is checked, so these may stand anywhere among the 27 entries.
  for (const char* message : {"CAPE:surface", "CIN:surface", "CAPE:90-0 mb above ground", "CIN:90-0 mb above ground",
                              "CAPE:255-0 mb above ground", "CIN:255-0 mb above ground",
                              "HGT:level of adiabatic condensation from sfc", "HGT:surface"}) {
    EXPECT_NE(std::find(hrrr_sfc.begin(), hrrr_sfc.end(), message), hrrr_sfc.end()) << message;
  }
}

// These defaults decide which needs share a download when a requirement names no product.
TEST(IndexPatterns, DefaultProductsOfThePair) {
  EXPECT_EQ(default_surface_product(ModelId::Hrrr), "sfc");
  EXPECT_EQ(default_pressure_product(ModelId::Hrrr), "prs");
  EXPECT_EQ(default_surface_product(ModelId::RrfsA), "nat-na");
  EXPECT_EQ(default_pressure_product(ModelId::RrfsA), "prs-na");
  EXPECT_EQ(default_pressure_product(ModelId::WrfGdex), "d612005-hist3d");
}

planner::ExecutionPlan plan_of(ModelId model, std::vector<planner::CanonicalBundleRequirement> needs) {
  planner::ExecutionPlanBuilder b(model, ombrix_core::CycleSpec::new_cycle("20240610", 12), 6, std::nullopt);
  for (const auto& n : needs) b.require_with_logical_family(n, std::nullopt);
  // build() is called on an rvalue and takes over the builder, which must not be used afterwards.
  return std::move(b).build();
}

TEST(KeyPatterns, UnionOfTheBundlesSharingAKeyEachOnce) {
  // For GFS both bundles resolve to the same file, hence the single key expected below.
  const auto plan = plan_of(ModelId::Gfs, {{std::nullopt, 6, kSurface}, {std::nullopt, 6, kPressure}});
  const auto keys = plan.fetch_keys();
  ASSERT_EQ(keys.size(), 1u);
  const auto patterns = runtime::key_variable_patterns(plan.bundles, keys[0]);
  // The nine surface entries come first, then the five pressure ones. Patterns are compared as
  // whole texts, so "HGT:surface" and the bare "HGT" count as different and both stay.
  EXPECT_EQ(patterns, (std::vector<std::string>{"PRES:surface", "HGT:surface", "GP:surface", "TMP:2 m above ground",
                                                "SPFH:2 m above ground", "UGRD:10 m above ground",
                                                "VGRD:10 m above ground", "DPT:2 m above ground",
                                                "RH:2 m above ground", "HGT", "TMP", "RH", "UGRD", "VGRD"}));
}

TEST(KeyPatterns, OneWholeFileBundleMakesTheKeyWhole) {
  // RRFS-A surface "nat-na" lists patterns; its native bundle under product "nat-na" lists the
  // CAPE/CIN set; a native bundle of product "prs-na" (no patterns) shares the pressure key.
  const auto plan = plan_of(ModelId::RrfsA, {{std::nullopt, 6, kPressure}, {std::string("prs-na"), 6, kNative}});
  // The pressure need names no product and falls to the default "prs-na", the product the native
  // need names, so the two meet in one key.
  const auto keys = plan.fetch_keys();
  ASSERT_EQ(keys.size(), 1u);
  // The pressure bundle alone would give 8 patterns. Keeping them would leave the native bundle
  // without its messages, so the list must come back empty.
  EXPECT_TRUE(runtime::key_variable_patterns(plan.bundles, keys[0]).empty());
}

TEST(KeyPatterns, BundlesOfPlannersNamingTheirOwnMessagesReadOnlyThose) {
  // The direct maps of GFS ask for the native family of the file, which has no entries of its own:
  // their messages join the surface and pressure entries instead of making the file whole.
  planner::ExecutionPlanBuilder b(ModelId::Gfs, ombrix_core::CycleSpec::new_cycle("20240610", 12), 6, std::nullopt);
  b.require_with_logical_family({std::nullopt, 6, kPressure}, std::nullopt);
  // The returned id ties the messages named next to this bundle.
  const auto maps = b.require_extracted({std::string("pgrb2.0p25"), 6, kNative}, std::string("pgrb2.0p25"));
  // "HGT" is already among the five pressure entries, so these two messages add just one and the
  // union has six.
  b.also_read(maps, false, {"PWAT:entire atmosphere", "HGT"});
  const auto plan = std::move(b).build();
  const auto keys = plan.fetch_keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(runtime::key_variable_patterns(plan.bundles, keys[0]),
            (std::vector<std::string>{"HGT", "TMP", "RH", "UGRD", "VGRD", "PWAT:entire atmosphere"}));

  // Alone, with no message named, the file is read whole; so it is once another need reads the
  // family's own (empty) entries, or once a map reads the whole file.
  const auto only = [](bool family_need, bool whole, std::vector<std::string> patterns) {
    // A fresh builder for each call keeps the needs of one combination out of the next.
    planner::ExecutionPlanBuilder one(ModelId::Gfs, ombrix_core::CycleSpec::new_cycle("20240610", 12), 6, std::nullopt);
    const auto id = one.require_extracted({std::string("pgrb2.0p25"), 6, kNative}, std::nullopt);
    // This asks for the same product and bundle in the ordinary way, which brings in the family's
    // own patterns.
    if (family_need) one.require_with_logical_family({std::string("pgrb2.0p25"), 6, kNative}, std::nullopt);
    one.also_read(id, whole, patterns);
    const auto built = std::move(one).build();
    return runtime::key_variable_patterns(built.bundles, built.fetch_keys().at(0));
  };
  EXPECT_TRUE(only(false, false, {}).empty());
  EXPECT_EQ(only(false, false, {"TMP:2 m above ground"}), std::vector<std::string>{"TMP:2 m above ground"});
  // Seven native entries for "pgrb2.0p25" plus the one named message.
  EXPECT_EQ(only(true, false, {"TMP:2 m above ground"}).size(), 8u);  // the native CAPE/CIN/LI entries too
  // The whole-file flag wins over the named message; a list of one here would cut the download
  // down to that message.
  EXPECT_TRUE(only(false, true, {"TMP:2 m above ground"}).empty());
}

}  // namespace
}  // namespace ombrix_products::gridded
