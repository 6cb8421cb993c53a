#pragma once

// One downloaded model file, its report form, and the fetch/decode facts of a surface/pressure
// pair.

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ombrix_core/ids.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_io/fetch.hpp"
#include "ombrix_products/planner/planned_family.hpp"

namespace ombrix_products::gridded {

using planner::PlannedFetch;

// The report form of one fetch; members in the order of its JSON keys.
struct FetchRuntimeInfo {
  std::string planned_bundle;           // "surface_analysis", "pressure_analysis", "native_analysis"
  std::string planned_family;           // "surface", "pressure", "native"
  std::string planned_product;
  std::string resolved_native_product;  // the planned product again
  std::string fetched_product;          // the product of the request actually sent
  ombrix_core::SourceId requested_source = ombrix_core::SourceId::Aws;  // the override, else the resolved source
  ombrix_core::SourceId resolved_source = ombrix_core::SourceId::Aws;
  std::string resolved_url;

  friend bool operator==(const FetchRuntimeInfo&, const FetchRuntimeInfo&) = default;
};

void to_json(nlohmann::ordered_json& j, const FetchRuntimeInfo& info);

// One downloaded model file. The bytes are held once, in the cached fetch result; `bytes()` is
// the view the decoders read. A plan's files run to hundreds of megabytes, so the record moves
// but never copies: whoever shares it lends it by reference.
struct FetchedModelFile {
  ombrix_io::FetchRequest request;
  ombrix_io::cache::CachedFetchResult fetched;

  FetchedModelFile() = default;
  FetchedModelFile(ombrix_io::FetchRequest request, ombrix_io::cache::CachedFetchResult fetched)
      : request(std::move(request)), fetched(std::move(fetched)) {}
  FetchedModelFile(FetchedModelFile&&) = default;
  FetchedModelFile& operator=(FetchedModelFile&&) = default;
  FetchedModelFile(const FetchedModelFile&) = delete;
  FetchedModelFile& operator=(const FetchedModelFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return fetched.result.bytes; }

  FetchRuntimeInfo runtime_info(const PlannedFetch& planned) const;
};

// Whole milliseconds on the monotonic clock. 64 bits, as the renderer's stage timings: they
// cover longer than any run and serialise to JSON as plain integers.
using Millis = std::uint64_t;

// Fetch and decode facts of one surface/pressure pair.
struct SharedTiming {
  Millis fetch_surface_ms = 0;
  Millis fetch_pressure_ms = 0;
  Millis decode_surface_ms = 0;
  Millis decode_pressure_ms = 0;
  bool fetch_surface_cache_hit = false;
  bool fetch_pressure_cache_hit = false;
  bool decode_surface_cache_hit = false;
  bool decode_pressure_cache_hit = false;
  FetchRuntimeInfo surface_fetch;
  FetchRuntimeInfo pressure_fetch;
};

void to_json(nlohmann::ordered_json& j, const SharedTiming& timing);

}  // namespace ombrix_products::gridded
