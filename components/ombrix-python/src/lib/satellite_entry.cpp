/*
 * Turns a satellite render request from JSON into a batch run and returns the batch's report as
 * text. Reading and defaulting are separate steps: the reader leaves each absent member empty, and
 * the render step then fills in defaults, resolves the domain and settles flags that overlap. The
 * domain comes first because the label is derived from its slug. Failures of the batch itself, or
 * of writing its report, go through the runtime-error wrapper.
 */
#include "ombrix_python/satellite.hpp"

#include <array>

#include "ombrix_products/satellite/batch.hpp"
#include "ombrix_python/domains.hpp"
#include "ombrix_python/identifiers.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/request_paths.hpp"
#include "wrf_render/spec/json_forms.hpp"

namespace ombrix_python {
namespace {

namespace json = ombrix_core::json;
namespace batch = ombrix_products::satellite::batch;
using ombrix_render::render::PngCompressionMode;

constexpr std::string_view kPrefix = "Invalid render-goes-satellite request: ";
constexpr std::string_view kBuiltInDomain = "pacific_southwest";

}  // namespace

std::string default_goes_satellite_bucket() { return batch::satellite_bucket(kDefaultGoesSatellite); }

// The position of the name in kNames is cast straight to the enum, so the list must keep the order
// of the enumerators. Reordering either one would silently select another mode.
PngCompressionMode read_png_compression_mode(const json::Value& value) {
  static constexpr std::array<std::string_view, 3> kNames = {"default", "fast", "fastest"};
  return static_cast<PngCompressionMode>(
      wrf_render::spec::forms::read_unit_variant(value, kNames));
}

// Fields are fetched by position: record.get(5) is "out_dir" because it is the sixth entry of
// kFields. A field inserted in the middle shifts the indexes after it, so a new one is easiest
// added at the end, with the array size raised to match.
RenderGoesSatelliteRequestJson read_render_goes_satellite_request(const json::Value& value) {
  static constexpr std::array<json::FieldSpec, 23> kFields = {{{"satellite"},
                                                                {"abi_product"},
                                                                {"domain"},
                                                                {"bounds"},
                                                                {"label"},
                                                                {"out_dir", {"out"}},
                                                                {"cache_dir"},
                                                                {"products"},
                                                                {"width"},
                                                                {"height"},
                                                                {"scan_lookback_hours"},
                                                                {"discovery_retries"},
                                                                {"retry_sleep_ms"},
                                                                {"use_cache"},
                                                                {"no_cache"},
                                                                {"download_glm"},
                                                                {"no_glm"},
                                                                {"glm_fetch_count"},
                                                                {"glm_lookback_hours"},
                                                                {"glm_max_age_min"},
                                                                {"high_speed_png"},
                                                                {"png_compression"},
                                                                {"skip_scan_id"}}};
  const json::RecordReader record(value, "RenderGoesSatelliteRequestJson", kFields, true, 0);
  RenderGoesSatelliteRequestJson r;
  // Absent members stay empty here instead of taking defaults, so the render step can still tell
  // "not given" from a given false, zero or empty list.
  r.satellite = json::read_optional(record.get(0), json::read_string);
  r.abi_product = json::read_optional(record.get(1), json::read_string);
  r.domain = json::read_optional(record.get(2), json::read_string);
  r.bounds = json::read_optional(record.get(3), wrf_render::spec::forms::read_f64_list);
  r.label = json::read_optional(record.get(4), json::read_string);
  r.out_dir = json::read_optional(record.get(5), json::read_string);
  r.cache_dir = json::read_optional(record.get(6), json::read_string);
  r.products = json::read_optional(record.get(7), json::read_string_list);
  r.width = json::read_optional(record.get(8), json::read_u32);
  r.height = json::read_optional(record.get(9), json::read_u32);
  r.scan_lookback_hours = json::read_optional(record.get(10), json::read_u32);
  r.discovery_retries = json::read_optional(record.get(11), json::read_u32);
  r.retry_sleep_ms = json::read_optional(record.get(12), json::read_u64);
  r.use_cache = json::read_optional(record.get(13), json::read_bool);
  r.no_cache = json::read_optional(record.get(14), json::read_bool);
  r.download_glm = json::read_optional(record.get(15), json::read_bool);
  r.no_glm = json::read_optional(record.get(16), json::read_bool);
  r.glm_fetch_count = json::read_optional(record.get(17), json::read_u64);
  r.glm_lookback_hours = json::read_optional(record.get(18), json::read_u32);
  r.glm_max_age_min = json::read_optional(record.get(19), json::read_f64);
  r.high_speed_png = json::read_optional(record.get(20), json::read_bool);
  r.png_compression = json::read_optional(record.get(21), read_png_compression_mode);
  r.skip_scan_id = json::read_optional(record.get(22), json::read_string);
  // Checked while reading, so a path with a NUL is refused before the batch request is built.
  check_caller_path("out_dir", r.out_dir);
  check_caller_path("cache_dir", r.cache_dir);
  return r;
}

std::string render_goes_satellite_json_impl(const RenderGoesSatelliteRequestJson& r) {
  batch::GoesSatelliteBatchRequest request;
  // The domain is resolved (and custom bounds checked) before the batch touches anything.
  if (r.bounds) {
    // Given bounds win over a known domain name: the name then just labels the box, and "custom"
    // stands in when there is none.
    const DomainSpec domain = bounds_domain(r.domain.value_or("custom"), *r.bounds);
    request.domain = domain.slug;
    request.bounds = {domain.bounds[0], domain.bounds[1], domain.bounds[2], domain.bounds[3]};
  } else {
    const std::string name = r.domain.value_or(std::string(kBuiltInDomain));
    // The comparison uses the normalised slug, but the request keeps the name as the caller
    // spelled it, unlike the other branches, which store the resolved slug.
    if (normalize_slug(name) == kBuiltInDomain) {
      request.domain = name;
      // The order is west, east, south, north in degrees: a box 16 degrees wide, from -127 to
      // -111, and 14.5 high, from 30 to 44.5. The other branches fill the same four places from
      // domain.bounds.
      request.bounds = {-127.0, -111.0, 30.0, 44.5};
    } else {
      const DomainSpec domain = resolve_named_domain(name);
      request.domain = domain.slug;
      request.bounds = {domain.bounds[0], domain.bounds[1], domain.bounds[2], domain.bounds[3]};
    }
  }
  // Needs request.domain, so it has to follow the branches above. A label that was given is used
  // as it stands, even when empty.
  request.domain_label = r.label ? *r.label : domain_label_for_slug(request.domain);
  request.satellite = r.satellite.value_or(std::string(kDefaultGoesSatellite));
  request.abi_product = r.abi_product.value_or("ABI-L2-CMIPC");
  request.out_dir = r.out_dir.value_or("ombrix_outputs");
  // A conditional and not value_or, so the default folder is looked up just when the caller named
  // none.
  request.cache_dir = r.cache_dir ? std::filesystem::path(*r.cache_dir) : default_render_maps_cache_dir();
  // An empty list from the caller stays empty; the default products replace an absent list only.
  request.products = r.products ? *r.products : batch::default_satellite_products();
  request.skip_scan_id = r.skip_scan_id;
  // Milliseconds: the default pause is 20 seconds.
  request.retry_sleep_ms = r.retry_sleep_ms.value_or(20000);
  request.glm_fetch_count = r.glm_fetch_count.value_or(90);
  request.glm_max_age_min = r.glm_max_age_min.value_or(30.0);
  request.width = r.width.value_or(1400);
  request.height = r.height.value_or(1100);
  request.scan_lookback_hours = r.scan_lookback_hours.value_or(6);
  request.discovery_retries = r.discovery_retries.value_or(2);
  request.glm_lookback_hours = r.glm_lookback_hours.value_or(3);
  // The negative flag can switch the cache off but not on: use_cache true with no_cache true gives
  // false, and use_cache false with no_cache false stays false. With neither given the cache is
  // used. The GLM pair below follows the same rule.
  request.use_cache = r.use_cache.value_or(true) && !r.no_cache.value_or(false);
  request.download_glm = r.download_glm.value_or(true) && !r.no_glm.value_or(false);
  request.png_compression = r.png_compression.value_or(PngCompressionMode::Fast);
  // Must come after the line above, because a true flag overrides an explicit mode: "fastest" with
  // high_speed_png true ends as Fast. A false flag changes nothing, so it does not undo the Fast
  // default.
  if (r.high_speed_png.value_or(false)) request.png_compression = PngCompressionMode::Fast;
  return as_runtime_error([&] { return batch::report_json_text(batch::run_goes_satellite_batch(request)); });
}

std::string render_goes_satellite_json(std::string_view request_json) {
  return render_goes_satellite_json_impl(read_request(request_json, kPrefix, read_render_goes_satellite_request));
}

}  // namespace ombrix_python
