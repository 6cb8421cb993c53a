#include <cstring>
#include <system_error>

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

// Writes length and digest of the payload behind the header into the header.
void fill_header(std::vector<std::uint8_t>& entry) {
  const std::span<const std::uint8_t> payload(entry.data() + kEnvelopeHeaderBytes,
                                              entry.size() - kEnvelopeHeaderBytes);
  const std::uint64_t n = payload.size();
  const auto digest = publication::sha256_hex(payload);
  std::memcpy(entry.data() + 4, &n, 8);
  std::memcpy(entry.data() + 20, digest.data(), 64);
  std::memcpy(entry.data() + 84, &n, 8);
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
  fill_header(entry);
  return entry;
}

void quarantine_cache_file(const fs::path& path, std::string_view reason) {
  ombrix_io::cache::quarantine_cache_paths({path}, reason);
}

namespace detail {

void begin_entry(record::Writer& w) {
  w.put<std::uint32_t>(kCacheSchemaVersion);
  w.put<std::uint64_t>(0);
  w.text(std::string(64, '0'));
  w.count(0);
}

void finish_and_write_entry(const fs::path& path, std::vector<std::uint8_t> entry) {
  fill_header(entry);
  publication::atomic_write_bytes(path, entry);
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
