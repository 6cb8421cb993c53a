#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>

#include <fmt/format.h>

#include "aero_core/download/client.hpp"
#include "http_texts.hpp"

namespace aero_core::download::client {

namespace {

using RangeOutcome = std::optional<Result<Bytes, VantorError>>;

void fetch_range_job(const DownloadClient& client, std::string_view url, const ByteRange& range,
                     std::atomic<std::size_t>& completed, std::size_t total, RangeOutcome& outcome) {
  outcome.emplace(client.get_range(url, range.first, range.second));
  if (outcome->ok()) {
    const std::size_t done = completed.fetch_add(1) + 1;
    fmt::print(stderr, fmt::runtime(texts::kChunkProgress), done, total);
  }
}

}  // namespace

Result<Bytes, VantorError> DownloadClient::get_ranges(std::string_view url, std::span<const ByteRange> ranges) const {
  if (ranges.empty()) return Bytes{};
  const std::string key = cache::DiskCache::cache_key_ranges(url, ranges);
  if (cache) {
    if (auto hit = cache->get(key)) return std::move(*hit);
  }
  std::vector<RangeOutcome> outcomes(ranges.size());
  std::atomic<std::size_t> completed{0};
  auto run = [&](std::size_t i) { fetch_range_job(*this, url, ranges[i], completed, ranges.size(), outcomes[i]); };
  if (is_operational_archive_url(url)) {
    // The operational archive is asked one range at a time, paced by its gate.
    for (std::size_t i = 0; i < ranges.size(); ++i) run(i);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges.size(), 1), [&](const auto& block) {
      for (std::size_t i = block.begin(); i != block.end(); ++i) run(i);
    });
  }
  std::size_t total_bytes = 0;
  for (auto& outcome : outcomes) {
    if (!outcome->ok()) return std::move(*outcome).error();
    total_bytes += outcome->value().size();
  }
  // Each part is released as soon as it is joined, so a file of hundreds of megabytes peaks at
  // about its own size plus one part rather than twice its size.
  Bytes joined;
  if (outcomes.size() == 1) {
    joined = std::move(*outcomes.front()).value();
  } else {
    joined.reserve(total_bytes);
    for (auto& outcome : outcomes) {
      const Bytes part = std::move(*outcome).value();
      joined.insert(joined.end(), part.begin(), part.end());
    }
  }
  fmt::print(stderr, fmt::runtime(texts::kChunksDone), ranges.size(), joined.size());
  if (cache) cache->put(key, joined);
  return joined;
}

}  // namespace aero_core::download::client
