// One satellite batch: validate, choose the bucket, discover the newest complete scan, skip it
// when the caller has done it, download the channels (and recent GLM files), render every
// product and write the report next to the PNGs.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <span>
#include <system_error>

#include "ombrix_products/error.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_products/satellite/batch.hpp"
#include "ombrix_products/satellite/render.hpp"
#include "ombrix_products/satellite/rgb.hpp"
#include "ombrix_products/satellite/scene_reuse.hpp"
#include "ombrix_render/image.hpp"
#include "ombrix_render/renderer.hpp"
#include "satellite/batch/texts.hpp"

namespace ombrix_products::satellite::batch {

namespace {

namespace fs = std::filesystem;
using Kind = GoesSatelliteProduct::Kind;
using Clock = std::chrono::steady_clock;
using Style = rgb::GoesAbiRgbCompositeStyle;

// Every archive bucket is this prefix and the satellite's two-digit number.
constexpr std::string_view kBucketPrefix = "noaa-goes";
// satellite_bucket strips every hyphen before it compares, so a bucket name arrives there in this
// form and kBucketPrefix itself would not match.
constexpr std::string_view kBucketPrefixWithoutHyphen = "noaagoes";
constexpr std::string_view kReportName = "ombrix_satellite_report.json";
// This factor applies to each side, so an image costs its width times height times four against
// the canvas limit.
constexpr std::uint64_t kSupersample = 2;

// The steady clock keeps these durations right when the system time is changed. A start later than
// now gives 0, since a negative count would turn into a huge unsigned number.
std::uint64_t ms_since(Clock::time_point start) {
  const auto now = Clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::chrono::sys_time<std::chrono::nanoseconds> wall_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Only the six ASCII blanks count, whatever the locale is. A byte of a multi-byte character is not
// one of them.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// West and east need only be finite. They are not compared with each other, so a box whose west is
// greater than its east passes.
void check_bounds(const MapBounds& b) {
  const auto [west, east, south, north] = b;
  const bool finite = std::isfinite(west) && std::isfinite(east) && std::isfinite(south) && std::isfinite(north);
  // The negated comparison refuses south equal to north as well, because a box of no height cannot
  // be drawn.
  if (!finite || north < -90.0 || std::abs(south) > 90.0 || north > 90.0 || !(south < north)) {
    throw ProductsError::other(text::kBadBounds);
  }
}

// Both ends are allowed values. Callers name T outright because the literal 0, the limit and the
// field could otherwise deduce different types.
template <typename T>
void check_range(std::string_view name, T value, T low, T high) {
  if (value < low || value > high) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kOutOfRange), name, low, high, value));
  }
}

void check_numbers(const GoesSatelliteBatchRequest& r) {
  // The first factor is widened so that the multiplication is done in 64 bits. A 1000x800 image
  // counts as 1000 * 800 * 4 = 3,200,000 pixels, and the message divides the limit by the same 4
  // to speak in the caller's pixels.
  const std::uint64_t pixels = std::uint64_t{r.width} * r.height * kSupersample * kSupersample;
  if (r.width == 0 || r.height == 0 || pixels > ombrix_render::image::kMaxCanvasPixels) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kBadCanvas), r.width, r.height,
                                           ombrix_render::image::kMaxCanvasPixels / (kSupersample * kSupersample)));
  }
  check_range<std::uint32_t>("scan_lookback_hours", r.scan_lookback_hours, 0, kMaxLookbackHours);
  check_range<std::uint32_t>("glm_lookback_hours", r.glm_lookback_hours, 0, kMaxLookbackHours);
  check_range<std::uint32_t>("discovery_retries", r.discovery_retries, 0, kMaxDiscoveryRetries);
  check_range<std::uint64_t>("retry_sleep_ms", r.retry_sleep_ms, 0, kMaxRetrySleepMs);
  check_range<std::uint64_t>("glm_fetch_count", r.glm_fetch_count, 0, kMaxGlmFetchCount);
  // This cannot go through check_range: NaN compares false with both limits and would pass there,
  // so finiteness is tested first.
  if (!std::isfinite(r.glm_max_age_min) || r.glm_max_age_min < 0.0 || r.glm_max_age_min > kMaxGlmAgeMinutes) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kBadGlmAge), kMaxGlmAgeMinutes, r.glm_max_age_min));
  }
}

// A folder that already exists is not an error. The error_code overload lets a failure be reported
// as a ProductsError that carries the path.
void create_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw ProductsError::io(fmt::format("{}: {}", path.string(), ec.message()));
}

// The time is cut to whole seconds first, because %S would print the milliseconds too. A start of
// 18:01:17.400 on 1 May 2024 gives 20240501T180117Z, which has no colon and serves as a folder
// name.
std::string scan_stamp(goes::UtcMillis t) {
  return fmt::format("{:%Y%m%dT%H%M%S}Z", std::chrono::floor<std::chrono::seconds>(t));
}

// Channels 1, 3 and 5 give 1 km, channel 2 gives 0.5 km and the rest 2 km. A composite mixes
// channels, so it gets a fixed text instead of one number.
std::string resolution_text(const GoesSatelliteProduct& product) {
  if (product.kind() != Kind::AbiBand) return "mixed ABI native channels";
  const std::uint8_t c = product.channel();
  const std::string_view km = (c == 1 || c == 3 || c == 5) ? "1" : c == 2 ? "0.5" : "2";
  return fmt::format("{} km ABI native", km);
}

// The plain and the lightning GeoColor share one style; map_request tells them apart by giving GLM
// files to the second alone. A single channel leaves the switch and throws, so callers must test
// for AbiBand first.
Style composite_style(Kind kind) {
  switch (kind) {
    case Kind::GeoColor:
    case Kind::GlmFedGeoColor: return Style::GeoColor;
    case Kind::AirMass: return Style::AirMass;
    case Kind::Sandwich: return Style::Sandwich;
    case Kind::DayNightCloudMicroCombo: return Style::DayNightCloudMicroCombo;
    case Kind::FireTemperature: return Style::FireTemperature;
    case Kind::Dust: return Style::Dust;
    case Kind::AbiBand: break;
  }
  throw ProductsError::other("a channel product has no composite style");
}

// The reference points into the map, so it must not outlive the entry.
const DownloadedObject& downloaded(const std::map<std::uint8_t, DownloadedObject>& files, std::uint8_t channel) {
  const auto it = files.find(channel);
  if (it == files.end()) throw ProductsError::other(fmt::format(fmt::runtime(text::kMissingChannel), channel));
  return it->second;
}

// The first required channel without a download throws, so the result is either complete or not
// returned at all.
std::map<std::uint8_t, fs::path> composite_paths(const GoesSatelliteProduct& product,
                                                const std::map<std::uint8_t, DownloadedObject>& abi_files) {
  std::map<std::uint8_t, fs::path> paths;
  for (const std::uint8_t channel : product.required_channels()) paths[channel] = downloaded(abi_files, channel).local_path;
  return paths;
}

// The channel reads of a product's map, for announcing them to the shared reads; none when a
// channel is missing (the product then fails when drawn).
std::vector<render::ChannelRead> product_reads(const GoesSatelliteProduct& product,
                                               const std::map<std::uint8_t, DownloadedObject>& abi_files) {
  // announce_reads calls this function outside its try block. Without this test, the lookups below
  // would throw for a missing channel and end the batch before any product was drawn.
  for (const std::uint8_t channel : product.required_channels()) {
    if (!abi_files.contains(channel)) return {};
  }
  if (product.kind() == Kind::AbiBand) return render::band_reads(abi_files.at(product.channel()).local_path);
  return render::composite_reads(composite_style(product.kind()), composite_paths(product, abi_files));
}

// Announces the products' reads to the shared reads, one list per product. A product whose reads
// cannot be announced gets none: it meets the same failure when it is drawn, in its turn.
std::vector<std::vector<render::ChannelRead>> announce_reads(render::SceneReuse& reuse,
                                                             std::span<const GoesSatelliteProduct> products,
                                                             const std::map<std::uint8_t, DownloadedObject>& abi_files) {
  // The lists stay in step with the products, because the caller pairs them by index.
  std::vector<std::vector<render::ChannelRead>> reads;
  for (const auto& product : products) {
    reads.push_back(product_reads(product, abi_files));
    try {
      reuse.expect(reads.back());
    } catch (const std::exception&) {
      // The list is emptied but its place is kept, so later products still find their own reads.
      // render_product then has nothing to finish for this one.
      reads.back().clear();
    }
  }
  return reads;
}

// The download at `path` when it was taken from the cache, among the channel and GLM files.
DownloadedObject* cached_download_at(const fs::path& path, std::map<std::uint8_t, DownloadedObject>& abi_files,
                                     std::vector<DownloadedObject>& glm_files) {
  // Both conditions matter: a path that matches a file just downloaded must not lead to another
  // download.
  const auto reused_at_path = [&](const DownloadedObject& file) { return file.cache_hit && file.local_path == path; };
  for (auto& [channel, file] : abi_files) {
    if (reused_at_path(file)) return &file;
  }
  const auto glm = std::find_if(glm_files.begin(), glm_files.end(), reused_at_path);
  return glm == glm_files.end() ? nullptr : &*glm;
}

// When `unreadable` is a channel or GLM file that came from the cache, it is downloaded again in
// place and true returned; a fresh download is never fetched twice.
bool download_unreadable_again(const ArchiveAgent& agent, std::string_view bucket,
                               const std::optional<fs::path>& unreadable,
                               std::map<std::uint8_t, DownloadedObject>& abi_files,
                               std::vector<DownloadedObject>& glm_files) {
  // The pointer refers to the caller's own map or vector, so the assignment below replaces the
  // entry that the next drawing pass and the report will read. No path, or one that matches no
  // cached file, gives false.
  DownloadedObject* const file = unreadable ? cached_download_at(*unreadable, abi_files, glm_files) : nullptr;
  if (file == nullptr) return false;
  *file = download_again(agent, bucket, *file);
  return true;
}

ombrix_render::request::MapRenderRequest map_request(const GoesSatelliteProduct& product,
                                                     const GoesSatelliteBatchRequest& request,
                                                     const std::map<std::uint8_t, DownloadedObject>& abi_files,
                                                     const std::vector<fs::path>& glm_files,
                                                     render::SceneReuse& reuse) {
  // A single channel needs one file and its own request type, while a composite needs a path for
  // each of its channels. Either way a missing channel throws here, before anything is drawn.
  if (product.kind() == Kind::AbiBand) {
    render::GoesAbiBandMapRequest band;
    band.path = downloaded(abi_files, product.channel()).local_path;
    band.variable = "CMI";
    band.band = product.channel();
    band.domain_label = request.domain_label;
    band.bounds = request.bounds;
    band.width = request.width;
    band.height = request.height;
    return render::build_goes_abi_band_render_request(band, reuse);
  }
  rgb::GoesAbiRgbCompositeRequest composite;
  composite.style = composite_style(product.kind());
  composite.channel_paths = composite_paths(product, abi_files);
  composite.domain_label = request.domain_label;
  composite.bounds = request.bounds;
  composite.width = request.width;
  composite.height = request.height;
  composite.glm_max_age_min = request.glm_max_age_min;
  // Only the lightning product draws flashes, and only when the batch fetched GLM files.
  if (product.kind() == Kind::GlmFedGeoColor) composite.glm_files = glm_files;
  return rgb::build_goes_abi_rgb_composite_render_request(composite, reuse);
}

// Runs one step whose failures may be of any library's kind; the batch reports them all as its own.
template <typename F>
auto as_products_error(F&& step) -> decltype(step()) {
  // Errors that are already ProductsError pass unchanged, and other standard exceptions keep only
  // their message. The retry in run_goes_satellite_batch catches ProductsError alone, so a
  // reader's failure that skipped this conversion would never lead to a repeat download.
  try {
    return step();
  } catch (const ProductsError&) {
    throw;
  } catch (const std::exception& e) {
    throw ProductsError::other(e.what());
  }
}

}  // namespace

// Blanks at the ends, hyphens and letter case do not matter: " GOES-16 ", "g16" and "noaa-goes16"
// all give "noaa-goes16". Text of any other form throws, with the caller's original spelling in
// the message.
std::string satellite_bucket(std::string_view satellite) {
  std::string_view trimmed = satellite;
  while (!trimmed.empty() && is_blank(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_blank(trimmed.back())) trimmed.remove_suffix(1);
  std::string name;
  for (const char c : trimmed) {
    if (c == '-') continue;
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  for (const std::string_view number : {"16", "17", "18", "19"}) {
    if (name == fmt::format("goes{}", number) || name == fmt::format("g{}", number)) {
      return fmt::format("{}{}", kBucketPrefix, number);
    }
  }
  // A bucket of the family named outright: the prefix and exactly two digits, nothing else, so
  // that no text can reach the host name or the cache path.
  if (name.size() == kBucketPrefixWithoutHyphen.size() + 2 && name.starts_with(kBucketPrefixWithoutHyphen)) {
    // The length test above makes both positions valid. This path also takes numbers outside the
    // list, so "noaa-goes20" becomes "noaagoes20" and comes back as "noaa-goes20", while "goes20"
    // is refused.
    const char a = name[name.size() - 2], b = name[name.size() - 1];
    if (a >= '0' && a <= '9' && b >= '0' && b <= '9') return fmt::format("{}{}{}", kBucketPrefix, a, b);
  }
  throw ProductsError::other(fmt::format(fmt::runtime(text::kUnsupportedSatellite), satellite));
}

// "noaa-goes16" becomes "G16"; a bucket without the prefix is returned as it is.
std::string satellite_short_name(std::string_view bucket) {
  if (bucket.starts_with(kBucketPrefix)) return fmt::format("G{}", bucket.substr(kBucketPrefix.size()));
  return std::string(bucket);
}

// The result holds only lower-case letters, digits and single underscores, so it is one folder
// name and cannot contain a separator or "..". " Gulf Coast (TX) " gives "gulf_coast_tx".
// Different texts may give the same name, such as "a-b" and "a b".
std::string sanitize_component(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit) {
      // The underscore is written only once a following letter or digit is found, and not before
      // the first one, so the name neither starts nor ends with it.
      if (gap && !out.empty()) out.push_back('_');
      gap = false;
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      gap = true;  // a run of anything else (bytes of a non-ASCII character included) gives one '_'
    }
  }
  return out.empty() ? "default" : out;
}

// Checks run without touching the disk or the network, and the first failure is the one thrown. An
// empty product list means the default products.
std::vector<GoesSatelliteProduct> validate_request(const GoesSatelliteBatchRequest& request) {
  check_bounds(request.bounds);
  const std::vector<std::string> texts =
      request.products.empty() ? default_satellite_products() : request.products;
  std::vector<GoesSatelliteProduct> products;
  std::set<std::string> seen;
  for (const auto& t : texts) {
    const GoesSatelliteProduct p = GoesSatelliteProduct::parse(t);
    // Two spellings of one product share a slug, and the slug names the PNG, so a repeat would
    // draw the same file twice. The first mention keeps its place in the order.
    if (seen.insert(p.slug()).second) products.push_back(p);
  }
  // The bucket is not needed here; the call is made for its exception on an unknown satellite.
  satellite_bucket(request.satellite);
  check_numbers(request);
  return products;
}

// Builds the map, writes the PNG and describes it. With a null reuse the product reads its
// channels on its own; otherwise it shares them, and announced must be the list given to reuse for
// this product.
GoesSatelliteArtifact render_product(const GoesSatelliteProduct& product, const GoesSatelliteBatchRequest& request,
                                     const fs::path& run_dir, const std::map<std::uint8_t, DownloadedObject>& abi_files,
                                     const std::vector<fs::path>& glm_files, const std::string& satellite,
                                     const DiscoveredAbiScan& scan, render::SceneReuse* reuse,
                                     const std::vector<render::ChannelRead>* announced) {
  const auto start = Clock::now();
  const std::string slug = product.slug();
  const fs::path png_path = run_dir / fmt::format("{}.png", slug);
  std::vector<std::string> source_keys;
  // A missing channel is passed over here because map_request throws for it further down.
  for (const std::uint8_t channel : product.required_channels()) {
    if (const auto it = abi_files.find(channel); it != abi_files.end()) source_keys.push_back(it->second.key);
  }

  as_products_error([&] {
    const auto map = [&] {
      if (reuse == nullptr) {
        render::SceneReuse own(request.bounds, request.width, request.height);
        return map_request(product, request, abi_files, glm_files, own);
      }
      auto built = map_request(product, request, abi_files, glm_files, *reuse);
      // Finishing comes after the map is built, since the build still needs the shared data. If
      // the build throws, this is not reached, and the batch starts its next pass with a new
      // SceneReuse.
      if (announced != nullptr) reuse->finish(*announced);
      return built;
    }();
    ombrix_render::render::PngWriteOptions png;
    png.compression = request.png_compression;
    ombrix_render::QuillRenderer{}.save_png_profile_with_options(map, png_path, png);
    return 0;
  });

  GoesSatelliteArtifact a;
  a.product = slug;
  a.title = product.title();
  a.kind = product.kind() == Kind::AbiBand          ? "abi_single_band"
           : product.kind() == Kind::GlmFedGeoColor ? "glm_overlay_rgb"
                                                    : "abi_rgb_composite";
  // The band number stays unset for composites, which have no single channel.
  if (product.kind() == Kind::AbiBand) a.band = product.channel();
  a.satellite = satellite;
  a.scan_time_utc = scan.start;
  a.product_time_utc = scan.start;
  a.domain = request.domain;
  a.domain_label = request.domain_label;
  a.bounds = request.bounds;
  a.resolution = resolution_text(product);
  a.png_path = png_path;
  a.source_keys = std::move(source_keys);
  a.generated_at_utc = wall_now();
  const auto [west, east, south, north] = request.bounds;
  a.mapbox_overlay.bounds = request.bounds;
  // The corners run clockwise from the top left as longitude, latitude pairs: north-west,
  // north-east, south-east, south-west. Another order would turn or mirror the overlay.
  a.mapbox_overlay.coordinates = {{{west, north}, {east, north}, {east, south}, {west, south}}};
  a.mapbox_overlay.timestamp = scan.start;
  a.timing_ms = ms_since(start);
  return a;
}

// The request is validated before any folder is made or request sent. Any error leaves by
// exception, so a returned report means that the scan was skipped or that every product was drawn.
GoesSatelliteBatchReport run_goes_satellite_batch(const GoesSatelliteBatchRequest& request) {
  const auto total_start = Clock::now();
  const std::vector<GoesSatelliteProduct> products = validate_request(request);
  std::vector<std::uint8_t> channels;
  for (const auto& p : products) {
    for (const std::uint8_t c : p.required_channels()) channels.push_back(c);
  }
  // unique removes only equal neighbours, so the list must be sorted first: {13, 2, 13} becomes
  // {2, 13}, and a channel shared by several products is fetched once.
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  const std::string bucket = satellite_bucket(request.satellite);
  const std::string satellite = satellite_short_name(bucket);

  // Both folders are made before discovery, so a path that cannot be created fails without any
  // network traffic.
  create_folder(request.cache_dir);
  create_folder(request.out_dir);

  GoesSatelliteBatchReport report;
  report.satellite = satellite;
  report.source_bucket = bucket;
  report.abi_product = request.abi_product;
  report.domain = request.domain;
  report.domain_label = request.domain_label;
  report.bounds = request.bounds;
  report.width = request.width;
  report.height = request.height;
  for (const auto& p : products) report.products.push_back(p.slug());

  const ArchiveAgent agent = build_agent();
  const auto discovery_start = Clock::now();
  const DiscoveredAbiScan scan =
      discover_latest_complete_scan(agent, bucket, request.abi_product, channels, request.scan_lookback_hours,
                                    request.discovery_retries, request.retry_sleep_ms);
  report.timing.discovery_ms = ms_since(discovery_start);
  report.scan_id = scan.scan_id;
  report.scan_time_utc = scan.start;
  report.scan_end_time_utc = scan.end;
  for (const auto& [channel, object] : scan.objects) report.source_keys.push_back(object.key);

  // The scan fields and source keys are already filled in, so a skipped report still says which
  // scan was found. Nothing is downloaded and no run folder or report file is written.
  if (request.skip_scan_id && *request.skip_scan_id == scan.scan_id) {
    report.skipped = true;
    report.generated_at_utc = wall_now();
    report.timing.total_ms = ms_since(total_start);
    return report;
  }

  const auto abi_start = Clock::now();
  auto abi_files = download_abi_channels(agent, bucket, request.cache_dir, scan.objects, channels, request.use_cache);
  report.timing.abi_download_ms = ms_since(abi_start);

  const auto glm_start = Clock::now();
  RecentGlmDownload glm;
  const bool wants_glm = std::any_of(products.begin(), products.end(),
                                     [](const auto& p) { return p.kind() == Kind::GlmFedGeoColor; });
  // Flashes are fetched only if a lightning product was asked for and the caller allows it.
  // Otherwise glm stays empty and the lightning product is built with no GLM files.
  if (wants_glm && request.download_glm) {
    glm = download_recent_glm(agent, bucket, request.cache_dir, scan.end, request.glm_lookback_hours,
                              static_cast<std::size_t>(request.glm_fetch_count), request.use_cache);
  }
  report.timing.glm_download_ms = ms_since(glm_start);
  for (const auto& file : glm.files) report.glm_source_keys.push_back(file.key);

  // The folder depends on satellite, domain and scan start, for example
  // satellite/g16/conus/20240501T180117Z under out_dir. Another batch for the same three writes
  // into the same folder.
  const fs::path run_dir = request.out_dir / "satellite" / sanitize_component(satellite) /
                           sanitize_component(request.domain) / scan_stamp(scan.start);
  create_folder(run_dir);

  const auto render_start = Clock::now();
  // This list is not rebuilt after a repeat download, so it relies on the new copy keeping the old
  // path.
  const std::vector<fs::path> glm_paths = glm.local_paths();
  // The count lives outside the loop so that a new pass resumes where the last one failed. With
  // five products and a failure in the third, drawn is 2 and the next pass covers the remaining
  // three, while the first two artifacts stay in the report.
  std::size_t drawn = 0;
  while (drawn < products.size()) {
    // Every product's reads are announced first, so that each channel is decoded once and each
    // grid meshed once for all the products that use them, and dropped after its last use.
    const std::span<const GoesSatelliteProduct> to_draw = std::span(products).subspan(drawn);
    render::SceneReuse reuse(request.bounds, request.width, request.height);
    const auto reads = announce_reads(reuse, to_draw, abi_files);
    try {
      // A throw skips the increment, so drawn always equals the number of artifacts and the failed
      // product comes first in the next pass.
      for (std::size_t i = 0; i < to_draw.size(); ++i, ++drawn) {
        const auto& product = to_draw[i];
        // A path noted earlier, for example while reads were announced, is discarded, so the
        // handler below sees only a file that failed for this product.
        reuse.take_unreadable();
        report.artifacts.push_back(render_product(
            product, request, run_dir, abi_files,
            product.kind() == Kind::GlmFedGeoColor ? glm_paths : std::vector<fs::path>{}, satellite, scan, &reuse,
            &reads[i]));
      }
    } catch (const ProductsError&) {
      // A channel or GLM file reused from the cache that fails to read is damaged, and would fail
      // every later batch too: it is fetched again, once, and the products from this one on are
      // drawn afresh. A fresh copy that fails as well fails the batch.
      if (!download_unreadable_again(agent, bucket, reuse.take_unreadable(), abi_files, glm.files)) throw;
    }
  }
  report.timing.render_ms = ms_since(render_start);

  const std::string endpoint = bucket_endpoint(agent, bucket);
  // The entries are read after drawing, so a file that was fetched again is described by its new
  // copy.
  for (const auto& [channel, file] : abi_files) {
    report.channel_files[channel] = GoesSourceFile{file.key,          fmt::format("{}/{}", endpoint, file.key),
                                                   file.size_bytes,   file.last_modified,
                                                   file.local_path,   file.cache_hit};
  }
  // The path, time and total are set before the report is turned into text, because the JSON is
  // made from these fields. The total therefore leaves out the writing of the report itself.
  report.report_path = run_dir / kReportName;
  report.generated_at_utc = wall_now();
  report.timing.total_ms = ms_since(total_start);
  // The report is written last, after every PNG, so a failed batch does not write one.
  publication::atomic_write_bytes(*report.report_path, report_json_text(report));
  return report;
}

}  // namespace ombrix_products::satellite::batch
