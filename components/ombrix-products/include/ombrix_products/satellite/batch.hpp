#pragma once
// The satellite batch: what it can render (the product catalogue), the request, the report it
// returns and writes next to its PNGs, and the runner that finds the newest complete scan,
// downloads its channels (and recent GLM files), renders every product and writes the report.
//
// Every failure throws ombrix_products::ProductsError carrying its message.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_products/satellite/goes.hpp"
#include "ombrix_products/satellite/recent.hpp"
#include "ombrix_products/satellite/store.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::satellite::render {
class SceneReuse;
struct ChannelRead;
}

namespace ombrix_products::satellite::batch {

// ---------------------------------------------------------------- product catalogue

// Seven fixed RGB products, or one ABI channel (1..16).
class GoesSatelliteProduct {
 public:
  enum class Kind : std::uint8_t {
    GeoColor,
    GlmFedGeoColor,
    AirMass,
    Sandwich,
    DayNightCloudMicroCombo,
    FireTemperature,
    Dust,
    AbiBand,
  };

  constexpr GoesSatelliteProduct() = default;
  constexpr explicit GoesSatelliteProduct(Kind kind) : kind_(kind) {}
  static GoesSatelliteProduct band(std::uint8_t channel);  // throws for a channel outside 1..16

  // Trimmed, lower-cased, '-' and ' ' read as '_', then a product name or a channel form such as
  // "c13", "band 7" or "goes_abi_band_07". Throws ProductsError "unknown GOES satellite product: {}"
  // with the text as passed.
  static GoesSatelliteProduct parse(std::string_view text);

  std::string slug() const;   // "goes_geocolor", "goes_abi_band_07", ...
  std::string title() const;  // "GeoColor", "Band 7", ...
  std::vector<std::uint8_t> required_channels() const;

  Kind kind() const { return kind_; }
  std::uint8_t channel() const { return channel_; }  // 0 for the named products
  bool operator==(const GoesSatelliteProduct&) const = default;

 private:
  Kind kind_ = Kind::GeoColor;
  std::uint8_t channel_ = 0;
};

// The seven composites, then goes_abi_band_01 .. goes_abi_band_16: 23 slugs, built afresh.
std::vector<std::string> default_satellite_products();

// ---------------------------------------------------------------- request

using MapBounds = std::array<double, 4>;  // west, east, south, north in degrees

struct GoesSatelliteBatchRequest {
  std::string satellite = "goes18";
  std::string abi_product = "ABI-L2-CMIPC";
  std::string domain = "pacific_southwest";
  std::string domain_label = "Pacific Southwest";
  std::filesystem::path out_dir = "ombrix_outputs";
  std::filesystem::path cache_dir = "ombrix_outputs/cache";
  std::vector<std::string> products;  // empty: default_satellite_products()
  std::optional<std::string> skip_scan_id;
  MapBounds bounds{-127.0, -111.0, 30.0, 44.5};
  std::uint64_t retry_sleep_ms = 20000;
  std::uint64_t glm_fetch_count = 90;
  double glm_max_age_min = 30.0;
  std::uint32_t width = 1400;
  std::uint32_t height = 1100;
  std::uint32_t scan_lookback_hours = 6;
  std::uint32_t discovery_retries = 2;
  std::uint32_t glm_lookback_hours = 3;
  bool use_cache = true;
  bool download_glm = true;
  ombrix_render::render::PngCompressionMode png_compression = ombrix_render::render::PngCompressionMode::Fast;
};

// Upper limits of the request's numbers, checked before any folder or request: a poll loop fed
// with a stray value must not list thousands of hours, sleep for days or fetch without end.
inline constexpr std::uint32_t kMaxLookbackHours = 72;
inline constexpr std::uint32_t kMaxDiscoveryRetries = 20;
inline constexpr std::uint64_t kMaxRetrySleepMs = 600'000;
inline constexpr std::uint64_t kMaxGlmFetchCount = 1000;
inline constexpr double kMaxGlmAgeMinutes = 1440.0;

// ---------------------------------------------------------------- report

struct MapboxImageOverlay {
  std::string overlay_type = "image";
  MapBounds bounds{};
  std::array<std::array<double, 2>, 4> coordinates{};  // [lon, lat]: top-left, top-right, bottom-right, bottom-left
  double opacity = 0.78;
  goes::UtcMillis timestamp{};
};

struct GoesSatelliteArtifact {
  std::string product;
  std::string title;
  std::string kind;  // "abi_single_band", "abi_rgb_composite" or "glm_overlay_rgb"
  std::optional<std::uint8_t> band;
  std::string satellite;
  goes::UtcMillis scan_time_utc{};
  goes::UtcMillis product_time_utc{};
  std::string domain;
  std::string domain_label;
  MapBounds bounds{};
  std::string resolution;
  std::filesystem::path png_path;
  std::vector<std::string> source_keys;
  std::chrono::sys_time<std::chrono::nanoseconds> generated_at_utc{};
  MapboxImageOverlay mapbox_overlay;
  std::uint64_t timing_ms = 0;
};

struct GoesSourceFile {
  std::string key;
  std::string url;
  std::uint64_t size_bytes = 0;
  std::string last_modified;
  std::filesystem::path local_path;
  bool cache_hit = false;
};

// Whole milliseconds of a monotonic clock.
struct GoesSatelliteBatchTiming {
  std::uint64_t discovery_ms = 0;
  std::uint64_t abi_download_ms = 0;
  std::uint64_t glm_download_ms = 0;
  std::uint64_t render_ms = 0;
  std::uint64_t total_ms = 0;
};

struct GoesSatelliteBatchReport {
  bool ok = true;
  bool skipped = false;
  std::chrono::sys_time<std::chrono::nanoseconds> generated_at_utc{};
  std::string satellite;
  std::string source_bucket;
  std::string abi_product;
  std::string scan_id;
  goes::UtcMillis scan_time_utc{};
  goes::UtcMillis scan_end_time_utc{};
  std::string domain;
  std::string domain_label;
  MapBounds bounds{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::string> products;
  std::vector<std::string> source_keys;
  std::vector<std::string> glm_source_keys;
  std::map<std::uint8_t, GoesSourceFile> channel_files;  // ascending channel
  std::vector<GoesSatelliteArtifact> artifacts;
  std::optional<std::filesystem::path> report_path;
  GoesSatelliteBatchTiming timing;
};

// The report's JSON form (members in record order, channel keys in ascending number). Throws
// ProductsError (Json) "path contains invalid UTF-8 characters" for a path that is not UTF-8.
void to_json(nlohmann::ordered_json& j, const GoesSatelliteBatchReport& report);
// Two-space indented text of that form, no final newline: the file's bytes and the reply.
std::string report_json_text(const GoesSatelliteBatchReport& report);

// ---------------------------------------------------------------- runner

// The archive bucket of a satellite text: "goes18", "G18", " GOES-18 " select the GOES-18 bucket;
// a text naming a bucket of the family ("noaa-goes18", "NOAA-GOES20") selects it when it is
// exactly the family prefix and two digits. Throws ProductsError "unsupported GOES satellite: {}"
// with the text unchanged for anything else, so no request text ever reaches a host or a path.
std::string satellite_bucket(std::string_view satellite);

// The satellite's short name as reported: "G16".."G19", or "G{nn}" of another bucket of the family.
std::string satellite_short_name(std::string_view bucket);

// ASCII letters lower-cased, digits kept, every run of anything else one '_', '_' trimmed at both
// ends; "default" when nothing is left.
std::string sanitize_component(std::string_view text);

// Refuses what the batch cannot do before any folder is made or any request sent: bounds,
// product texts, the satellite text and the request's numbers. Returns the products, deduplicated
// by slug with the first occurrence kept.
std::vector<GoesSatelliteProduct> validate_request(const GoesSatelliteBatchRequest& request);

// Draws one product of a downloaded scan into `run_dir` as "{slug}.png"; with `reuse`, the
// channels and meshes the batch's products share are read and made once, and the reads this
// product announced (`announced`) are given back before the map is drawn, so that what no later
// product needs is dropped before the renderer's own memory is taken.
GoesSatelliteArtifact render_product(const GoesSatelliteProduct& product, const GoesSatelliteBatchRequest& request,
                                     const std::filesystem::path& run_dir,
                                     const std::map<std::uint8_t, DownloadedObject>& abi_files,
                                     const std::vector<std::filesystem::path>& glm_files,
                                     const std::string& satellite, const DiscoveredAbiScan& scan,
                                     render::SceneReuse* reuse = nullptr,
                                     const std::vector<render::ChannelRead>* announced = nullptr);

// The whole batch; the report is also written as "ombrix_satellite_report.json" in the run folder
// unless the skip rule ended the batch.
GoesSatelliteBatchReport run_goes_satellite_batch(const GoesSatelliteBatchRequest& request);

}  // namespace ombrix_products::satellite::batch
