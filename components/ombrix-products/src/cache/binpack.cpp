#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "ombrix_io/cache.hpp"
#include "ombrix_products/cache.hpp"
#include "ombrix_products/publication.hpp"
#include "publication/files.hpp"

namespace ombrix_products::cache {
namespace {

// The whole file; nothing when nothing exists there; ProductsError::Io when it
// exists but cannot be read.
std::optional<std::vector<std::uint8_t>> read_existing(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  return publication::read_whole_file(path);
}

// Tries one reading of the value; false when it does not decode.
bool decodes(const std::function<void(std::span<const std::uint8_t>)>& decode, std::span<const std::uint8_t> bytes) {
  try {
    decode(bytes);
    return true;
  } catch (const record::DecodeError&) {
    return false;
  }
}

// Writes length and digest of the payload behind the header (of `header_bytes` bytes, ending
// with the payload's count) into the header.
void fill_header(std::vector<std::uint8_t>& entry, std::size_t header_bytes) {
  const std::span<const std::uint8_t> payload(entry.data() + header_bytes, entry.size() - header_bytes);
  const std::uint64_t n = payload.size();
  const auto digest = publication::sha256_hex(payload);
  std::memcpy(entry.data() + 4, &n, 8);
  std::memcpy(entry.data() + 20, digest.data(), 64);
  std::memcpy(entry.data() + header_bytes - 8, &n, 8);
}

// The header of an entry kept from a download: the current one's with the source text before
// the payload's count.
std::size_t sourced_header_bytes(std::string_view source) { return kEnvelopeHeaderBytes + 8 + source.size(); }

// What an entry kept from a download holds for a reader of one source.
struct SourcedJudgement {
  bool served = false;
  std::string_view damage;  // the quarantine reason; empty when nothing is damaged
};

// An entry of an earlier form that is whole (it would have been served before entries said where
// they came from), and an entry of another source, are no damage: they are not served and the
// value decoded in their place replaces them. What no form accepts is damage, moved aside with
// its reason. The source is compared before the payload is hashed, so an entry of other bytes
// costs no digest.
SourcedJudgement judge_sourced_entry(std::span<const std::uint8_t> bytes, std::string_view source,
                                     const std::function<void(std::span<const std::uint8_t>)>& decode) {
  std::uint32_t version = 0;
  if (bytes.size() >= sizeof version) std::memcpy(&version, bytes.data(), sizeof version);
  if (version != kSourcedCacheSchemaVersion) {
    if (const auto reason = detail::judge_entry(bytes, decode)) return {false, *reason};
    return {};
  }
  std::uint64_t payload_len = 0;
  std::string digest, stored_source;
  std::span<const std::uint8_t> payload;
  try {
    record::Reader r(bytes);
    r.get<std::uint32_t>();
    payload_len = r.get<std::uint64_t>();
    digest = r.text();
    stored_source = r.text();
    const auto n = r.count(1);
    payload = bytes.subspan(r.position(), n);
  } catch (const record::DecodeError&) {
    return {false, kDecodeError};
  }
  if (stored_source != source) return {};
  if (payload_len != payload.size() || digest != publication::sha256_hex(payload)) {
    return {false, kPayloadAttestationMismatch};
  }
  if (!decodes(decode, payload)) return {false, kPayloadDecodeError};
  return {true, {}};
}

}  // namespace

VersionedCachePayload decode_versioned_payload(std::span<const std::uint8_t> bytes) {
  record::Reader r(bytes);
  VersionedCachePayload out;
  out.schema_version = r.get<std::uint32_t>();
  out.payload_len = r.get<std::uint64_t>();
  out.payload_sha256 = r.text();
  const auto n = r.count(1);
  out.payload = bytes.subspan(r.position(), n);
  return out;
}

std::vector<std::uint8_t> encode_versioned_payload(std::span<const std::uint8_t> payload) {
  record::Writer w;
  w.reserve(kEnvelopeHeaderBytes + payload.size());
  detail::begin_entry(w);
  auto entry = w.take();
  entry.insert(entry.end(), payload.begin(), payload.end());
  fill_header(entry, kEnvelopeHeaderBytes);
  return entry;
}

void quarantine_cache_file(const fs::path& path, std::string_view reason) {
  ombrix_io::cache::quarantine_cache_paths({path}, reason);
}

namespace detail {

// The version, and room for the payload's length and digest.
void begin_header(record::Writer& w, std::uint32_t version) {
  w.put<std::uint32_t>(version);
  w.put<std::uint64_t>(0);
  w.text(std::string(64, '0'));
}

void begin_entry(record::Writer& w) {
  begin_header(w, kCacheSchemaVersion);
  w.count(0);
}

void finish_and_write_entry(const fs::path& path, std::vector<std::uint8_t> entry) {
  fill_header(entry, kEnvelopeHeaderBytes);
  publication::atomic_write_bytes(path, entry);
}

std::string entry_source(std::string_view layout, std::string_view bytes_sha256) {
  return fmt::format("{}; download sha256 {}", layout, bytes_sha256);
}

void begin_sourced_entry(record::Writer& w, std::string_view source) {
  begin_header(w, kSourcedCacheSchemaVersion);
  w.text(source);
  w.count(0);
}

void finish_and_write_sourced_entry(const fs::path& path, std::vector<std::uint8_t> entry, std::string_view source) {
  fill_header(entry, sourced_header_bytes(source));
  publication::atomic_write_bytes(path, entry);
}

bool load_sourced_entry(const fs::path& path, std::string_view source,
                        const std::function<void(std::span<const std::uint8_t>)>& decode) {
  const auto file = read_existing(path);
  if (!file) return false;
  const auto judged = judge_sourced_entry(*file, source, decode);
  if (!judged.damage.empty()) quarantine_cache_file(path, judged.damage);
  return judged.served;
}

std::optional<std::string_view> judge_entry(std::span<const std::uint8_t> bytes,
                                            const std::function<void(std::span<const std::uint8_t>)>& decode) {
  std::optional<VersionedCachePayload> envelope;
  try {
    envelope = decode_versioned_payload(bytes);
  } catch (const record::DecodeError&) {
  }
  if (envelope) {
    if (envelope->schema_version != kCacheSchemaVersion) return kSchemaMismatch;
    if (envelope->payload_len != envelope->payload.size() ||
        envelope->payload_sha256 != publication::sha256_hex(envelope->payload)) {
      return kPayloadAttestationMismatch;
    }
    if (decodes(decode, envelope->payload)) return std::nullopt;
    return kPayloadDecodeError;
  }
  // The version-1 form: a version word, then the value without length or digest.
  if (bytes.size() >= 4) {
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data(), 4);
    if (decodes(decode, bytes.subspan(4))) {
      if (version == kLegacyCacheVersion) return std::nullopt;
      return kSchemaMismatch;
    }
  }
  // The oldest form: the bare value.
  if (decodes(decode, bytes)) return std::nullopt;
  return kDecodeError;
}

bool load_entry(const fs::path& path, const std::function<void(std::span<const std::uint8_t>)>& decode) {
  const auto file = read_existing(path);
  if (!file) return false;
  if (const auto reason = judge_entry(*file, decode)) {
    quarantine_cache_file(path, *reason);
    return false;
  }
  return true;
}

}  // namespace detail
}  // namespace ombrix_products::cache
