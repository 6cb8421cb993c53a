/*
 * Checks the product catalogue and the planning of forecast hours. A plan takes the requested
 * products and the last forecast hour, drops those whose window does not fit with a reason, and
 * merges the hours the others need into one set per input family. The last test covers the text
 * given when an hour's inputs could not be loaded.
 */
#include <gtest/gtest.h>

#include <set>

#include "ombrix_products/windowed/catalog.hpp"

namespace ombrix_products::windowed {
namespace {

using P = HrrrWindowedProduct;

// Both ends are included, so hours(3, 3) is one hour. The wider counter cannot wrap: with 16 bits,
// a last hour of 65535 would loop forever.
std::set<std::uint16_t> hours(std::uint16_t first, std::uint16_t last) {
  std::set<std::uint16_t> out;
  for (std::uint32_t h = first; h <= last; ++h) out.insert(static_cast<std::uint16_t>(h));
  return out;
}

TEST(WindowedCatalog, TablesAreIndexedByOrdinal) {
  ASSERT_EQ(all_windowed_products().size(), 49u);
  std::set<std::string_view> slugs;
  for (const P p : all_windowed_products()) {
    // Every product must be found again from its own slug, and the count of distinct slugs below
    // shows that no two share one.
    EXPECT_EQ(windowed_product_from_slug(slug(p)), p) << slug(p);
    slugs.insert(slug(p));
  }
  EXPECT_EQ(slugs.size(), 49u);
  EXPECT_EQ(variant_name(P::Uh25km1h), "Uh25km1h");
  EXPECT_EQ(variant_name(P::Uh25km3h), "Uh25km3h");
  EXPECT_EQ(variant_name(P::Uh25kmRunMax), "Uh25kmRunMax");
  // 13 + 9 * variable + 3 * statistic + window.
  EXPECT_EQ(static_cast<int>(P::Dewpoint2m24to48hRange), 13 + 9 * 2 + 3 * 2 + 1);
  // The sum above is 13 + 18 + 6 + 1 = 38, and the text found for that ordinal must belong to the
  // same product.
  EXPECT_EQ(slug(P::Dewpoint2m24to48hRange), "2m_dewpoint_24_48h_range");
  EXPECT_EQ(title(P::Vpd2m0to48hRange), "2 m Vapor Pressure Deficit Range (0-48 h)");
  EXPECT_EQ(title(P::Wind10m0to24hMax), "10 m Wind Speed (0-24 h max)");
  // Lookup takes the slug as written; capitals are not folded to lower case.
  EXPECT_FALSE(windowed_product_from_slug("QPF_6H"));
}

TEST(WindowedCatalog, PlanCollectsHoursPerFamilyAndBlocksEarlyHours) {
  const auto plan = plan_windowed_products({P::Qpf6h, P::QpfTotal, P::Uh25km3h}, 6);
  EXPECT_EQ(plan.products, (std::vector<P>{P::Qpf6h, P::QpfTotal, P::Uh25km3h}));
  EXPECT_TRUE(plan.blockers.empty());
  // The 6-hour sum and the run total both need hours 1 to 6 and share one set. The 3-hour maximum
  // ending at 6 needs 4, 5 and 6.
  EXPECT_EQ(plan.apcp_hours, hours(1, 6));
  EXPECT_EQ(plan.uh_hours, hours(4, 6));
  EXPECT_TRUE(plan.wind_hours.empty());

  const auto at5 = plan_windowed_products({P::Qpf6h, P::QpfTotal, P::Uh25km3h}, 5);
  ASSERT_EQ(at5.blockers.size(), 1u);
  EXPECT_EQ(at5.blockers[0], (HrrrWindowedBlocker{P::Qpf6h, "6-h QPF requires forecast hour >= 6"}));
  // The blocked product asks for nothing; these hours come from the run total, which takes
  // whatever is available.
  EXPECT_EQ(at5.apcp_hours, hours(1, 5));
}

TEST(WindowedCatalog, HourZeroBlocksEverything) {
  const auto plan = plan_windowed_products(all_windowed_products(), 0);
  EXPECT_TRUE(plan.products.empty());
  EXPECT_EQ(plan.blockers.size(), 49u);
  EXPECT_TRUE(plan.apcp_hours.empty() && plan.uh_hours.empty() && plan.wind_hours.empty() &&
              plan.surface_snapshot_hours.empty());
  EXPECT_EQ(plan.blockers[0].reason, "1-h QPF requires forecast hour >= 1 because HRRR APCP windows start at 0-1 h");
}

TEST(WindowedCatalog, SnapshotWindowsAtTheirNeededHours) {
  // At hour 24 only the first day's window is complete. The other two both end at hour 48 and are
  // blocked, in the order requested.
  const auto at24 = plan_windowed_products({P::Temp2m0to24hMax, P::Rh2m24to48hMin, P::Vpd2m0to48hRange}, 24);
  EXPECT_EQ(at24.products, (std::vector<P>{P::Temp2m0to24hMax}));
  EXPECT_EQ(at24.surface_snapshot_hours, hours(1, 24));
  ASSERT_EQ(at24.blockers.size(), 2u);
  EXPECT_EQ(at24.blockers[0].reason,
            "24-48 h 2 m surface snapshot window requires forecast hour >= 48; use a HRRR extended cycle for 24-48 h "
            "products");
  EXPECT_EQ(at24.blockers[1].reason,
            "0-48 h 2 m surface snapshot window requires forecast hour >= 48; use a HRRR extended cycle for 24-48 h "
            "products");
  EXPECT_EQ(blocker_reason(P::Temp2m0to24hMax),
            "0-24 h 2 m surface snapshot window requires forecast hour >= 24; use a HRRR extended cycle for 24-48 h "
            "products");

  const auto at48 = plan_windowed_products({P::Wind10m24to48hMax, P::Wind10m0to48hMax}, 48);
  // The union of 25-48 and 1-48. The later window starts at 25 because hour 24 closes the one
  // before it.
  EXPECT_EQ(at48.wind_hours, hours(1, 48));
  EXPECT_EQ(window_hours_at(P::Wind10m24to48hMax, 48).front(), 25);
}

TEST(WindowedCatalog, RepeatedProductIsPlannedOnceAtItsFirstPosition) {
  const auto plan = plan_windowed_products({P::Uh25km1h, P::Qpf24h, P::Uh25km1h, P::Qpf24h, P::Qpf1h}, 3);
  EXPECT_EQ(plan.products, (std::vector<P>{P::Uh25km1h, P::Qpf1h}));
  // Repeats are dropped for blocked products too, so the 24-hour sum is reported once.
  ASSERT_EQ(plan.blockers.size(), 1u);
  EXPECT_EQ(plan.blockers[0].product, P::Qpf24h);
  EXPECT_EQ(plan.uh_hours, hours(3, 3));
}

TEST(WindowedCatalog, HourFailureReasons) {
  EXPECT_EQ(planner_hour_failure_reason(nullptr, 7), "planner produced no bundles for hour 7");
  runtime::LoadedBundleSet loaded;
  // An hour with neither a bundle nor a recorded failure is called missed, which is kept apart
  // from having no bundle set at all.
  EXPECT_EQ(planner_hour_failure_reason(&loaded, 4), "planner missed windowed hour 4");
  planner::BundleFetchKey other{ombrix_core::ModelId::Hrrr, {}, 4, std::nullopt, "prs"};
  planner::BundleFetchKey sfc{ombrix_core::ModelId::Hrrr, {}, 4, std::nullopt, "sfc"};
  loaded.fetch_failures.emplace(other, "not this one");
  loaded.fetch_failures.emplace(sfc, "HTTP 404");
  // Two failures for the same hour differ only in the last part of the key. The "sfc" one is
  // reported, whatever order the map holds them in.
  EXPECT_EQ(planner_hour_failure_reason(&loaded, 4), "hour 4 fetch failed: HTTP 404");
  // A recorded failure is not a bundle, so the lookup still gives null.
  EXPECT_EQ(lookup_planner_bundle_for_hour(loaded, 4), nullptr);
}

}  // namespace
}  // namespace ombrix_products::windowed
