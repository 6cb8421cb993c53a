// The windowed product tables and the hour plan.
#include "ombrix_products/windowed/catalog.hpp"

#include <array>

#include <fmt/format.h>

namespace ombrix_products::windowed {

namespace {

// Describes every windowed product by its enum ordinal and turns a request for products at one
// forecast hour into the input hours to fetch. The row tables, the family ranges and the snapshot
// axis arithmetic all index by that ordinal, so the enum, the tables and the boundaries must
// change together. The plan drops repeats, sets aside products the hour cannot satisfy with a
// reason, and merges the window hours of the rest into one set per input family. The last two
// functions look up what was fetched for an hour, or word why it is absent.
struct ProductRow {
  std::string_view variant;
  std::string_view slug;
  std::string_view title;
};

// Ordinal order. Products 5 and 6 have no "Max" suffix in their variant names, unlike 7.
constexpr std::array<ProductRow, kWindowedProductCount> kRows = {{
    {"Qpf1h", "qpf_1h", "1-h QPF"},
    {"Qpf6h", "qpf_6h", "6-h QPF"},
    {"Qpf12h", "qpf_12h", "12-h QPF"},
    {"Qpf24h", "qpf_24h", "24-h QPF"},
    {"QpfTotal", "qpf_total", "Total QPF"},
    {"Uh25km1h", "uh_2to5km_1h_max", "Updraft Helicity: 2-5 km AGL (1 h max)"},
    {"Uh25km3h", "uh_2to5km_3h_max", "Updraft Helicity: 2-5 km AGL (3 h max)"},
    {"Uh25kmRunMax", "uh_2to5km_run_max", "Updraft Helicity: 2-5 km AGL (run max)"},
    {"Wind10m1hMax", "10m_wind_1h_max", "10 m Wind Speed (1 h max)"},
    {"Wind10mRunMax", "10m_wind_run_max", "10 m Wind Speed (run max)"},
    {"Wind10m0to24hMax", "10m_wind_0_24h_max", "10 m Wind Speed (0-24 h max)"},
    {"Wind10m24to48hMax", "10m_wind_24_48h_max", "10 m Wind Speed (24-48 h max)"},
    {"Wind10m0to48hMax", "10m_wind_0_48h_max", "10 m Wind Speed (0-48 h max)"},
    {"Temp2m0to24hMax", "2m_temp_0_24h_max", "2 m Temperature (0-24 h max)"},
    {"Temp2m24to48hMax", "2m_temp_24_48h_max", "2 m Temperature (24-48 h max)"},
    {"Temp2m0to48hMax", "2m_temp_0_48h_max", "2 m Temperature (0-48 h max)"},
    {"Temp2m0to24hMin", "2m_temp_0_24h_min", "2 m Temperature (0-24 h min)"},
    {"Temp2m24to48hMin", "2m_temp_24_48h_min", "2 m Temperature (24-48 h min)"},
    {"Temp2m0to48hMin", "2m_temp_0_48h_min", "2 m Temperature (0-48 h min)"},
    {"Temp2m0to24hRange", "2m_temp_0_24h_range", "2 m Temperature Range (0-24 h)"},
    {"Temp2m24to48hRange", "2m_temp_24_48h_range", "2 m Temperature Range (24-48 h)"},
    {"Temp2m0to48hRange", "2m_temp_0_48h_range", "2 m Temperature Range (0-48 h)"},
    {"Rh2m0to24hMax", "2m_rh_0_24h_max", "2 m Relative Humidity (0-24 h max)"},
    {"Rh2m24to48hMax", "2m_rh_24_48h_max", "2 m Relative Humidity (24-48 h max)"},
    {"Rh2m0to48hMax", "2m_rh_0_48h_max", "2 m Relative Humidity (0-48 h max)"},
    {"Rh2m0to24hMin", "2m_rh_0_24h_min", "2 m Relative Humidity (0-24 h min)"},
    {"Rh2m24to48hMin", "2m_rh_24_48h_min", "2 m Relative Humidity (24-48 h min)"},
    {"Rh2m0to48hMin", "2m_rh_0_48h_min", "2 m Relative Humidity (0-48 h min)"},
    {"Rh2m0to24hRange", "2m_rh_0_24h_range", "2 m Relative Humidity Range (0-24 h)"},
    {"Rh2m24to48hRange", "2m_rh_24_48h_range", "2 m Relative Humidity Range (24-48 h)"},
    {"Rh2m0to48hRange", "2m_rh_0_48h_range", "2 m Relative Humidity Range (0-48 h)"},
    {"Dewpoint2m0to24hMax", "2m_dewpoint_0_24h_max", "2 m Dewpoint (0-24 h max)"},
    {"Dewpoint2m24to48hMax", "2m_dewpoint_24_48h_max", "2 m Dewpoint (24-48 h max)"},
    {"Dewpoint2m0to48hMax", "2m_dewpoint_0_48h_max", "2 m Dewpoint (0-48 h max)"},
    {"Dewpoint2m0to24hMin", "2m_dewpoint_0_24h_min", "2 m Dewpoint (0-24 h min)"},
    {"Dewpoint2m24to48hMin", "2m_dewpoint_24_48h_min", "2 m Dewpoint (24-48 h min)"},
    {"Dewpoint2m0to48hMin", "2m_dewpoint_0_48h_min", "2 m Dewpoint (0-48 h min)"},
    {"Dewpoint2m0to24hRange", "2m_dewpoint_0_24h_range", "2 m Dewpoint Range (0-24 h)"},
    {"Dewpoint2m24to48hRange", "2m_dewpoint_24_48h_range", "2 m Dewpoint Range (24-48 h)"},
    {"Dewpoint2m0to48hRange", "2m_dewpoint_0_48h_range", "2 m Dewpoint Range (0-48 h)"},
    {"Vpd2m0to24hMax", "2m_vpd_0_24h_max", "2 m Vapor Pressure Deficit (0-24 h max)"},
    {"Vpd2m24to48hMax", "2m_vpd_24_48h_max", "2 m Vapor Pressure Deficit (24-48 h max)"},
    {"Vpd2m0to48hMax", "2m_vpd_0_48h_max", "2 m Vapor Pressure Deficit (0-48 h max)"},
    {"Vpd2m0to24hMin", "2m_vpd_0_24h_min", "2 m Vapor Pressure Deficit (0-24 h min)"},
    {"Vpd2m24to48hMin", "2m_vpd_24_48h_min", "2 m Vapor Pressure Deficit (24-48 h min)"},
    {"Vpd2m0to48hMin", "2m_vpd_0_48h_min", "2 m Vapor Pressure Deficit (0-48 h min)"},
    {"Vpd2m0to24hRange", "2m_vpd_0_24h_range", "2 m Vapor Pressure Deficit Range (0-24 h)"},
    {"Vpd2m24to48hRange", "2m_vpd_24_48h_range", "2 m Vapor Pressure Deficit Range (24-48 h)"},
    {"Vpd2m0to48hRange", "2m_vpd_0_48h_range", "2 m Vapor Pressure Deficit Range (0-48 h)"},
}};

// Ordinal of the first 2 m product, and so also the number of products before it. It sizes
// kWindowRows and is the origin of the axis arithmetic in snapshot_axes.
constexpr std::size_t kFirstSnapshot = 13;

// Products 0 to 12: the needed hour and the blocker reason.
struct WindowRow {
  // Smallest forecast hour at which the product can be made. The reason text repeats this number
  // by hand, so the two must be edited together.
  std::uint16_t needs;
  std::string_view reason;
};
// Rows follow the order of the first 13 rows of kRows. A row left out would still compile:
// std::array zero-fills the tail, and a needed hour of 0 never blocks a product.
constexpr std::array<WindowRow, kFirstSnapshot> kWindowRows = {{
    {1, "1-h QPF requires forecast hour >= 1 because HRRR APCP windows start at 0-1 h"},
    {6, "6-h QPF requires forecast hour >= 6"},
    {12, "12-h QPF requires forecast hour >= 12"},
    {24, "24-h QPF requires forecast hour >= 24"},
    {1, "total QPF requires forecast hour >= 1"},
    {1, "1-h UH max requires forecast hour >= 1 because native UH windows start at 0-1 h"},
    {3, "3-h UH max requires forecast hour >= 3"},
    {1, "run-max UH requires forecast hour >= 1"},
    {1, "1-h 10 m wind max requires forecast hour >= 1 because native wind max windows start at 0-1 h"},
    {1, "run-max 10 m wind requires forecast hour >= 1"},
    {24, "0-24 h 10 m wind max requires forecast hour >= 24"},
    {48, "24-48 h 10 m wind max requires forecast hour >= 48"},
    {48, "0-48 h 10 m wind max requires forecast hour >= 48"},
}};

// Indexed by SnapshotWindow. Both ends are inclusive and hour 0 belongs to no window. The first
// two windows do not overlap and together give exactly hours 1 to 48, which lets
// WindowedProductBuilder::joined make the third from them.
constexpr std::array<SnapshotWindowSpec, 3> kSnapshotWindows = {{
    {1, 24, "F001-F024", "0-24 h 2 m surface snapshot window"},
    {25, 48, "F025-F048", "24-48 h 2 m surface snapshot window"},
    {1, 48, "F001-F048", "0-48 h 2 m surface snapshot window"},
}};

std::size_t ordinal(HrrrWindowedProduct product) { return static_cast<std::size_t>(product); }

// Inclusive at both ends and ascending; empty when first is greater than last.
std::vector<std::uint16_t> hour_range(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> hours;
  // The counter is wider than the hours so that the loop ends even for last = 65535, where a
  // 16-bit counter would wrap to 0 and stay within the bound.
  for (std::uint32_t h = first; h <= last; ++h) hours.push_back(static_cast<std::uint16_t>(h));
  return hours;
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// The casts rely on enum values running from 0 without gaps.
const std::vector<HrrrWindowedProduct>& all_windowed_products() {
  static const std::vector<HrrrWindowedProduct> all = [] {
    std::vector<HrrrWindowedProduct> out;
    for (std::size_t i = 0; i < kWindowedProductCount; ++i) out.push_back(static_cast<HrrrWindowedProduct>(i));
    return out;
  }();
  return all;
}

// These three views point at string literals and do not expire. A value outside the enum makes
// at() throw std::out_of_range.
std::string_view slug(HrrrWindowedProduct product) { return kRows.at(ordinal(product)).slug; }
std::string_view variant_name(HrrrWindowedProduct product) { return kRows.at(ordinal(product)).variant; }
std::string_view title(HrrrWindowedProduct product) { return kRows.at(ordinal(product)).title; }

// Families are contiguous ordinal ranges: 0-4, 5-7, 8-12, then the snapshots from kFirstSnapshot
// on. Inserting a product shifts these limits.
WindowedInputFamily input_family(HrrrWindowedProduct product) {
  const std::size_t i = ordinal(product);
  if (i <= 4) return WindowedInputFamily::Apcp;
  if (i <= 7) return WindowedInputFamily::Uh;
  if (i <= 12) return WindowedInputFamily::Wind10m;
  return WindowedInputFamily::SurfaceSnapshot;
}

// Splits a snapshot ordinal into its axes; an empty result is how the other functions recognise a
// product that is not a snapshot. Window varies fastest, then statistic, then variable, giving
// nine products per variable. Rh2m24to48hMin has ordinal 26, so k = 13: variable 13 / 9 = 1,
// statistic (13 / 3) % 3 = 1, window 13 % 3 = 1.
std::optional<SnapshotAxes> snapshot_axes(HrrrWindowedProduct product) {
  const std::size_t i = ordinal(product);
  // Must precede the subtraction, which is unsigned and would wrap for smaller ordinals.
  if (i < kFirstSnapshot) return std::nullopt;
  const std::size_t k = i - kFirstSnapshot;
  return SnapshotAxes{static_cast<SnapshotVariable>(k / 9), static_cast<SnapshotStatistic>((k / 3) % 3),
                      static_cast<SnapshotWindow>(k % 3)};
}

const SnapshotWindowSpec& snapshot_window_spec(SnapshotWindow window) {
  return kSnapshotWindows.at(static_cast<std::size_t>(window));
}

// A snapshot product needs the last hour of its window, so 24, 48 or 48. Snapshots are handled
// first because kWindowRows has no rows for them.
std::uint16_t needed_forecast_hour(HrrrWindowedProduct product) {
  if (auto axes = snapshot_axes(product)) return snapshot_window_spec(axes->window).last_hour;
  return kWindowRows.at(ordinal(product)).needs;
}

// Takes the same branches as needed_forecast_hour, so a snapshot's message quotes the very hour it
// was tested against.
std::string blocker_reason(HrrrWindowedProduct product) {
  if (auto axes = snapshot_axes(product)) {
    const auto& window = snapshot_window_spec(axes->window);
    return fmt::format("{} requires forecast hour >= {}; use a HRRR extended cycle for 24-48 h products", window.name,
                       window.last_hour);
  }
  return std::string(kWindowRows.at(ordinal(product)).reason);
}

// Hours come back in ascending order without repeats. WindowedProductBuilder depends on this: it
// searches them by bisection and folds them in sequence.
std::vector<std::uint16_t> window_hours_at(HrrrWindowedProduct product, std::uint16_t f) {
  using P = HrrrWindowedProduct;
  // Every window start is at least 1: the needed-hour test comes first.
  const auto trailing = [f](std::uint16_t n) { return hour_range(static_cast<std::uint16_t>(f - (n - 1)), f); };
  switch (product) {
    case P::Qpf1h: case P::Uh25km1h: case P::Wind10m1hMax: return {f};
    case P::Qpf6h: return trailing(6);
    case P::Qpf12h: return trailing(12);
    case P::Qpf24h: return trailing(24);
    case P::Uh25km3h: return trailing(3);
    // Run products start at hour 1, so f = 0 yields no hours.
    case P::QpfTotal: case P::Uh25kmRunMax: case P::Wind10mRunMax: return hour_range(1, f);
    // Fixed windows ignore f: a run at hour 36 still uses hours 1 to 24.
    case P::Wind10m0to24hMax: return hour_range(1, 24);
    case P::Wind10m24to48hMax: return hour_range(25, 48);
    case P::Wind10m0to48hMax: return hour_range(1, 48);
    default: break;
  }
  // Only snapshots get here, which is why the optional is dereferenced unchecked. A new product of
  // another family needs its own case above.
  const auto& window = snapshot_window_spec(snapshot_axes(product)->window);
  return hour_range(window.first_hour, window.last_hour);
}

// The inverse of slug(): an exact, case-sensitive match over the table, empty when nothing
// matches.
std::optional<HrrrWindowedProduct> windowed_product_from_slug(std::string_view text) {
  for (std::size_t i = 0; i < kWindowedProductCount; ++i) {
    if (kRows[i].slug == text) return static_cast<HrrrWindowedProduct>(i);
  }
  return std::nullopt;
}

// Each distinct product ends up either in products or in blockers, both in order of first request.
HrrrWindowedPlan plan_windowed_products(const std::vector<HrrrWindowedProduct>& products, std::uint16_t forecast_hour) {
  HrrrWindowedPlan plan;
  std::set<HrrrWindowedProduct> seen;
  for (const HrrrWindowedProduct product : products) {
    if (!seen.insert(product).second) continue;
    // This test guards window_hours_at, whose trailing windows assume enough earlier hours. A
    // blocked product adds no hours to fetch.
    if (forecast_hour < needed_forecast_hour(product)) {
      plan.blockers.push_back({product, blocker_reason(product)});
      continue;
    }
    std::set<std::uint16_t>* hours = nullptr;
    switch (input_family(product)) {
      case WindowedInputFamily::Apcp: hours = &plan.apcp_hours; break;
      case WindowedInputFamily::Uh: hours = &plan.uh_hours; break;
      case WindowedInputFamily::Wind10m: hours = &plan.wind_hours; break;
      case WindowedInputFamily::SurfaceSnapshot: hours = &plan.surface_snapshot_hours; break;
    }
    // The sets absorb overlap: at hour 12, the 6-h QPF adds 7 to 12 and the 12-h QPF adds 1 to 12,
    // leaving twelve hours rather than eighteen.
    for (const std::uint16_t h : window_hours_at(product, forecast_hour)) hours->insert(h);
    plan.products.push_back(product);
  }
  return plan;
}

// Returns the first "sfc" bundle for the hour, or null. The pointer refers to an entry inside
// loaded and must not outlive it.
const runtime::FetchedBundleBytes* lookup_planner_bundle_for_hour(const runtime::LoadedBundleSet& loaded,
                                                                  std::uint16_t hour) {
  for (const auto& [key, fetched] : loaded.fetched) {
    if (key.forecast_hour == hour && key.product == "sfc") return &fetched;
  }
  return nullptr;
}

// Meant for an hour already found absent, since it does not consult the fetched bundles. It
// distinguishes no bundle set at all, a recorded "sfc" fetch failure, and an hour with neither.
std::string planner_hour_failure_reason(const runtime::LoadedBundleSet* loaded, std::uint16_t hour) {
  if (loaded == nullptr) return fmt::format("planner produced no bundles for hour {}", hour);
  for (const auto& [key, failure] : loaded->fetch_failures) {
    if (key.forecast_hour == hour && key.product == "sfc") return fmt::format("hour {} fetch failed: {}", hour, failure);
  }
  return fmt::format("planner missed windowed hour {}", hour);
}

}  // namespace ombrix_products::windowed
