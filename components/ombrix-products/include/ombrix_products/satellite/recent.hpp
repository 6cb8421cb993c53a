#pragma once
// What a satellite batch fetches from the archive's recent hours: the newest ABI scan whose every
// required channel has been published, and the newest GLM lightning files up to a scan's end.
//
// Every failure throws ombrix_products::ProductsError carrying its message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_products/satellite/goes.hpp"
#include "ombrix_products/satellite/store.hpp"

namespace ombrix_products::satellite::batch {

using goes::UtcMillis;

// The scan found.
struct DiscoveredAbiScan {
  std::string scan_id;  // "{satellite}_{product}_{start %Y%m%dT%H%M%SZ}"
  UtcMillis start{};    // shared by every file of the scan
  UtcMillis end{};      // latest end among the files; the start when all end earlier
  std::map<std::uint8_t, S3Object> objects;  // one per required channel
};

// The archive's hour folders "{product}/{YYYY}/{DDD}/{HH}/" of `from` and the hours before it,
// newest first; 0 hours counts as 1.
std::vector<std::string> archive_hour_prefixes(std::string_view product, UtcMillis from, std::uint32_t hours);

// Lists the last `lookback_hours` hour folders of the product (the current hour first) and returns
// the newest scan holding every channel; when none is complete or a listing fails, tries the whole
// search again after `retry_sleep_ms`, `retries` times, unless the archive's host stalled.
DiscoveredAbiScan discover_latest_complete_scan(const ArchiveAgent& agent, std::string_view bucket,
                                                std::string_view product, std::span<const std::uint8_t> channels,
                                                std::uint32_t lookback_hours, std::uint32_t retries,
                                                std::uint64_t retry_sleep_ms);

// The GLM files fetched for a scan, oldest first. They stay in the keyed download cache (each
// under its own key), so two batches of one satellite never prune files under each other; the
// overlay reads exactly these paths.
struct RecentGlmDownload {
  std::vector<DownloadedObject> files;

  std::vector<std::filesystem::path> local_paths() const;
};

// The newest `fetch_count` (0 counts as 1) GLM files of the bucket starting no later than five
// minutes after `scan_end`, from the scan's hour and the `lookback_hours` - 1 hours before it.
RecentGlmDownload download_recent_glm(const ArchiveAgent& agent, std::string_view bucket,
                                      const std::filesystem::path& cache_dir, UtcMillis scan_end,
                                      std::uint32_t lookback_hours, std::size_t fetch_count, bool use_cache);

}  // namespace ombrix_products::satellite::batch
