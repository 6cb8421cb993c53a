/*
 * Checks how needs given to an ExecutionPlanBuilder collapse into bundles, aliases and fetch keys.
 * The plan tests start a builder on one fixed 18z cycle, add needs to it and consume it with
 * build(), which takes an rvalue, then inspect the plan. Descriptor, hour and resolved product
 * tell bundles apart, while a fetch key leaves the descriptor out, so several bundles can share
 * one download. The last test skips the builder and compares BundleFetchKey values directly.
 */
#include <gtest/gtest.h>

#include "ombrix_products/planner/execution_plan.hpp"

namespace ombrix_products::planner {
namespace {

using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::CycleSpec;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
constexpr auto kSurface = CanonicalBundleDescriptor::SurfaceAnalysis;
constexpr auto kPressure = CanonicalBundleDescriptor::PressureAnalysis;
constexpr auto kNative = CanonicalBundleDescriptor::NativeAnalysis;

// The hour here becomes the plan's own forecast_hour. Each need carries a separate hour, which may
// differ from it.
ExecutionPlanBuilder builder(ModelId model, std::uint16_t forecast_hour = 6) {
  return ExecutionPlanBuilder(model, CycleSpec::new_cycle("20240610", 18), forecast_hour, SourceId::Aws);
}

// With no product the builder fills in the model's default for the descriptor: for HRRR surface
// that is "sfc", so need(kSurface) and need(kSurface, 6, "sfc") reach the same bundle.
CanonicalBundleRequirement need(CanonicalBundleDescriptor descriptor, std::uint16_t hour = 6,
                                std::optional<std::string> product = std::nullopt) {
  return CanonicalBundleRequirement{std::move(product), hour, descriptor};
}

// Keeps the order fetch_keys() gives, so comparing with a literal list checks the sorting too.
std::vector<std::string> key_products(const ExecutionPlan& plan) {
  std::vector<std::string> out;
  for (const auto& key : plan.fetch_keys()) out.push_back(fmt::format("f{:03}:{}", key.forecast_hour, key.product));
  return out;
}

TEST(ExecutionPlan, RepeatedNeedGivesOneBundleAndOneAlias) {
  auto b = builder(ModelId::Hrrr);
  const auto first = b.require_with_logical_family(need(kSurface), "surface");
  const auto second = b.require_with_logical_family(need(kSurface), "surface");
  EXPECT_EQ(first, second);
  const ExecutionPlan plan = std::move(b).build();
  ASSERT_EQ(plan.bundles.size(), 1u);
  EXPECT_EQ(plan.bundles[0].aliases.size(), 1u);
  EXPECT_EQ(first.display(), "surface_analysis@hrrr:2024061018z+f006:sfc");
}

TEST(ExecutionPlan, DefaultAndExplicitProductMergeButKeepBothAliases) {
  auto b = builder(ModelId::Hrrr);
  b.require_with_logical_family(need(kSurface, 6, "sfc"), std::nullopt);
  b.require_with_logical_family(need(kSurface), std::nullopt);
  const ExecutionPlan plan = std::move(b).build();
  ASSERT_EQ(plan.bundles.size(), 1u);
  const auto& aliases = plan.bundles[0].aliases;
  // An alias records the product as it was asked for, not as resolved, so nullopt and "sfc" stay
  // two entries in one bundle.
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_FALSE(aliases.begin()->native_product.has_value());  // absent sorts first
  EXPECT_EQ(std::next(aliases.begin())->native_product, "sfc");
  EXPECT_TRUE(plan.bundles[0].planned_family_slugs().empty());
}

TEST(ExecutionPlan, BundlesSharingBytesShareOneFetchKey) {
  struct Case {
    ModelId model;
    std::vector<CanonicalBundleDescriptor> needs;
    std::size_t bundles;
    std::vector<std::string> keys;
  };
  // GFS surface and pressure both resolve to pgrb2.0p25, giving two bundles but one key. HRRR has
  // a separate product for each descriptor, so its three bundles need three keys.
  const std::vector<Case> cases = {
      {ModelId::Gfs, {kSurface, kPressure}, 2, {"f006:pgrb2.0p25"}},
      {ModelId::RrfsA, {kSurface, kNative}, 2, {"f006:nat-na"}},
      {ModelId::EcmwfOpenData, {kSurface, kPressure, kNative}, 3, {"f006:oper"}},
      {ModelId::Hrrr, {kNative, kPressure, kSurface}, 3, {"f006:nat", "f006:prs", "f006:sfc"}},
  };
  for (const Case& c : cases) {
    auto b = builder(c.model);
    for (auto d : c.needs) b.require_with_logical_family(need(d), std::nullopt);
    const ExecutionPlan plan = std::move(b).build();
    EXPECT_EQ(plan.bundles.size(), c.bundles) << c.model.slug();
    EXPECT_EQ(key_products(plan), c.keys) << c.model.slug();
  }
}

TEST(ExecutionPlan, BundlesRunByHourThenDescriptorAndEachHourIsAKey) {
  auto b = builder(ModelId::Hrrr, 6);
  b.require_with_logical_family(need(kPressure, 7), std::nullopt);
  b.require_with_logical_family(need(kSurface, 7), std::nullopt);
  b.require_with_logical_family(need(kNative, 6), std::nullopt);
  const ExecutionPlan plan = std::move(b).build();
  EXPECT_EQ(plan.forecast_hour, 6);
  std::vector<std::string> order;
  for (const auto& bundle : plan.bundles) order.push_back(bundle.id.display());
  // The f006 need was added last yet comes first. Within f007 surface precedes pressure by
  // descriptor, although the fetch keys below put prs before sfc by product text.
  EXPECT_EQ(order, (std::vector<std::string>{"native_analysis@hrrr:2024061018z+f006:nat",
                                             "surface_analysis@hrrr:2024061018z+f007:sfc",
                                             "pressure_analysis@hrrr:2024061018z+f007:prs"}));
  EXPECT_EQ(key_products(plan), (std::vector<std::string>{"f006:nat", "f007:prs", "f007:sfc"}));
}

TEST(ExecutionPlan, PlannedFetchIsSetByTheFirstNeedOnly) {
  auto b = builder(ModelId::RrfsA);
  b.require_with_logical_family(need(kNative, 6, "nat-na"), "native");
  // This refers to the entry inside the builder, so the checks after the second call see what that
  // call changed.
  const auto& bundle = b.bundles().begin()->second;
  EXPECT_EQ(bundle.planned, (PlannedFetch{"nat-na", kNative, PlannedFamilyKind::Native}));
  b.require_with_logical_family(need(kNative), "ecape");
  // The second need names no product and another family. It adds an alias but must not rewrite the
  // planned fetch.
  EXPECT_EQ(bundle.planned, (PlannedFetch{"nat-na", kNative, PlannedFamilyKind::Native}));
  EXPECT_EQ(bundle.aliases.size(), 2u);
}

TEST(ExecutionPlan, FamilySlugsAreSortedAndUnique) {
  auto b = builder(ModelId::Hrrr);
  for (const char* slug : {"prs", "pressure", "prs"}) b.require_with_logical_family(need(kPressure), slug);
  b.require_with_logical_family(need(kPressure), std::nullopt);
  const ExecutionPlan plan = std::move(b).build();
  // Four needs leave three aliases, because the repeated "prs" collapses, and two slugs, because
  // the need without a family adds none.
  EXPECT_EQ(plan.bundles[0].planned_family_slugs(), (std::vector<std::string>{"pressure", "prs"}));
  EXPECT_EQ(plan.bundles[0].aliases.size(), 3u);
}

TEST(ExecutionPlan, EmptyBuilderBuildsAnEmptyPlan) {
  const ExecutionPlan plan = builder(ModelId::Gfs).build();
  EXPECT_TRUE(plan.bundles.empty());
  EXPECT_TRUE(plan.fetch_keys().empty());
  EXPECT_EQ(plan.model, ModelId::Gfs);
  EXPECT_EQ(plan.source, SourceId::Aws);
}

TEST(BundleFetchKey, OrdersByHourThenSourceThenProductBytewise) {
  const CycleSpec cycle = CycleSpec::new_cycle("20240610", 18);
  const BundleFetchKey a{ModelId::Hrrr, cycle, 6, SourceId::Aws, "sfc"};
  const BundleFetchKey prefix{ModelId::Hrrr, cycle, 6, SourceId::Aws, "pr"};
  const BundleFetchKey longer{ModelId::Hrrr, cycle, 6, SourceId::Aws, "prs"};
  const BundleFetchKey later{ModelId::Hrrr, cycle, 7, SourceId::Aws, "nat"};
  // Its product "nat" sorts before "sfc", so it can only come after a if the source is compared
  // before the product.
  const BundleFetchKey any_source{ModelId::Hrrr, cycle, 6, std::nullopt, "nat"};
  EXPECT_LT(prefix, longer);
  EXPECT_LT(longer, a);
  EXPECT_LT(a, later);
  EXPECT_LT(a, any_source);  // an absent source after every source
  EXPECT_LT(any_source, later);
}

}  // namespace
}  // namespace ombrix_products::planner
