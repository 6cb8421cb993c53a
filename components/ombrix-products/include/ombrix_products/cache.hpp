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
//     static void encode(record::Writer& w, const MyFields& v);
//     static MyFields decode(record::Reader& r);  // throws record::DecodeError
//   };
//
// decode must refuse, with record::DecodeError, a value whose lists do not match
// its own shape (nx*ny per 2-D member, nz*nx*ny per 3-D member): the digest only
// proves the bytes are the ones stored, not that the value was whole.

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

}  // namespace detail

// The value of a valid entry; nothing when there is none or it was quarantined.
// Throws ProductsError::Io when the file exists but cannot be read.
template <typename T>
std::optional<T> load_binpack(const fs::path& path) {
  std::optional<T> value;
  const bool found = detail::load_entry(path, [&](std::span<const std::uint8_t> bytes) {
    value.reset();
    record::Reader r(bytes);
    value = BinpackCodec<T>::decode(r);
  });
  if (!found) value.reset();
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

// The cached value when a valid entry exists, else `decode()`, stored afterwards
// when `should_store(value)` says so. With use_cache off the cache is not touched.
// The cache never fails a decode: an entry that cannot be read counts as a miss
// and a failed store is reported in cache_error. Errors of `decode` propagate.
template <typename T, typename Decode, typename ShouldStore>
CachedDecode<T> load_or_decode_cached(const fs::path& cache_path, bool use_cache, Decode&& decode,
                                      ShouldStore&& should_store) {
  std::optional<std::string> cache_error;
  if (use_cache) {
    try {
      if (auto cached = load_binpack<T>(cache_path)) return {std::move(*cached), cache_path, true, std::nullopt};
    } catch (const ProductsError& e) {
      cache_error = "decoded-field cache entry could not be read: " + e.display();
    }
  }
  T value = decode();
  if (use_cache && should_store(static_cast<const T&>(value))) {
    try {
      store_binpack(cache_path, value);
    } catch (const ProductsError& e) {
      cache_error = "decoded-field cache entry could not be stored: " + e.display();
    }
  }
  return {std::move(value), cache_path, false, std::move(cache_error)};
}

}  // namespace ombrix_products::cache
