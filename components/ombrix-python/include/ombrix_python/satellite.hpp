#pragma once
// The satellite entry: the newest complete GOES-R scan of a domain rendered as PNG maps, with the
// batch report as the reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/json_read.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_python {

// Every member optional; null is absent. Read from an object or from an array of the values in
// member order (at most 23).
struct RenderGoesSatelliteRequestJson {
  std::optional<std::string> satellite;
  std::optional<std::string> abi_product;
  std::optional<std::string> domain;
  std::optional<std::vector<double>> bounds;
  std::optional<std::string> label;
  std::optional<std::string> out_dir;  // also "out"
  std::optional<std::string> cache_dir;
  std::optional<std::vector<std::string>> products;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> scan_lookback_hours;
  std::optional<std::uint32_t> discovery_retries;
  std::optional<std::uint64_t> retry_sleep_ms;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
  std::optional<bool> download_glm;
  std::optional<bool> no_glm;
  std::optional<std::uint64_t> glm_fetch_count;
  std::optional<std::uint32_t> glm_lookback_hours;
  std::optional<double> glm_max_age_min;
  std::optional<bool> high_speed_png;
  std::optional<ombrix_render::render::PngCompressionMode> png_compression;
  std::optional<std::string> skip_scan_id;
};

// The satellite of a request that names none.
inline constexpr std::string_view kDefaultGoesSatellite = "goes18";

// The archive bucket of that satellite, as the usage texts name it.
std::string default_goes_satellite_bucket();

// "default", "fast" or "fastest" (or {"fast": null}); reader errors otherwise.
ombrix_render::render::PngCompressionMode read_png_compression_mode(const ombrix_core::json::Value& value);

// Reader errors are ombrix_core::json::ReadError; a folder holding a NUL is ValueError.
RenderGoesSatelliteRequestJson read_render_goes_satellite_request(const ombrix_core::json::Value& value);

// Resolves the domain, fills the batch request, runs the batch and returns its report as pretty
// JSON. Throws PythonError (ValueError for refused domains, RuntimeError for a failed batch).
std::string render_goes_satellite_json_impl(const RenderGoesSatelliteRequestJson& request);

// The Python entry: the text read as the request ("Invalid render-goes-satellite request: {}"), then the work.
std::string render_goes_satellite_json(std::string_view request_json);

}  // namespace ombrix_python
