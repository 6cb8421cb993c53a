#pragma once

// The versioned decoded-field cache: a decoded value stored as a file that
// verifies itself. An entry is an envelope (schema version, payload length,
// payload SHA-256, payload) around the value in the system's little-endian record
// encoding (ombrix_io/record_codec.hpp). Older entries without the digest are
// still read. A damaged, foreign or outdated entry is never an error: it is moved
// aside under a "corrupt" name and the caller decodes again.
//
// A value type plugs in by specialising BinpackCodec:
//
//   template <> struct BinpackCodec<MyFields> {
//     // Names the payload's layout in entries kept from a download; changed with the layout.
//     static constexpr std::string_view kLayout = "my fields 1";
//     static void encode(record::Writer& w, const MyFields& v);
//     static MyFields decode(record::Reader& r);  // throws record::DecodeError
//   };
//
// decode must refuse, with record::DecodeError, a value whose lists do not match
// its own shape (nx*ny per 2-D member, nz*nx*ny per 3-D member): the digest only
// proves the bytes are the ones stored, not that the value was whole.
//
// A value decoded from a download is kept in an entry that also says what it was
// made from (load_binpack_from, store_binpack_from): the SHA-256 of the download's
// bytes, as the download cache records it, and the payload's layout. Such an entry
// serves only a reader holding those bytes; any other entry at its name (made from
// bytes downloaded before, the archive having re-issued the file since; of another
// layout; or written before entries said where they came from) is no damage: it is
// not served, nor moved aside, and the value decoded in its place replaces it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_io/record_codec.hpp"
#include "ombrix_products/error.hpp"

namespace ombrix_products::cache {

namespace fs = std::filesystem;
namespace record = ombrix_io::cache::record;

inline constexpr std::uint32_t kCacheSchemaVersion = 2;
// The envelope of an entry kept from a download: the current one with the entry's source (the
// payload's layout and the download's digest, as text) between the digest and the payload.
inline constexpr std::uint32_t kSourcedCacheSchemaVersion = 3;
inline constexpr std::uint32_t kLegacyCacheVersion = 1;
// Bytes before the payload of a current entry: version, length, digest text, payload count.
inline constexpr std::size_t kEnvelopeHeaderBytes = 4 + 8 + 8 + 64 + 8;

// Quarantine reason codes.
inline constexpr std::string_view kSchemaMismatch = "schema_mismatch";
inline constexpr std::string_view kPayloadAttestationMismatch = "payload_attestation_mismatch";
inline constexpr std::string_view kPayloadDecodeError = "payload_decode_error";
inline constexpr std::string_view kDecodeError = "decode_error";

// A decoded envelope; the payload is a view into the bytes it was decoded from.
struct VersionedCachePayload {
  std::uint32_t schema_version = kCacheSchemaVersion;
  std::uint64_t payload_len = 0;
  std::string payload_sha256;
  std::span<const std::uint8_t> payload;
};

// Throws record::DecodeError when the bytes end early or the digest is not UTF-8.
VersionedCachePayload decode_versioned_payload(std::span<const std::uint8_t> bytes);

// The bytes of a current entry holding the payload.
std::vector<std::uint8_t> encode_versioned_payload(std::span<const std::uint8_t> payload);

// Moves the file aside to "{name}.corrupt-{reason}-{pid}-{nanos}" in its folder
// (deleting it when it cannot be moved). Reports nothing.
void quarantine_cache_file(const fs::path& path, std::string_view reason);

template <typename T>
struct BinpackCodec;

namespace detail {

// The load rules on an entry's bytes: nothing when a value was accepted (the
// last call of `decode` succeeded), else the quarantine reason. `decode` is
// handed candidate value bytes and throws record::DecodeError when they do not
// decode.
std::optional<std::string_view> judge_entry(std::span<const std::uint8_t> bytes,
                                            const std::function<void(std::span<const std::uint8_t>)>& decode);

// judge_entry on the file's bytes, quarantining a refused entry. True when a
// value was accepted; false when there is no file or it was quarantined. Throws
// ProductsError::Io when an existing file cannot be read.
bool load_entry(const fs::path& path, const std::function<void(std::span<const std::uint8_t>)>& decode);

// Placeholder header bytes that start every encoding, so the value is encoded
// once straight into the entry's buffer.
void begin_entry(record::Writer& w);
// Fills the header from the payload behind it and writes the entry atomically.
void finish_and_write_entry(const fs::path& path, std::vector<std::uint8_t> entry);

// The source text of an entry kept from the download bytes `bytes_sha256`, in a layout.
std::string entry_source(std::string_view layout, std::string_view bytes_sha256);

// load_entry for an entry kept from a download: true when the file is an entry of `source` whose
// value was accepted; false when there is no file, it is of another source or layout (left in
// place), or it was quarantined.
bool load_sourced_entry(const fs::path& path, std::string_view source,
                        const std::function<void(std::span<const std::uint8_t>)>& decode);
// begin_entry and finish_and_write_entry of such an entry.
void begin_sourced_entry(record::Writer& w, std::string_view source);
void finish_and_write_sourced_entry(const fs::path& path, std::vector<std::uint8_t> entry, std::string_view source);

// A decode for the loads: each try reads a value into `value`, emptied first, so that a try
// that fails leaves nothing behind.
template <typename T>
std::function<void(std::span<const std::uint8_t>)> decoding_into(std::optional<T>& value) {
  return [&value](std::span<const std::uint8_t> bytes) {
    value.reset();
    record::Reader r(bytes);
    value = BinpackCodec<T>::decode(r);
  };
}

}  // namespace detail

// The value of a valid entry; nothing when there is none or it was quarantined.
// Throws ProductsError::Io when the file exists but cannot be read.
template <typename T>
std::optional<T> load_binpack(const fs::path& path) {
  std::optional<T> value;
  if (!detail::load_entry(path, detail::decoding_into(value))) value.reset();
  return value;
}

// Writes the value as a current entry (folder chain created). Throws ProductsError.
template <typename T>
void store_binpack(const fs::path& path, const T& value) {
  record::Writer w;
  detail::begin_entry(w);
  BinpackCodec<T>::encode(w, value);
  detail::finish_and_write_entry(path, w.take());
}

// The value of the entry at `path` when it was made from the download bytes `bytes_sha256` in
// the layout this build reads; nothing when there is none, it is another's (left for the store
// that follows to replace), or it was damaged (quarantined). Throws ProductsError::Io when the
// file exists but cannot be read.
template <typename T>
std::optional<T> load_binpack_from(const fs::path& path, std::string_view bytes_sha256) {
  std::optional<T> value;
  const auto source = detail::entry_source(BinpackCodec<T>::kLayout, bytes_sha256);
  if (!detail::load_sourced_entry(path, source, detail::decoding_into(value))) value.reset();
  return value;
}

// Writes the value decoded from the download bytes `bytes_sha256` as an entry saying so (folder
// chain created), replacing whatever lies at the path. Throws ProductsError.
template <typename T>
void store_binpack_from(const fs::path& path, const T& value, std::string_view bytes_sha256) {
  const auto source = detail::entry_source(BinpackCodec<T>::kLayout, bytes_sha256);
  record::Writer w;
  detail::begin_sourced_entry(w, source);
  BinpackCodec<T>::encode(w, value);
  detail::finish_and_write_sourced_entry(path, w.take(), source);
}

// A decoded value with the cache file named for it.
template <typename T>
struct CachedDecode {
  T value;
  fs::path cache_path;
  bool cache_hit = false;  // value was read from cache_path
  // Why the cache could not serve or keep the value (an unreadable entry, a
  // failed store); the value itself is good either way.
  std::optional<std::string> cache_error;
};

// The cached value when a valid entry made from the download bytes `bytes_sha256`
// exists, else `decode()` (of those bytes), stored afterwards when
// `should_store(value)` says so. With use_cache off, or without a digest (bytes that
// were not kept), the cache is not touched. The cache never fails a decode: an entry
// that cannot be read counts as a miss and a failed store is reported in
// cache_error. Errors of `decode` propagate.
template <typename T, typename Decode, typename ShouldStore>
CachedDecode<T> load_or_decode_cached(const fs::path& cache_path, bool use_cache, std::string_view bytes_sha256,
                                      Decode&& decode, ShouldStore&& should_store) {
  std::optional<std::string> cache_error;
  use_cache = use_cache && !bytes_sha256.empty();
  if (use_cache) {
    try {
      if (auto cached = load_binpack_from<T>(cache_path, bytes_sha256)) {
        return {std::move(*cached), cache_path, true, std::nullopt};
      }
    } catch (const ProductsError& e) {
      cache_error = "decoded-field cache entry could not be read: " + e.display();
    }
  }
  T value = decode();
  if (use_cache && should_store(static_cast<const T&>(value))) {
    try {
      store_binpack_from(cache_path, value, bytes_sha256);
    } catch (const ProductsError& e) {
      cache_error = "decoded-field cache entry could not be stored: " + e.display();
    }
  }
  return {std::move(value), cache_path, false, std::move(cache_error)};
}

}  // namespace ombrix_products::cache
