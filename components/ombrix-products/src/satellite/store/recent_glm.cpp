#include <algorithm>
#include <chrono>

#include "ombrix_products/satellite/recent.hpp"
#include "satellite/store/archive_names.hpp"

namespace ombrix_products::satellite::batch {

namespace {

constexpr std::string_view kGlmProduct = "GLM-L2-LCFA";
constexpr std::chrono::seconds kWindowAfterScanEnd{300};

// Key -> object of every listed GLM file that may be drawn with the scan: ".nc" objects starting
// no later than the window's end, and ".nc" objects whose names do not parse (no time to judge).
std::map<std::string, S3Object> eligible_files(const ArchiveAgent& agent, std::string_view bucket, UtcMillis scan_end,
                                               std::uint32_t lookback_hours) {
  const UtcMillis upper = scan_end + kWindowAfterScanEnd;
  std::vector<std::string> prefixes = archive_hour_prefixes(kGlmProduct, scan_end, lookback_hours);
  // A scan ending in an hour's last minutes has part of its window in the next hour, whose files
  // are filed under that hour.
  if (std::string next = archive_hour_prefixes(kGlmProduct, upper, 1).front(); next != prefixes.front()) {
    prefixes.insert(prefixes.begin(), std::move(next));
  }
  std::map<std::string, S3Object> eligible;
  for (const std::string& prefix : prefixes) {
    for (S3Object& object : list_s3_objects(agent, bucket, prefix)) {
      if (!is_cacheable_netcdf_key(object.key)) continue;
      if (const auto name = parse_archive_name(object.key); name && name->start > upper) continue;
      std::string key = object.key;
      eligible.insert_or_assign(std::move(key), std::move(object));
    }
  }
  return eligible;
}

}  // namespace

std::vector<std::filesystem::path> RecentGlmDownload::local_paths() const {
  std::vector<std::filesystem::path> paths;
  for (const DownloadedObject& file : files) paths.push_back(file.local_path);
  return paths;
}

RecentGlmDownload download_recent_glm(const ArchiveAgent& agent, std::string_view bucket,
                                      const std::filesystem::path& cache_dir, UtcMillis scan_end,
                                      std::uint32_t lookback_hours, std::size_t fetch_count, bool use_cache) {
  const auto eligible = eligible_files(agent, bucket, scan_end, lookback_hours);
  // Keys hold the hour folders and then one satellite's names followed by the start time, so the
  // greatest keys are the newest files.
  const std::size_t count = std::min(eligible.size(), std::max<std::size_t>(fetch_count, 1));
  auto first = eligible.begin();
  std::advance(first, static_cast<std::ptrdiff_t>(eligible.size() - count));
  RecentGlmDownload result;
  for (auto it = first; it != eligible.end(); ++it) {
    const S3Object& object = it->second;
    result.files.push_back(download_object_to_path(agent, bucket, cached_object_path(cache_dir, bucket, object.key),
                                                   object, use_cache));
  }
  return result;
}

}  // namespace ombrix_products::satellite::batch
