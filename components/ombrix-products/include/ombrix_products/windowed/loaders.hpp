#pragma once

// The four windowed hour loaders: every needed hour's downloaded surface file turned into that
// hour's decode of one input family, through a small decoded-field cache file per hour and
// family. A loader never fails as a whole: a bad hour is failure text under that hour.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_core/ids.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"
#include "ombrix_products/windowed/catalog.hpp"
#include "ombrix_products/windowed/decoder.hpp"

namespace ombrix_products::windowed {

using gridded::Millis;
using windowed_decoder::GridShape;

// The download that served one hour.
struct HrrrWindowedHourFetchInfo {
  std::uint16_t hour = 0;
  std::string planned_product;  // "nat" for the UH loader, "sfc" for the other three
  std::string fetched_product;
  ombrix_core::SourceId requested_source = ombrix_core::SourceId::Aws;  // the override, else the resolved source
  ombrix_core::SourceId resolved_source = ombrix_core::SourceId::Aws;
  std::string resolved_url;
  bool fetch_cache_hit = false;
  std::optional<publication::PublishedFetchIdentity> input_fetch;
};

void to_json(nlohmann::ordered_json& j, const HrrrWindowedHourFetchInfo& info);

template <class Decode>
struct WindowedHourLoad {
  Millis fetch_ms = 0;                             // the recorded fetch times of the hours' downloads
  std::vector<HrrrWindowedHourFetchInfo> fetches;  // hours that had a download, ascending
  windowed_decoder::DecodeMap<Decode> decodes;     // every needed hour
  Millis decode_ms = 0;                            // cache lookup, decoding and cache writing
  std::set<std::uint16_t> decode_cache_hits;       // hours served by their decoded-field cache file
};

// The cache names of the four families.
inline constexpr const char* kUhCacheName = "windowed_uh25";
inline constexpr const char* kApcpCacheName = "windowed_apcp";
inline constexpr const char* kWind10mCacheName = "windowed_wind10m_max";
inline constexpr const char* kSurfaceSnapshotCacheName = "windowed_surface_snapshot";

// The cache file of one hour's download and family.
std::filesystem::path windowed_decode_cache_path(const std::filesystem::path& cache_root,
                                                 const ombrix_io::FetchRequest& request, const std::string& name);

// `loaded` absent: no plan could be run. With `expected`, an hour on another grid fails with a
// text naming both grids instead of being mixed into the windows.
WindowedHourLoad<windowed_decoder::HrrrUhDecode> load_uh_hours_from_plan(
    const runtime::LoadedBundleSet* loaded, const HrrrWindowedBatchRequest& request,
    const std::set<std::uint16_t>& hours, std::optional<GridShape> expected = std::nullopt);
WindowedHourLoad<windowed_decoder::HrrrApcpDecode> load_apcp_hours_from_plan(
    const runtime::LoadedBundleSet* loaded, const HrrrWindowedBatchRequest& request,
    const std::set<std::uint16_t>& hours, std::optional<GridShape> expected = std::nullopt);
WindowedHourLoad<windowed_decoder::HrrrWind10mMaxDecode> load_wind10m_hours_from_plan(
    const runtime::LoadedBundleSet* loaded, const HrrrWindowedBatchRequest& request,
    const std::set<std::uint16_t>& hours, std::optional<GridShape> expected = std::nullopt);
WindowedHourLoad<windowed_decoder::HrrrSurfaceSnapshotDecode> load_surface_snapshot_hours_from_plan(
    const runtime::LoadedBundleSet* loaded, const HrrrWindowedBatchRequest& request,
    const std::set<std::uint16_t>& hours, std::optional<GridShape> expected = std::nullopt);

}  // namespace ombrix_products::windowed
