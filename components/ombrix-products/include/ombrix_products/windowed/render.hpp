#pragma once

// Rendering a windowed batch: one job per planned product (compute the field from the hourly
// decodes, choose scale, titles and subtitles, write one PNG), run on a bounded number of scoped
// render threads; the records the batch reports and their JSON form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "aero_core/result.hpp"
#include "ombrix_core/grid.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_products/windowed/catalog.hpp"
#include "ombrix_products/windowed/decoder.hpp"
#include "ombrix_products/windowed/loaders.hpp"
#include "ombrix_render/projected_map.hpp"

namespace ombrix_products::windowed {

// How a product was made.
struct HrrrWindowedProductMetadata {
  std::string strategy;
  std::vector<std::uint16_t> contributing_forecast_hours;  // in window order
  std::optional<std::uint16_t> window_hours;               // absent for the run-total products

  friend bool operator==(const HrrrWindowedProductMetadata&, const HrrrWindowedProductMetadata&) = default;
};

struct HrrrWindowedRenderTiming {
  Millis compute_ms = 0;
  Millis render_ms = 0;
  Millis total_ms = 0;  // compute_ms + render_ms
};

struct HrrrWindowedRenderedProduct {
  HrrrWindowedProduct product = HrrrWindowedProduct::Qpf1h;
  std::filesystem::path output_path;
  HrrrWindowedRenderTiming timing;
  HrrrWindowedProductMetadata metadata;
};

using WindowedProductOutcome = std::variant<HrrrWindowedRenderedProduct, HrrrWindowedBlocker>;

// The runtime facts of a download, as the windowed report keeps them.
struct HrrrFetchRuntimeInfo {
  std::string planned_product;
  std::string fetched_product;
  ombrix_core::SourceId requested_source = ombrix_core::SourceId::Aws;
  ombrix_core::SourceId resolved_source = ombrix_core::SourceId::Aws;
  std::string resolved_url;
};

// The batch's shared work, filled by the lane.
struct HrrrWindowedSharedTiming {
  Millis fetch_geometry_ms = 0;
  Millis decode_geometry_ms = 0;
  Millis project_ms = 0;
  Millis fetch_surface_ms = 0;
  Millis decode_surface_ms = 0;
  Millis fetch_nat_ms = 0;
  Millis decode_nat_ms = 0;
  Millis fetch_wind_ms = 0;
  Millis decode_wind_ms = 0;
  Millis fetch_temp_ms = 0;
  Millis decode_temp_ms = 0;
  bool geometry_fetch_cache_hit = false;
  bool geometry_decode_cache_hit = false;
  // The map hour's file (the geometry and hour f) came from the hour's shared download, whose time
  // the hour report carries once (its shared_load_decode_ms, with the surface decode when the hour
  // made one): this lane's times leave that out.
  bool map_hour_shared = false;
  std::vector<std::uint16_t> surface_hours_loaded;
  std::vector<std::uint16_t> nat_hours_loaded;
  std::vector<std::uint16_t> wind_hours_loaded;
  std::vector<std::uint16_t> temp_hours_loaded;
  std::optional<HrrrFetchRuntimeInfo> geometry_fetch;
  std::optional<publication::PublishedFetchIdentity> geometry_input_fetch;
  std::vector<HrrrWindowedHourFetchInfo> surface_hour_fetches;
  std::vector<HrrrWindowedHourFetchInfo> uh_hour_fetches;
  std::vector<HrrrWindowedHourFetchInfo> wind_hour_fetches;
  std::vector<HrrrWindowedHourFetchInfo> temp_hour_fetches;
};

// The windowed lane's report of one domain.
struct HrrrWindowedBatchReport {
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  std::uint16_t forecast_hour = 0;
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
  shared_context::DomainSpec domain;
  HrrrWindowedSharedTiming shared_timing;
  std::vector<HrrrWindowedRenderedProduct> products;
  std::vector<HrrrWindowedBlocker> blockers;
  Millis total_ms = 0;
};

// The report's JSON object value: keys in ascending byte order, as the hour report prints it.
// Throws ProductsError::Json "path contains invalid UTF-8 characters" for a path that is not UTF-8.
nlohmann::json to_json_value(const HrrrWindowedBatchReport& report);

// A product's values, ready for its map (32-bit, as the renderer takes them), and how it was made.
struct PreparedWindowedValues {
  std::vector<float> values;
  HrrrWindowedProductMetadata metadata;
};
using PreparedWindowedProduct = aero_core::Result<PreparedWindowedValues, std::string>;

// Folds one product's window an hour at a time, in ascending hour order, so that a batch never
// needs every hour's decode at once: only the product's running result is kept. The failure
// texts, the choice between a direct accumulation and a sum, and every value are those of the
// product computed from the whole decode map.
// One hour's 2 m variables in the order of SnapshotVariable (degC, %, degC, hPa), each made once
// from the hour's decode and read by the builders of every window: an hour lies in two windows,
// and a variable such as the vapour-pressure deficit costs an exponential per cell. An entry the
// caller did not ask for stays empty.
using SnapshotHourVariables = std::array<std::optional<aero_core::Result<std::vector<double>, std::string>>, 4>;

// The requested variables of a decoded hour, or the text of why one cannot be made.
SnapshotHourVariables snapshot_hour_variables(const windowed_decoder::HrrrSurfaceSnapshotDecode& decode,
                                              std::uint16_t hour, const std::array<bool, 4>& wanted);

class WindowedProductBuilder {
 public:
  WindowedProductBuilder(HrrrWindowedProduct product, std::uint16_t forecast_hour, std::size_t nx, std::size_t ny);

  HrrrWindowedProduct product() const { return product_; }
  // The hours the product reads, ascending.
  const std::vector<std::uint16_t>& hours() const { return hours_; }
  bool needs_hour(std::uint16_t hour) const;

  // The hour's entry in the decode map of the product's family (nullptr: the map has none).
  // Hours are fed in ascending order; an entry of another family's type is ignored.
  void feed(std::uint16_t hour, const windowed_decoder::HourDecode<windowed_decoder::HrrrApcpDecode>* entry);
  void feed(std::uint16_t hour, const windowed_decoder::HourDecode<windowed_decoder::HrrrUhDecode>* entry);
  void feed(std::uint16_t hour, const windowed_decoder::HourDecode<windowed_decoder::HrrrWind10mMaxDecode>* entry);
  void feed(std::uint16_t hour, const windowed_decoder::HourDecode<windowed_decoder::HrrrSurfaceSnapshotDecode>* entry);
  // The same with the hour's variables already made from the entry's decode (they must hold the
  // product's variable when the entry holds a decode).
  void feed(std::uint16_t hour, const windowed_decoder::HourDecode<windowed_decoder::HrrrSurfaceSnapshotDecode>* entry,
            const SnapshotHourVariables& variables);

  // Counts the window's hours never fed as absent (the first of them fails the product unless an
  // earlier hour did). Call once the last hour was fed.
  void feed_missing_hours();

  // The product's values or the text of why it cannot be made; hours never fed count as absent.
  PreparedWindowedProduct finish() &&;
  // The same for another product of the same family (and 2 m variable) and window: a range
  // builder (which keeps both the maximum and the minimum) serves the maximum, the minimum and the
  // range. Copies what it needs; call after every hour was fed (see feed_missing_hours).
  PreparedWindowedProduct finish_for(HrrrWindowedProduct product) const;

  // Whether a maximum or minimum product's window can be joined from two builders' windows:
  // same family (and 2 m variable), the same running results, windows end to end.
  static bool joinable(HrrrWindowedProduct product, const std::vector<std::uint16_t>& hours,
                       const WindowedProductBuilder& earlier, const WindowedProductBuilder& later);
  // A builder of `product` exactly as it would stand after being fed the hours of `earlier` and
  // then those of `later` (every hour of both fed; see joinable and feed_missing_hours): a window of 48 hours costs no
  // pass over the grid of its own when its two halves are products of the batch too.
  static WindowedProductBuilder joined(HrrrWindowedProduct product, const WindowedProductBuilder& earlier,
                                       const WindowedProductBuilder& later);

 private:
  template <class Decode>
  void feed_entry(std::uint16_t hour, const windowed_decoder::HourDecode<Decode>* entry,
                  const SnapshotHourVariables* variables = nullptr);
  void fold(std::uint16_t hour, std::span<const double> values);
  void fail(std::string text);

  HrrrWindowedProduct product_;
  std::uint16_t forecast_hour_;
  std::size_t nx_, ny_;
  std::vector<std::uint16_t> hours_;
  std::size_t fed_ = 0;
  std::optional<std::string> failure_;      // the first failing hour of the window
  std::optional<std::string> hour_f_failure_;  // QPF: hour f is looked at first
  std::optional<std::vector<double>> direct_;  // QPF direct accumulation, one-hour UH and wind
  std::optional<std::vector<double>> running_;      // sum or maximum
  std::optional<std::vector<double>> running_min_;  // minimum
};

// A product the lane folded, waiting for its render job. The job takes the values rather than
// copying them, so each product's values are freed once its map is drawn instead of all of them
// staying until the end of the batch.
class PreparedWindowedSlot {
 public:
  explicit PreparedWindowedSlot(PreparedWindowedProduct value) : value_(std::move(value)) {}
  // Values other batches draw from too: the job takes a copy of them, made when it starts.
  explicit PreparedWindowedSlot(std::shared_ptr<const PreparedWindowedProduct> shared) : shared_(std::move(shared)) {}
  // The values, once; nothing when they were already taken.
  std::optional<PreparedWindowedProduct> take() const;

 private:
  mutable std::mutex mutex_;
  mutable std::optional<PreparedWindowedProduct> value_;
  mutable std::shared_ptr<const PreparedWindowedProduct> shared_;
};

// The inputs every render job of one batch shares; only a prepared product's values are taken,
// each by the one job that draws it.
struct WindowedRenderContext {
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  std::uint16_t forecast_hour = 0;
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
  std::string domain_slug;
  ombrix_core::LatLonGrid grid;
  std::optional<ombrix_core::GridProjection> grid_projection;
  windowed_decoder::DecodeMap<windowed_decoder::HrrrApcpDecode> apcp_decodes;
  windowed_decoder::DecodeMap<windowed_decoder::HrrrUhDecode> uh_decodes;
  windowed_decoder::DecodeMap<windowed_decoder::HrrrWind10mMaxDecode> wind_decodes;
  windowed_decoder::DecodeMap<windowed_decoder::HrrrSurfaceSnapshotDecode> surface_snapshot_decodes;
  std::filesystem::path output_dir;
  HrrrWindowedBatchRequest request;
  ombrix_render::projected_map::ProjectedMap projected_map;
  // Products already folded hour by hour by the lane; the others are computed from the decode maps.
  std::map<HrrrWindowedProduct, PreparedWindowedSlot> prepared;
};

// The size of the render window: OMBRIX_RENDER_THREADS when it is a positive decimal (optional
// leading "+"), else half the usable processors (usable_processors) when there are more than
// three, else 1; at most max(job_count, 1). 1 when the processors cannot be counted, whatever the variable says.
std::size_t windowed_parallelism(std::size_t job_count);
// The same rule for a given processor count (none: unknown) and variable text (none: unset).
std::size_t windowed_parallelism_for(std::size_t job_count, std::optional<std::size_t> processors,
                                     std::optional<std::string_view> variable);

// The failure of a job or of the scope: a place-label or render failure, or an aborted job.
struct WindowedRenderError {
  std::string message;
};

using IndexedOutcome = std::pair<std::size_t, WindowedProductOutcome>;

// One job per product on `window` render threads (at most one per product), each taking the next
// product in order when its map is written; outcomes in product order. A job that aborted becomes
// "windowed worker panicked: {}" (or "... unknown panic payload"). After a failed job no further
// job starts, the running ones finish, and the failure of the earliest failed product is returned.
aero_core::Result<std::vector<IndexedOutcome>, WindowedRenderError> windowed_render_scope(
    const WindowedRenderContext& context, const std::vector<HrrrWindowedProduct>& products, std::size_t window);

// The body of one render thread; `index` comes back unchanged with the outcome.
aero_core::Result<IndexedOutcome, WindowedRenderError> windowed_render_job(const WindowedRenderContext& context,
                                                                          std::size_t index, HrrrWindowedProduct product);

// The product's field computed from the context's decodes.
struct ComputedWindowedField {
  std::optional<ombrix_render::request::DiscreteColorScale> scale;  // absent: the renderer's UH preset
  ombrix_core::Field2D field;
  HrrrWindowedProductMetadata metadata;
  std::string title;
};
aero_core::Result<ComputedWindowedField, std::string> compute_windowed_product(const WindowedRenderContext& context,
                                                                               HrrrWindowedProduct product);

// "F001-F024", "F007-F012", "F003", ... (the third placeholder of the left subtitle).
std::string windowed_window_label(HrrrWindowedProduct product, const HrrrWindowedProductMetadata& metadata,
                                  std::uint16_t forecast_hour);

// The colour scale of a product; nothing for the UH products.
std::optional<ombrix_render::request::DiscreteColorScale> windowed_color_scale(HrrrWindowedProduct product);

// "ombrix_hrrr_{date}_{hour}z_f{FFF}_{domain}_{product}.png"
std::string windowed_file_name(const std::string& date_yyyymmdd, std::uint8_t cycle_utc, std::uint16_t forecast_hour,
                               const std::string& domain_slug, HrrrWindowedProduct product);

// The hour downloads of the product's input family whose hour the product read, in list order.
std::vector<const HrrrWindowedHourFetchInfo*> windowed_product_contributing_fetches(
    const HrrrWindowedRenderedProduct& product, const HrrrWindowedSharedTiming& timing);
// Fetch keys of the hour downloads the product read, first-seen order, each once.
std::vector<std::string> windowed_product_input_fetch_keys(const HrrrWindowedRenderedProduct& product,
                                                           const HrrrWindowedSharedTiming& timing);
// Every input download of the batch, one per fetch key, in ascending key order.
std::vector<publication::PublishedFetchIdentity> collect_windowed_input_fetches(const HrrrWindowedBatchReport& report);

}  // namespace ombrix_products::windowed
