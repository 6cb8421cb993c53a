/*
 * Finds the newest scan for which every requested channel has a file in the archive. One search
 * lists the hour prefixes, groups the parsed file names by scan start and channel, then walks the
 * starts from newest to oldest and describes the first complete one. Each search starts from an
 * empty map, so nothing carries over from a failed one but its error text. The public function
 * repeats failed searches with a pause between them and gives up early once the archive host has
 * stalled.
 */
#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/recent.hpp"
#include "satellite/store/archive_names.hpp"
#include "satellite/store/texts.hpp"

namespace ombrix_products::satellite::batch {

namespace {

struct ChannelFile {
  S3Object object;
  goes::GoesAbiFileName name;
};

// Scan start -> channel -> the file met last.
using WorkingMap = std::map<UtcMillis, std::map<std::uint8_t, ChannelFile>>;

// The list is taken by value so that its objects can be moved into the map. Keys that do not
// parse, carry no channel or name a channel not asked for are skipped without an error.
void collect_channel_files(std::vector<S3Object> listed, std::span<const std::uint8_t> channels, WorkingMap& scans) {
  for (S3Object& object : listed) {
    auto name = parse_archive_name(object.key);
    if (!name || !name->channel) continue;
    if (std::find(channels.begin(), channels.end(), *name->channel) == channels.end()) continue;
    // Start and channel are copied out first, because the insert below moves the whole name away.
    const UtcMillis start = name->start;
    const std::uint8_t channel = *name->channel;
    // If the same start and channel turn up twice, the later file replaces the earlier one, so the
    // order of the listing decides which is kept.
    scans[start].insert_or_assign(channel, ChannelFile{std::move(object), std::move(*name)});
  }
}

bool holds_every_channel(const std::map<std::uint8_t, ChannelFile>& files, std::span<const std::uint8_t> channels) {
  // all_of is true for an empty range, so without this line a request for no channels would accept
  // any scan as complete.
  if (channels.empty()) return false;
  return std::all_of(channels.begin(), channels.end(), [&](std::uint8_t c) { return files.contains(c); });
}

// Needs at least one file, since the satellite name is read from the first entry. The objects are
// moved out of `files`, which must not be used for its objects afterwards.
DiscoveredAbiScan describe_scan(std::string_view product, UtcMillis start, std::map<std::uint8_t, ChannelFile>& files) {
  DiscoveredAbiScan scan;
  scan.start = start;
  scan.end = start;
  for (const auto& [channel, file] : files) {
    // The scan ends when its last channel does; as the search begins at the start time, the end
    // can never come before the start.
    if (file.name.end >= scan.end) scan.end = file.name.end;
  }
  const std::string satellite = files.begin()->second.name.satellite.as_str();
  // The start is cut to whole seconds, since the seconds would otherwise print with a fraction:
  // 18:01:17.2 becomes T180117Z.
  scan.scan_id = fmt::format("{}_{}_{:%Y%m%dT%H%M%S}Z", satellite, product, std::chrono::floor<std::chrono::seconds>(start));
  for (auto& [channel, file] : files) scan.objects.emplace(channel, std::move(file.object));
  return scan;
}

// One search over every listed hour, the clock read once.
DiscoveredAbiScan one_attempt(const ArchiveAgent& agent, std::string_view bucket, std::string_view product,
                              std::span<const std::uint8_t> channels, std::uint32_t lookback_hours) {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  WorkingMap scans;
  for (const std::string& prefix : archive_hour_prefixes(product, now, lookback_hours)) {
    collect_channel_files(list_s3_objects(agent, bucket, prefix), channels, scans);
  }
  // The map is sorted by start time, so walking it backwards meets the newest scan first and older
  // ones serve only when newer ones lack a channel.
  for (auto it = scans.rbegin(); it != scans.rend(); ++it) {
    if (holds_every_channel(it->second, channels)) return describe_scan(product, it->first, it->second);
  }
  // The caller catches this as it does a listing failure, so an incomplete set leads to another
  // search.
  throw ProductsError::other(text::kNoCompleteSet);
}

std::string channel_list(std::span<const std::uint8_t> channels) {
  std::string out = "[";
  for (std::size_t i = 0; i < channels.size(); ++i) out += fmt::format("{}{}", i == 0 ? "" : ", ", channels[i]);
  return out + "]";
}

}  // namespace

// `retries` counts the searches after the first: 2 allows up to three. Zero still searches once.
DiscoveredAbiScan discover_latest_complete_scan(const ArchiveAgent& agent, std::string_view bucket,
                                                std::string_view product, std::span<const std::uint8_t> channels,
                                                std::uint32_t lookback_hours, std::uint32_t retries,
                                                std::uint64_t retry_sleep_ms) {
  std::string last_failure;
  // The channel files of a scan arrive one after another over minutes: a search that finds the
  // newest scans incomplete may succeed a little later.
  for (std::uint64_t attempt = 0; attempt <= retries; ++attempt) {
    // Only ProductsError leads to another search; any other exception leaves the function at once.
    try {
      return one_attempt(agent, bucket, product, channels, lookback_hours);
    } catch (const ProductsError& e) {
      last_failure = e.display();
    }
    // An archive that has stalled is not asked again in this call, so a later search could only
    // fail the same way.
    if (agent.client.agent.host_stalled(bucket_endpoint(agent, bucket))) break;
    // No pause follows the last search, as nothing would come after it.
    if (attempt < retries && retry_sleep_ms > 0) agent.client.timing->sleep(std::chrono::milliseconds(retry_sleep_ms));
  }
  // Only the failure of the last search is reported; earlier ones are overwritten.
  throw ProductsError::other(
      fmt::format(fmt::runtime(text::kNoCompleteScan), product, channel_list(channels), last_failure));
}

}  // namespace ombrix_products::satellite::batch
