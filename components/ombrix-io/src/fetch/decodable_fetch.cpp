// A download that must decode: bytes that do not are set aside and fetched once more.
#include <variant>

#include <fmt/format.h>

#include "ombrix_io/decodable_fetch.hpp"

namespace ombrix_io {
namespace {

constexpr std::string_view kUndecodableReason = "fetch_bytes_decode_error";

// One copy of the file that did not decode: where it came from, why, and the digest it was kept
// under (empty when it was not kept).
struct UndecodableCopy {
  std::string url;
  ombrix_core::SourceId source;
  std::string reason;
  std::string bytes_sha256;
};

// One fetch of the file: its result when the bytes decode, else what is known of the copy, whose
// bytes are let go here (a model file may run to hundreds of megabytes).
std::variant<cache::CachedFetchResult, UndecodableCopy> fetch_copy(const FetchRequest& request,
                                                                   const std::filesystem::path& cache_root,
                                                                   bool use_cache, const DownloadClient& client) {
  cache::CachedFetchResult copy = fetch_bytes_with_cache(request, cache_root, use_cache, client);
  auto reason = model_bytes_decode_failure(request.request.model, copy.result.bytes);
  if (!reason) return copy;
  return UndecodableCopy{std::move(copy.result.resolved_url), copy.result.resolved_source, std::move(*reason),
                         std::move(copy.bytes_sha256)};
}

// A kept copy is moved aside, so that no later call is served it.
void set_aside(const FetchRequest& request, const std::filesystem::path& cache_root, bool use_cache,
               const UndecodableCopy& copy) {
  if (use_cache && !copy.bytes_sha256.empty()) {
    cache::quarantine_cached_fetch(cache_root, request, copy.bytes_sha256, kUndecodableReason);
  }
}

IoError undecodable_error(const UndecodableCopy& first, const UndecodableCopy& again) {
  if (first.url == again.url && first.source == again.source) {
    return IoError::grib(fmt::format("{} from {} cannot be decoded, nor can the copy fetched again: {}", again.url,
                                     again.source.slug(), again.reason));
  }
  return IoError::grib(fmt::format("{} from {} cannot be decoded ({}), nor can the copy fetched again, {} from {}: {}",
                                   first.url, first.source.slug(), first.reason, again.url, again.source.slug(),
                                   again.reason));
}

}  // namespace

cache::CachedFetchResult fetch_decodable_bytes_with_cache(const FetchRequest& request,
                                                          const std::filesystem::path& cache_root, bool use_cache,
                                                          const DownloadClient& client) {
  auto first = fetch_copy(request, cache_root, use_cache, client);
  if (auto* good = std::get_if<cache::CachedFetchResult>(&first)) return std::move(*good);
  const auto& first_failure = std::get<UndecodableCopy>(first);
  set_aside(request, cache_root, use_cache, first_failure);
  // Once more, and no more: a file the archive itself holds damaged would be fetched for ever.
  auto again = fetch_copy(request, cache_root, use_cache, client);
  if (auto* good = std::get_if<cache::CachedFetchResult>(&again)) return std::move(*good);
  const auto& failure = std::get<UndecodableCopy>(again);
  set_aside(request, cache_root, use_cache, failure);
  throw undecodable_error(first_failure, failure);
}

}  // namespace ombrix_io
