// The windowed hour loaders and their decoded-field cache files.
#include "ombrix_products/windowed/loaders.hpp"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "ombrix_core/json_forms.hpp"
#include "ombrix_products/gridded/surface.hpp"

namespace ombrix_products::windowed {

namespace {

using Clock = std::chrono::steady_clock;
using namespace windowed_decoder;

// Reads the steady clock, so a change to the system time cannot skew the figure. The cast
// truncates to whole milliseconds: 1.9 ms counts as 1, and anything under 1 ms counts as 0.
Millis elapsed_ms(Clock::time_point start) {
  return static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The one signature the four hour decoders share, which lets load_hours take any of them as a
// plain function pointer. The result holds either the decode or a failure text.
template <class Decode>
using HourDecoder = HourDecode<Decode> (*)(std::span<const std::uint8_t>, std::optional<GridShape>);

// The cached decode of an hour, made from the download bytes `bytes_sha256`; nothing on a miss
// (a file decoded from other bytes is one: the archive may have re-issued the file since). A file
// that cannot be read counts as a miss too: the download is still there to decode, and a cache
// must never cost the hour.
template <class Decode>
std::optional<Decode> cached_decode(const std::filesystem::path& path, std::string_view bytes_sha256) {
  // Without a digest there is nothing to tie a cache file to the download, so the file is not even
  // opened. store_decode has the same guard, so neither side works with an unidentified decode.
  if (bytes_sha256.empty()) return std::nullopt;
  try {
    return cache::load_binpack_from<Decode>(path, bytes_sha256);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A failed write keeps the fresh decode: the next run simply decodes again.
template <class Decode>
void store_decode(const std::filesystem::path& path, const Decode& decode, std::string_view bytes_sha256) {
  // The digest is what cached_decode matches on later, so a decode with no digest is not written.
  if (bytes_sha256.empty()) return;
  try {
    cache::store_binpack_from(path, decode, bytes_sha256);
  } catch (const std::exception&) {
  }
}

HrrrWindowedHourFetchInfo fetch_info(std::uint16_t hour, const char* planned_product,
                                     const runtime::FetchedBundleBytes& bundle) {
  const gridded::FetchedModelFile& file = bundle.file;
  HrrrWindowedHourFetchInfo info;
  info.hour = hour;
  info.planned_product = planned_product;
  info.fetched_product = file.request.request.product;
  info.resolved_source = file.fetched.result.resolved_source;
  // With no override on the request, the source that actually served the file is reported as the
  // requested one, so the field is filled either way.
  info.requested_source = file.request.source_override.value_or(info.resolved_source);
  info.resolved_url = file.fetched.result.resolved_url;
  info.fetch_cache_hit = file.fetched.cache_hit;
  info.input_fetch =
      publication::fetch_identity_from_cached_result_with_aliases(planned_product, {}, file.request, file.fetched.result,
                                                                  file.fetched.bytes_sha256);
  return info;
}

// Handles each hour on its own: find its bundle, try the cache, otherwise decode the downloaded
// bytes, then record timing, fetch info and result. A failed hour does not stop the loop; its
// failure text goes into decodes, so every requested hour has an entry there and callers must
// check which alternative it holds.
template <class Decode>
WindowedHourLoad<Decode> load_hours(const runtime::LoadedBundleSet* loaded, const HrrrWindowedBatchRequest& request,
                                    const std::set<std::uint16_t>& hours, std::optional<GridShape> expected,
                                    const char* cache_name, const char* planned_product, HourDecoder<Decode> decode) {
  WindowedHourLoad<Decode> load;
  for (const std::uint16_t hour : hours) {
    const runtime::FetchedBundleBytes* bundle = loaded ? lookup_planner_bundle_for_hour(*loaded, hour) : nullptr;
    if (bundle == nullptr) {
      // An hour with no bundle gets a reason in decodes but no entry in fetches and no time in the
      // totals. With hours 1, 2 and 3 and no bundle for 2, decodes has three entries and fetches
      // has two, so the two must not be paired by position.
      load.decodes.emplace(hour, planner_hour_failure_reason(loaded, hour));
      continue;
    }
    load.fetch_ms += bundle->fetch_ms;
    const auto path = windowed_decode_cache_path(request.cache_root, bundle->file.request, cache_name);
    const std::string& bytes_sha256 = bundle->file.fetched.bytes_sha256;
    // Started before the cache lookup, so decode_ms covers reading and writing cache files as well
    // as decoding.
    const auto start = Clock::now();

    std::optional<HourDecode<Decode>> result;
    if (request.use_cache) {
      if (auto cached = cached_decode<Decode>(path, bytes_sha256)) {
        // Counted before the shape check, so an hour whose cached decode does not fit the expected
        // grid is still listed as a hit.
        load.decode_cache_hits.insert(hour);
        // The cache is matched on the download digest, not on the grid this caller expects, so the
        // shape has to be checked again here. A misfit becomes the hour's result; since result is
        // then set, the bytes are not decoded a second time.
        const auto misfit = expected ? check_decode_shape(*cached, hour, *expected) : std::nullopt;
        result = misfit ? HourDecode<Decode>(*misfit) : HourDecode<Decode>(std::move(*cached));
      }
    }
    if (!result) {
      result = decode(bundle->file.bytes(), expected);
      // Only a successful decode is stored. A failure text is never cached, so the next run tries
      // the bytes again.
      if (request.use_cache && std::holds_alternative<Decode>(*result)) {
        store_decode(path, std::get<Decode>(*result), bytes_sha256);
      }
    }
    load.decode_ms += elapsed_ms(start);
    load.fetches.push_back(fetch_info(hour, planned_product, *bundle));
    // The move has to come after store_decode, which still reads the decode. The hours come from a
    // set, so no hour repeats and emplace cannot meet an existing key.
    load.decodes.emplace(hour, std::move(*result));
  }
  return load;
}

}  // namespace

// Keys keep the order in which they are assigned here, because the object is an ordered_json;
// moving a line changes the output. The input_fetch key is left out, not written as null, when
// there is no identity.
void to_json(nlohmann::ordered_json& j, const HrrrWindowedHourFetchInfo& info) {
  j = nlohmann::ordered_json::object();
  j["hour"] = info.hour;
  j["planned_product"] = info.planned_product;
  j["fetched_product"] = info.fetched_product;
  j["requested_source"] = std::string(info.requested_source.variant_name());
  j["resolved_source"] = std::string(info.resolved_source.variant_name());
  j["resolved_url"] = info.resolved_url;
  j["fetch_cache_hit"] = info.fetch_cache_hit;
  if (info.input_fetch) j["input_fetch"] = *info.input_fetch;
}

// Uses the same path scheme as the gridded decodes. For one root and one request, the name is all
// that separates two kinds of decode, so each kind needs its own.
std::filesystem::path windowed_decode_cache_path(const std::filesystem::path& cache_root,
                                                 const ombrix_io::FetchRequest& request, const std::string& name) {
  return gridded::decode_cache_path(cache_root, request, name);
}

// The product string is only a label that load_hours copies into the fetch info. Bundles are
// looked up by hour alone, so the caller must pass a set whose bundles for these hours carry the
// fields this decoder reads.
WindowedHourLoad<HrrrUhDecode> load_uh_hours_from_plan(const runtime::LoadedBundleSet* loaded,
                                                       const HrrrWindowedBatchRequest& request,
                                                       const std::set<std::uint16_t>& hours,
                                                       std::optional<GridShape> expected) {
  return load_hours<HrrrUhDecode>(loaded, request, hours, expected, kUhCacheName, "nat", decode_uh_hour);
}

WindowedHourLoad<HrrrApcpDecode> load_apcp_hours_from_plan(const runtime::LoadedBundleSet* loaded,
                                                           const HrrrWindowedBatchRequest& request,
                                                           const std::set<std::uint16_t>& hours,
                                                           std::optional<GridShape> expected) {
  return load_hours<HrrrApcpDecode>(loaded, request, hours, expected, kApcpCacheName, "sfc", decode_apcp_hour);
}

WindowedHourLoad<HrrrWind10mMaxDecode> load_wind10m_hours_from_plan(const runtime::LoadedBundleSet* loaded,
                                                                     const HrrrWindowedBatchRequest& request,
                                                                     const std::set<std::uint16_t>& hours,
                                                                     std::optional<GridShape> expected) {
  return load_hours<HrrrWind10mMaxDecode>(loaded, request, hours, expected, kWind10mCacheName, "sfc",
                                          decode_wind10m_hour);
}

// Shares the "sfc" label with the APCP and wind loaders; the cache name and the decoder are what
// set the three apart.
WindowedHourLoad<HrrrSurfaceSnapshotDecode> load_surface_snapshot_hours_from_plan(
    const runtime::LoadedBundleSet* loaded, const HrrrWindowedBatchRequest& request,
    const std::set<std::uint16_t>& hours, std::optional<GridShape> expected) {
  return load_hours<HrrrSurfaceSnapshotDecode>(loaded, request, hours, expected, kSurfaceSnapshotCacheName, "sfc",
                                               decode_surface_snapshot_hour);
}

}  // namespace ombrix_products::windowed
