#pragma once

// The artifact cache: one folder per fetch request under a cache root, holding
// the downloaded bytes with their verified metadata and the fields decoded from
// them. Every file is written atomically; a damaged entry is moved aside with a
// reason code and reported as a miss, never as an error. No locks: several
// threads and processes may share one cache root.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_io/error.hpp"
#include "ombrix_io/fetch.hpp"

namespace ombrix_io::cache {

namespace fs = std::filesystem;

// [a-z0-9_] only; runs of other characters become one underscore; never empty ("default").
std::string sanitize_component(std::string_view text);

// root/model/date/HHz/fNNN/product/source/variables, where variables is "full", the cleaned
// patterns, or (when cleaning loses characters or the name is shortened) the cleaned patterns
// with "__" and 16 hexadecimal digits of a digest of the exact list.
fs::path artifact_cache_dir(const fs::path& root, const FetchRequest& request);
// (".../fetch.grib2", ".../fetch_meta.json")
std::pair<fs::path, fs::path> fetch_cache_paths(const fs::path& root, const FetchRequest& request);
fs::path field_cache_path(const fs::path& root, const FetchRequest& request, const ombrix_core::FieldSelector& selector);
fs::path grid_cache_path(const fs::path& root, const FetchRequest& request, std::string_view grid_key);

// 64 lower-case hexadecimal digits of the SHA-256 digest.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The same digest of bytes fed piece by piece, for what is read a piece at a time rather than
// held whole. hex() ends the digest: nothing is added after it.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void add(std::span<const std::uint8_t> bytes);
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

IoError cache_error(const std::error_code& error);

// ombrix_core::files::write_file_atomically (folders created), throwing IoError::Cache.
void atomic_write_bytes(const fs::path& target, std::span<const std::uint8_t> bytes);

// Moves each existing path aside to "{name}.corrupt-{reason}-{pid}-{nanos}" in its
// own folder (the name "cache" when the file name is not UTF-8; deleting the file
// when it cannot be moved). Never fails.
void quarantine_cache_paths(const std::vector<fs::path>& paths, std::string_view reason);

// --- cached fetches ---

struct CachedFetchResult {
  FetchResult result;
  fs::path bytes_path;
  fs::path metadata_path;
  bool cache_hit = false;
  // The SHA-256 (64 lower-case hexadecimal digits) of these bytes as their cache metadata records
  // it, checked against the bytes when they were read; empty when the bytes were not kept.
  std::string bytes_sha256;
};

// A verified entry, or nothing (damaged entries are quarantined on the way). Processes and
// threads may share a cache root: each entry has a lock file ("fetch.lock" beside its files) that
// a store holds across its two writes, and an entry that looks damaged is judged again, and moved
// aside, only once no store holds it, so an entry still being written is never taken for damaged.
std::optional<CachedFetchResult> load_cached_fetch(const fs::path& root, const FetchRequest& request);
// What a verified-looking entry says about its download (source, address, length, digest), from
// its metadata and the size of its bytes file, without reading or checking the bytes: for a caller
// whose fields all come from the field cache (made from bytes of that digest) and that needs the
// download's facts only. Nothing when the entry is missing, legacy, or does not describe the
// request; load_cached_fetch then decides (and quarantines). Never fails.
struct CachedFetchFacts {
  std::string resolved_url;
  ombrix_core::SourceId resolved_source = ombrix_core::SourceId::Aws;
  std::uint64_t bytes_len = 0;
  fs::path bytes_path;
  fs::path metadata_path;
  std::string bytes_sha256;  // as the metadata records it
};
std::optional<CachedFetchFacts> peek_cached_fetch(const fs::path& root, const FetchRequest& request);
// Writes the bytes, then their metadata, and hands the result back holding the same buffer (a
// model file can be hundreds of megabytes: it is never copied). Throws IoError::Cache.
CachedFetchResult store_cached_fetch(const fs::path& root, const FetchRequest& request, FetchResult result);
// Moves the request's entry (bytes and metadata) aside with `reason` while its bytes are still those
// of the digest `bytes_sha256`: another process may have stored other bytes since these were read,
// and those are not this caller's to judge. Judged under the entry's lock. Never fails.
void quarantine_cached_fetch(const fs::path& root, const FetchRequest& request, std::string_view bytes_sha256,
                             std::string_view reason);

// --- cached selected fields ---
//
// A field record says which download bytes it was extracted from: the SHA-256 its download's
// cache metadata records (CachedFetchResult::bytes_sha256, CachedFetchFacts::bytes_sha256). The
// loads below serve only a record of the `bytes_sha256` the caller holds; a record of other bytes
// (the file was downloaded again since, and the archive had re-issued it), or of an earlier
// layout that does not say which, is a miss that moves nothing aside: the caller extracts the
// field from its bytes and the store replaces the record in place. An empty digest is always a
// miss.

struct CachedSelectedField {
  ombrix_core::SelectedField2D field;
  fs::path path;
  bool cache_hit = false;
};

// FNV-1a over nx, ny and the coordinate bit patterns, as 16 hexadecimal digits.
std::string grid_key(const ombrix_core::LatLonGrid& grid);
bool selected_field_grid_is_canonical(const ombrix_core::SelectedField2D& field);

std::optional<CachedSelectedField> load_cached_selected_field(const fs::path& root, const FetchRequest& request,
                                                              const ombrix_core::FieldSelector& selector,
                                                              std::string_view bytes_sha256);

// The same load in its two steps, for callers that read many fields on one grid: the verified
// values with the key of their grid record, then that grid (verified, fitting the values and
// canonical). A damaged grid moves both files aside, as the whole load does. Every field of a
// file shares one grid record, so a caller holding the grid of a key may skip the second step
// for other fields of that key whose value count fits it.
struct CachedFieldValues {
  ombrix_core::FieldSelector selector;
  std::string units;
  std::vector<float> values;
  std::string grid_key;
  fs::path path;
};
struct CachedFieldGrid {
  ombrix_core::LatLonGrid grid;
  std::optional<ombrix_core::GridProjection> projection;
  std::string key;
};
std::optional<CachedFieldValues> load_cached_field_values(const fs::path& root, const FetchRequest& request,
                                                         const ombrix_core::FieldSelector& selector,
                                                         std::string_view bytes_sha256);
std::optional<CachedFieldGrid> load_cached_field_grid(const fs::path& root, const FetchRequest& request,
                                                      const CachedFieldValues& field);

// One value of a cached field, for a caller that samples a place and has no use for the rest
// of the field (a full-size record runs to megabytes). `pick` is shown the record's head (its
// grid key and value count; `path` is the record's) and answers the index wanted, or nothing.
// A record is read only at its two ends and in the block of values the index lies in, and served
// when the digests covering those bytes hold (a record of other download bytes is told from its
// head and not served). Whenever a digest read on the way does not hold, the record is read whole
// and checked exactly as load_cached_field_values does, damage quarantined.
// Nothing when there is no good record, `pick` answers nothing, or the index is not below the count.
struct CachedFieldHead {
  ombrix_core::FieldSelector selector;
  std::string grid_key;
  std::size_t count = 0;
  fs::path path;
};
struct CachedFieldValue {
  CachedFieldHead head;
  std::size_t index = 0;
  float value = 0.0f;
};
using CachedFieldPick = std::function<std::optional<std::size_t>(const CachedFieldHead&)>;
std::optional<CachedFieldValue> load_cached_field_value_at(const fs::path& root, const FetchRequest& request,
                                                           const ombrix_core::FieldSelector& selector,
                                                           std::string_view bytes_sha256, const CachedFieldPick& pick);
// The grid record of a head, checked as load_cached_field_grid checks it against the head's count.
std::optional<CachedFieldGrid> load_cached_field_grid(const fs::path& root, const FetchRequest& request,
                                                      const CachedFieldHead& head);
// The record of a field extracted from the download bytes `bytes_sha256`. Throws IoError::Cache.
CachedSelectedField store_cached_selected_field(const fs::path& root, const FetchRequest& request,
                                                const ombrix_core::SelectedField2D& field,
                                                std::string_view bytes_sha256);

}  // namespace ombrix_io::cache

namespace ombrix_io {

// The request's bytes from the cache when a verified entry exists, else downloaded
// (and, with use_cache, stored). With use_cache a miss is downloaded under the entry's lock, so
// callers missing the same entry at once wait for one download and then read its entry. Throws
// IoError.
cache::CachedFetchResult fetch_bytes_with_cache(const FetchRequest& request, const std::filesystem::path& cache_root,
                                                bool use_cache);
cache::CachedFetchResult fetch_bytes_with_cache(const FetchRequest& request, const std::filesystem::path& cache_root,
                                                bool use_cache, const DownloadClient& client);

}  // namespace ombrix_io
