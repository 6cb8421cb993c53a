#include <chrono>

#include <nlohmann/json.hpp>

#include "ombrix_core/file_lock.hpp"
#include "ombrix_core/json_forms.hpp"
#include "ombrix_core/json_read.hpp"
#include "ombrix_io/cache.hpp"
#include "files.hpp"

namespace ombrix_io::cache {
namespace {

namespace json = ombrix_core::json;
using ombrix_core::SourceId;

constexpr std::uint32_t kFetchMetadataVersion = 2;

// The metadata of one cached download; legacy records lack the family and digest.
struct CachedFetchMetadata {
  ombrix_core::ModelRunRequest request;
  std::optional<SourceId> source_override;
  std::vector<std::string> variable_patterns;
  SourceId resolved_source = SourceId::Aws;
  std::string resolved_url;
  std::string resolved_family;
  std::uint64_t bytes_len = 0;
  std::string bytes_sha256;
};

constexpr json::FieldSpec kEnvelopeFields[] = {{"schema_version"}, {"payload"}};
constexpr json::FieldSpec kCurrentFields[] = {{"request"},      {"source_override"}, {"variable_patterns"},
                                              {"resolved_source"}, {"resolved_url"},  {"resolved_family"},
                                              {"bytes_len"},    {"bytes_sha256"}};
constexpr json::FieldSpec kLegacyFields[] = {{"request"},         {"source_override"}, {"variable_patterns"},
                                             {"resolved_source"}, {"resolved_url"},    {"bytes_len"}};

CachedFetchMetadata read_payload(const json::Value& value, bool legacy) {
  const std::span<const json::FieldSpec> fields =
      legacy ? std::span<const json::FieldSpec>(kLegacyFields) : std::span<const json::FieldSpec>(kCurrentFields);
  const json::RecordReader r(value, legacy ? "LegacyCachedFetchMetadata" : "CachedFetchMetadata", fields, true);
  CachedFetchMetadata m;
  m.request = ombrix_core::read_model_run_request(r.require(0));
  m.source_override = ombrix_core::read_optional_source_id(r.get(1) ? *r.get(1) : json::Value{});
  m.variable_patterns = json::read_string_list(r.require(2));
  m.resolved_source = ombrix_core::read_source_id(r.require(3));
  m.resolved_url = json::read_string(r.require(4));
  if (legacy) {
    m.bytes_len = json::read_u64(r.require(5));
  } else {
    m.resolved_family = json::read_string(r.require(5));
    m.bytes_len = json::read_u64(r.require(6));
    m.bytes_sha256 = json::read_string(r.require(7));
  }
  return m;
}

// Current form (version 2), then an envelope of any version around a legacy
// payload, then a bare legacy payload. Legacy records are completed from the
// request and the bytes, so only their length guards the bytes.
std::optional<CachedFetchMetadata> decode_metadata(std::string_view text, const FetchRequest& request,
                                                   std::span<const std::uint8_t> bytes) {
  json::Value doc;
  try {
    doc = json::parse(text);
  } catch (const json::ReadError&) {
    return std::nullopt;
  }
  try {
    const json::RecordReader envelope(doc, "CachedFetchEnvelope", kEnvelopeFields, true);
    if (json::read_u32(envelope.require(0)) == kFetchMetadataVersion) return read_payload(envelope.require(1), false);
  } catch (const json::ReadError&) {
  }
  auto complete_legacy = [&](CachedFetchMetadata m) {
    m.resolved_family = request.request.product;
    m.bytes_sha256 = sha256_hex(bytes);
    return m;
  };
  try {
    const json::RecordReader envelope(doc, "CachedFetchEnvelope", kEnvelopeFields, true);
    json::read_u32(envelope.require(0));
    return complete_legacy(read_payload(envelope.require(1), true));
  } catch (const json::ReadError&) {
  }
  try {
    return complete_legacy(read_payload(doc, true));
  } catch (const json::ReadError&) {
  }
  return std::nullopt;
}

bool describes_request(const CachedFetchMetadata& m, const FetchRequest& request) {
  return m.request == request.request && m.source_override == request.source_override &&
         m.variable_patterns == request.variable_patterns && m.resolved_family == request.request.product;
}

bool describes(const CachedFetchMetadata& m, const FetchRequest& request, std::span<const std::uint8_t> bytes) {
  return m.bytes_len == bytes.size() && describes_request(m, request) && m.bytes_sha256 == sha256_hex(bytes);
}

std::string metadata_text(const FetchRequest& request, const FetchResult& result, const std::string& bytes_sha256) {
  nlohmann::ordered_json payload;
  payload["request"] = request.request;
  payload["source_override"] = request.source_override;
  payload["variable_patterns"] = request.variable_patterns;
  payload["resolved_source"] = result.resolved_source;
  payload["resolved_url"] = result.resolved_url;
  payload["resolved_family"] = request.request.product;
  payload["bytes_len"] = static_cast<std::uint64_t>(result.bytes.size());
  payload["bytes_sha256"] = bytes_sha256;
  nlohmann::ordered_json doc;
  doc["schema_version"] = kFetchMetadataVersion;
  doc["payload"] = std::move(payload);
  return doc.dump(2);
}

// What one look at an entry found: a hit, a plain miss, or damage and the files it moves aside.
struct EntryLook {
  std::optional<CachedFetchResult> hit;
  std::string_view damage;  // the quarantine reason; empty when nothing is damaged
  std::vector<fs::path> damaged;
};

EntryLook found_damaged(std::vector<fs::path> paths, std::string_view reason) {
  return {std::nullopt, reason, std::move(paths)};
}

EntryLook look_at_entry(const fs::path& bytes_path, const fs::path& meta_path, const FetchRequest& request) {
  std::error_code ec;
  const bool have_bytes = fs::exists(bytes_path, ec);
  const bool have_meta = fs::exists(meta_path, ec);
  if (have_bytes != have_meta) return found_damaged({have_bytes ? bytes_path : meta_path}, "incomplete_fetch_cache");
  if (!have_bytes) return {};

  auto bytes = read_whole_file(bytes_path);
  if (!bytes) return found_damaged({bytes_path, meta_path}, "fetch_bytes_read_error");
  const auto meta_bytes = read_whole_file(meta_path);
  if (!meta_bytes) return found_damaged({bytes_path, meta_path}, "fetch_metadata_read_error");
  const std::string_view text(reinterpret_cast<const char*>(meta_bytes->data()), meta_bytes->size());
  const auto meta = decode_metadata(text, request, *bytes);
  if (!meta) return found_damaged({bytes_path, meta_path}, "fetch_metadata_decode_error");
  if (!describes(*meta, request, *bytes)) return found_damaged({bytes_path, meta_path}, "fetch_metadata_mismatch");
  return {CachedFetchResult{FetchResult{std::move(*bytes), meta->resolved_url, meta->resolved_source}, bytes_path,
                            meta_path, true, meta->bytes_sha256},
          {},
          {}};
}

// Held by a store across its two writes (and by a cached fetch across its download), and by a
// load before it moves anything aside.
fs::path entry_lock_path(const fs::path& bytes_path) { return bytes_path.parent_path() / "fetch.lock"; }

// Far longer than a store's writes, and than most downloads. A holder that keeps the lock longer
// (a stopped process, or a child forked while its parent held it) costs each waiter this much
// once; the waiter then goes on without the lock: it moves nothing aside, downloads and stores.
constexpr auto kEntryLockPatience = std::chrono::minutes(2);

ombrix_core::files::FileLock lock_entry(const fs::path& bytes_path) {
  return ombrix_core::files::FileLock(entry_lock_path(bytes_path), kEntryLockPatience);
}

// The entry judged while its lock is held: no store is half-way through it, so damage is real.
std::optional<CachedFetchResult> load_locked_entry(const fs::path& bytes_path, const fs::path& meta_path,
                                                   const FetchRequest& request) {
  EntryLook look = look_at_entry(bytes_path, meta_path, request);
  if (!look.damage.empty()) quarantine_cache_paths(look.damaged, look.damage);
  return std::move(look.hit);
}

void create_entry_folder(const fs::path& bytes_path) {
  std::error_code ec;
  fs::create_directories(bytes_path.parent_path(), ec);
  if (ec) throw cache_error(ec);
}

// Writes the bytes, then their metadata; the caller holds the entry's lock (or waited for it in vain).
CachedFetchResult write_entry(const fs::path& bytes_path, const fs::path& meta_path, const FetchRequest& request,
                              FetchResult result) {
  std::string digest = sha256_hex(result.bytes);
  const std::string text = metadata_text(request, result, digest);
  atomic_write_bytes(bytes_path, result.bytes);
  atomic_write_bytes(meta_path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return CachedFetchResult{std::move(result), bytes_path, meta_path, false, std::move(digest)};
}

}  // namespace

std::optional<CachedFetchResult> load_cached_fetch(const fs::path& root, const FetchRequest& request) {
  const auto [bytes_path, meta_path] = fetch_cache_paths(root, request);
  EntryLook look = look_at_entry(bytes_path, meta_path, request);
  if (look.damage.empty()) return std::move(look.hit);
  // What looks damaged may be an entry another process or thread is storing at this moment (its
  // bytes without their metadata yet, or new bytes beside the old metadata). Looked at again once
  // no store holds the entry, damage is real: a store that died between its writes released the
  // lock with its life, and its half entry is moved aside.
  const auto lock = lock_entry(bytes_path);
  if (!lock.held()) return std::nullopt;
  return load_locked_entry(bytes_path, meta_path, request);
}

std::optional<CachedFetchFacts> peek_cached_fetch(const fs::path& root, const FetchRequest& request) {
  try {
    const auto [bytes_path, meta_path] = fetch_cache_paths(root, request);
    std::error_code ec;
    const auto size = fs::file_size(bytes_path, ec);
    if (ec) return std::nullopt;
    const auto meta_bytes = read_whole_file(meta_path);
    if (!meta_bytes) return std::nullopt;
    json::Value doc = json::parse(std::string_view(reinterpret_cast<const char*>(meta_bytes->data()), meta_bytes->size()));
    // Only the current form: a legacy record is completed from the bytes, which are not read here.
    const json::RecordReader envelope(doc, "CachedFetchEnvelope", kEnvelopeFields, true);
    if (json::read_u32(envelope.require(0)) != kFetchMetadataVersion) return std::nullopt;
    const CachedFetchMetadata m = read_payload(envelope.require(1), false);
    if (m.bytes_len != size || !describes_request(m, request)) return std::nullopt;
    return CachedFetchFacts{m.resolved_url, m.resolved_source, m.bytes_len, bytes_path, meta_path, m.bytes_sha256};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CachedFetchResult store_cached_fetch(const fs::path& root, const FetchRequest& request, FetchResult result) {
  const auto [bytes_path, meta_path] = fetch_cache_paths(root, request);
  create_entry_folder(bytes_path);
  const auto lock = lock_entry(bytes_path);
  return write_entry(bytes_path, meta_path, request, std::move(result));
}

void quarantine_cached_fetch(const fs::path& root, const FetchRequest& request, std::string_view bytes_sha256,
                             std::string_view reason) {
  const auto [bytes_path, meta_path] = fetch_cache_paths(root, request);
  if (!status_ok(bytes_path)) return;
  const auto lock = lock_entry(bytes_path);
  if (!lock.held()) return;
  const auto bytes = read_whole_file(bytes_path);
  if (!bytes || sha256_hex(*bytes) != bytes_sha256) return;
  quarantine_cache_paths({bytes_path, meta_path}, reason);
}

}  // namespace ombrix_io::cache

namespace ombrix_io {

cache::CachedFetchResult fetch_bytes_with_cache(const FetchRequest& request, const std::filesystem::path& cache_root,
                                                bool use_cache, const DownloadClient& client) {
  auto [bytes_path, meta_path] = cache::fetch_cache_paths(cache_root, request);
  if (!use_cache) {
    return cache::CachedFetchResult{fetch_bytes(request, client), std::move(bytes_path), std::move(meta_path), false, {}};
  }
  if (auto hit = cache::load_cached_fetch(cache_root, request)) return std::move(*hit);
  // One download of an entry at a time, across processes and threads: the others wait for it and
  // then find the entry stored, rather than each fetching the same file again.
  cache::create_entry_folder(bytes_path);
  const auto lock = cache::lock_entry(bytes_path);
  if (lock.held()) {
    if (auto hit = cache::load_locked_entry(bytes_path, meta_path, request)) return std::move(*hit);
  }
  return cache::write_entry(bytes_path, meta_path, request, fetch_bytes(request, client));
}

cache::CachedFetchResult fetch_bytes_with_cache(const FetchRequest& request, const std::filesystem::path& cache_root,
                                                bool use_cache) {
  return fetch_bytes_with_cache(request, cache_root, use_cache, build_download_client());
}

}  // namespace ombrix_io
