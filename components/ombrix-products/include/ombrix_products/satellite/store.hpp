#pragma once
// The satellite batch's whole traffic with the public GOES-R object store (one bucket per
// satellite, anonymous S3 REST requests): the agent every request goes through, listings of a key
// prefix, objects downloaded into the download cache, and the channel files of a discovered scan.
//
// Every failure throws ombrix_products::ProductsError carrying its message.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aero_core/download/client.hpp"

namespace ombrix_products::satellite::batch {

// One listed object.
struct S3Object {
  std::string key;              // product/YYYY/DDD/HH/file name
  std::uint64_t size_bytes = 0;  // 0 when the listing gives no usable size
  std::string last_modified;    // exactly as listed; empty when absent

  friend bool operator==(const S3Object&, const S3Object&) = default;
};

// An object that is now on local disk.
struct DownloadedObject {
  std::string key;
  std::uint64_t size_bytes = 0;
  std::string last_modified;
  std::filesystem::path local_path;
  bool cache_hit = false;  // an existing file was reused and no request was made
};

// Time limits of every request to the archive. A stalled server must never hold a batch: a
// connection that is not made in `connect`, a transfer slower than the no-progress limit for its
// whole window, and a request that outlasts `overall` all fail, and such transient failures (and
// 429/5xx answers) are tried again `retries` times with back-off. A request that ran out of time
// before any answer is not tried again: its host has stalled, and the batch's agent asks it no more.
struct ArchiveLimits {
  std::chrono::milliseconds connect{10'000};
  aero_core::download::client::NoProgressLimit no_progress{1024, std::chrono::seconds(30)};
  std::chrono::milliseconds overall{900'000};
  std::uint32_t retries = 3;
};

// The HTTPS client of one batch (connections kept for reuse between its requests) and the
// archive's address.
struct ArchiveAgent {
  aero_core::download::client::DownloadClient client;
  // Empty: the public virtual-hosted endpoint "https://{bucket}.s3.amazonaws.com". Otherwise a
  // path-style base (scheme and host, e.g. a mirror or a loopback test server) under which each
  // bucket is the first path component: "{base}/{bucket}".
  std::string path_style_base;
};

// Environment variable that points the archive at a path-style base; an empty value counts as unset.
inline constexpr const char* kArchiveBaseVariable = "OMBRIX_BASE_URL_GOES_AWS";
inline constexpr const char* kPublicEndpointDomain = "s3.amazonaws.com";

// Listing pages followed at most for one prefix (1000 keys each).
inline constexpr std::uint32_t kMaxListingPages = 50;
inline constexpr std::uint64_t kListingBodyLimit = 10'485'760;

// Reads the archive base from the environment once per call. Never fails.
ArchiveAgent build_agent(const ArchiveLimits& limits = {});

// "https://{bucket}.s3.amazonaws.com", or "{base}/{bucket}" with a path-style base.
std::string bucket_endpoint(const ArchiveAgent& agent, std::string_view bucket);

// Every object under the prefix, in the order of the replies (pages followed through their
// continuation tokens, at most kMaxListingPages of them).
std::vector<S3Object> list_s3_objects(const ArchiveAgent& agent, std::string_view bucket, std::string_view prefix);

// The text between the first "<tag>" and the first "</tag>" after it, copied as is.
std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag);

// Whether an archive key may name a cache file: letters, digits, '-', '_', '.' and '/' only,
// not starting with '/', no empty, "." or ".." component.
bool is_safe_object_key(std::string_view key);

// cache_dir / "satellite" / bucket / the key's components. Throws for a key that is not safe.
std::filesystem::path cached_object_path(const std::filesystem::path& cache_dir, std::string_view bucket,
                                         std::string_view key);

// Downloads one object to `path`, streamed to a temporary file beside it and renamed into place
// once whole. With `use_cache`, a readable file of the listed length is reused without a request;
// a cached file that does not even start like its kind is moved aside as download_again does and
// downloaded again.
DownloadedObject download_object_to_path(const ArchiveAgent& agent, std::string_view bucket,
                                         const std::filesystem::path& path, const S3Object& object, bool use_cache);

// A downloaded file that a reader failed on: moved aside to "{name}.corrupt-{reason}-{pid}-{nanos}",
// as the other download caches quarantine theirs (the bad copy kept for a look), and its object
// downloaded afresh to the same path.
DownloadedObject download_again(const ArchiveAgent& agent, std::string_view bucket, const DownloadedObject& unreadable);

// The channel files of a discovered scan, in the cache under their keys; channels in list order.
std::map<std::uint8_t, DownloadedObject> download_abi_channels(const ArchiveAgent& agent, std::string_view bucket,
                                                               const std::filesystem::path& cache_dir,
                                                               const std::map<std::uint8_t, S3Object>& objects,
                                                               std::span<const std::uint8_t> channels, bool use_cache);

}  // namespace ombrix_products::satellite::batch
