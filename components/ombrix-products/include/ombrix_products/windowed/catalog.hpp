#pragma once

// The HRRR windowed products: maps that combine one surface field over a window of forecast hours
// of one run (QPF totals, updraft-helicity and 10 m wind maxima, 2 m extremes and ranges). The
// catalogue, the request of a windowed batch, and the plan that turns requested products and the
// forecast hour into the hours each input family must supply.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_io/archive_access.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::windowed {

class HourWindowedProducts;

// Stored as one byte; the ordinal indexes the fixed slug, variant-name and title tables.
enum class HrrrWindowedProduct : std::uint8_t {
  Qpf1h, Qpf6h, Qpf12h, Qpf24h, QpfTotal,
  Uh25km1h, Uh25km3h, Uh25kmRunMax,
  Wind10m1hMax, Wind10mRunMax, Wind10m0to24hMax, Wind10m24to48hMax, Wind10m0to48hMax,
  Temp2m0to24hMax, Temp2m24to48hMax, Temp2m0to48hMax,
  Temp2m0to24hMin, Temp2m24to48hMin, Temp2m0to48hMin,
  Temp2m0to24hRange, Temp2m24to48hRange, Temp2m0to48hRange,
  Rh2m0to24hMax, Rh2m24to48hMax, Rh2m0to48hMax,
  Rh2m0to24hMin, Rh2m24to48hMin, Rh2m0to48hMin,
  Rh2m0to24hRange, Rh2m24to48hRange, Rh2m0to48hRange,
  Dewpoint2m0to24hMax, Dewpoint2m24to48hMax, Dewpoint2m0to48hMax,
  Dewpoint2m0to24hMin, Dewpoint2m24to48hMin, Dewpoint2m0to48hMin,
  Dewpoint2m0to24hRange, Dewpoint2m24to48hRange, Dewpoint2m0to48hRange,
  Vpd2m0to24hMax, Vpd2m24to48hMax, Vpd2m0to48hMax,
  Vpd2m0to24hMin, Vpd2m24to48hMin, Vpd2m0to48hMin,
  Vpd2m0to24hRange, Vpd2m24to48hRange, Vpd2m0to48hRange,
};
inline constexpr std::size_t kWindowedProductCount = 49;

// Which hourly decode a product is made from.
enum class WindowedInputFamily : std::uint8_t {
  Apcp,             // hourly APCP accumulation
  Uh,               // native 2-5 km updraft helicity hourly maximum
  Wind10m,          // native 10 m wind speed hourly maximum
  SurfaceSnapshot,  // 2 m temperature, relative humidity and dewpoint at the valid hour
};

// The three axes of the 2 m products (ordinal 13 + 9 * variable + 3 * statistic + window).
enum class SnapshotVariable : std::uint8_t { Temperature, RelativeHumidity, Dewpoint, VapourPressureDeficit };
enum class SnapshotStatistic : std::uint8_t { Max, Min, Range };
enum class SnapshotWindow : std::uint8_t { H0to24, H24to48, H0to48 };

struct SnapshotAxes {
  SnapshotVariable variable;
  SnapshotStatistic statistic;
  SnapshotWindow window;
};

const std::vector<HrrrWindowedProduct>& all_windowed_products();
std::string_view slug(HrrrWindowedProduct product);
std::string_view variant_name(HrrrWindowedProduct product);
std::string_view title(HrrrWindowedProduct product);
WindowedInputFamily input_family(HrrrWindowedProduct product);
// Nothing for products 0 to 12.
std::optional<SnapshotAxes> snapshot_axes(HrrrWindowedProduct product);
// The smallest forecast hour at which the product can be made.
std::uint16_t needed_forecast_hour(HrrrWindowedProduct product);
// Why the product cannot be made below its needed hour.
std::string blocker_reason(HrrrWindowedProduct product);
// The hours of the product's window at forecast hour f (f at least the needed hour).
std::vector<std::uint16_t> window_hours_at(HrrrWindowedProduct product, std::uint16_t forecast_hour);
// The slug's product; nothing for an unknown slug (exact match).
std::optional<HrrrWindowedProduct> windowed_product_from_slug(std::string_view slug);

// First and last hour and the label ("F001-F024", ...) of a 2 m window.
struct SnapshotWindowSpec {
  std::uint16_t first_hour;
  std::uint16_t last_hour;
  std::string_view label;
  std::string_view name;  // used in the blocker reason
};
const SnapshotWindowSpec& snapshot_window_spec(SnapshotWindow window);

// A product that cannot be made.
struct HrrrWindowedBlocker {
  HrrrWindowedProduct product = HrrrWindowedProduct::Qpf1h;
  std::string reason;

  friend bool operator==(const HrrrWindowedBlocker&, const HrrrWindowedBlocker&) = default;
};

// The request of one windowed batch (the products are HRRR only, so there is no model member).
struct HrrrWindowedBatchRequest {
  std::string date_yyyymmdd;
  shared_context::DomainSpec domain;
  std::filesystem::path out_dir;
  std::filesystem::path cache_root;
  std::vector<HrrrWindowedProduct> products;
  std::optional<places::PlaceLabelOverlay> place_label_overlay;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint8_t> cycle_utc;
  std::uint16_t forecast_hour = 0;
  bool use_cache = true;
  ombrix_render::render::PngCompressionMode png_compression = ombrix_render::render::PngCompressionMode::Default;
  std::optional<ombrix_core::SourceId> source;
  // Render threads of the batch; absent: windowed_parallelism decides.
  std::optional<std::size_t> render_threads;
  // The frames of the domain, shared with the other lanes drawing it; absent: the batch fits its own.
  std::shared_ptr<ombrix_render::projected_map::FrameStore> frames;
  // The hour's folded products shared by its domains (the hour runner's); absent: the batch folds
  // its own.
  std::shared_ptr<HourWindowedProducts> hour_products;
  // The clients and limits of the call's downloads and probes, with its record of the archive
  // hosts that stalled; copies of the request share them.
  ombrix_io::ArchiveAccess archive;
};

struct HrrrWindowedPlan {
  std::vector<HrrrWindowedProduct> products;
  std::vector<HrrrWindowedBlocker> blockers;
  std::set<std::uint16_t> apcp_hours;
  std::set<std::uint16_t> uh_hours;
  std::set<std::uint16_t> wind_hours;
  std::set<std::uint16_t> surface_snapshot_hours;
};

// Requested products in request order, each once at its first position; never fails.
HrrrWindowedPlan plan_windowed_products(const std::vector<HrrrWindowedProduct>& products, std::uint16_t forecast_hour);

// The downloaded "sfc" file of the forecast hour in a loaded plan (first in key order).
const runtime::FetchedBundleBytes* lookup_planner_bundle_for_hour(const runtime::LoadedBundleSet& loaded,
                                                                  std::uint16_t hour);
// Why an hour has no downloaded file.
std::string planner_hour_failure_reason(const runtime::LoadedBundleSet* loaded, std::uint16_t hour);

}  // namespace ombrix_products::windowed
