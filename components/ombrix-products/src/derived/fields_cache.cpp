#include "ombrix_products/derived/fields_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ombrix_core/atomic_file.hpp"
#include "ombrix_core/regular_file.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_products/cache.hpp"
#include "ombrix_products/error.hpp"
#include "publication/files.hpp"

namespace ombrix_products::derived {
namespace {

namespace fs = std::filesystem;
using Bytes = std::span<const std::uint8_t>;

template <typename T>
Bytes bytes_of(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}

// Longest key text an entry may carry: a damaged length must not make a large allocation.
constexpr std::uint64_t kMaxKeyBytes = 1 << 16;

// The payload a piece at a time, in order: the key text, the point count, then per grid its
// name, its presence byte and, when present, its count and values.
void for_each_payload_piece(const std::string& key, const DerivedComputedFields& fields, std::uint64_t points,
                            const std::function<void(Bytes)>& take) {
  const std::uint64_t key_len = key.size();
  take(bytes_of(key_len));
  take({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  take(bytes_of(points));
  for (const auto& [name, member] : kComputedGrids) {
    const std::uint64_t name_len = name.size();
    take(bytes_of(name_len));
    take({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    const auto& grid = fields.*member;
    const std::uint8_t present = grid ? 1 : 0;
    take(bytes_of(present));
    if (!grid) continue;
    const std::uint64_t count = grid->size();
    take(bytes_of(count));
    take({reinterpret_cast<const std::uint8_t*>(grid->data()), grid->size() * sizeof(double)});
  }
}

// An entry file read front to back; the payload's bytes also go into its digest.
class EntryReader {
 public:
  explicit EntryReader(const fs::path& path) : path_(path) {
    std::error_code error;
    fd_ = ombrix_core::files::open_regular_file(path, error);
    if (fd_ < 0 && error != std::errc::no_such_file_or_directory) throw publication::os_error(path, error);
  }
  ~EntryReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  bool exists() const { return fd_ >= 0; }
  std::uint64_t size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw publication::os_error(path_, std::error_code(errno, std::system_category()));
    return static_cast<std::uint64_t>(st.st_size);
  }

  // False when the file ends first.
  bool read(void* into, std::size_t n, ombrix_io::cache::Sha256Stream* digest) {
    auto* out = static_cast<std::uint8_t*>(into);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::read(fd_, out + done, n - done);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw publication::os_error(path_, std::error_code(errno, std::system_category()));
      }
      if (got == 0) return false;
      done += static_cast<std::size_t>(got);
    }
    if (digest != nullptr) digest->add({out, n});
    return true;
  }

  template <typename T>
  std::optional<T> get(ombrix_io::cache::Sha256Stream* digest) {
    T value{};
    if (!read(&value, sizeof(T), digest)) return std::nullopt;
    return value;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// The payload of an entry read front to back: every byte read goes into its digest, and no read
// runs past the length its envelope gives.
class PayloadReader {
 public:
  PayloadReader(EntryReader& in, std::uint64_t length) : in_(in), left_(length) {}

  // Reads n payload bytes when that many are left.
  bool take(void* into, std::uint64_t n) {
    if (n > left_) return false;
    left_ -= n;
    return in_.read(into, static_cast<std::size_t>(n), &digest_);
  }
  std::uint64_t left() const { return left_; }
  // The digest of what was read; ends the reading.
  std::string digest() { return digest_.hex(); }

 private:
  EntryReader& in_;
  std::uint64_t left_;
  ombrix_io::cache::Sha256Stream digest_;
};

// The envelope in front of a current entry's payload.
struct Envelope {
  std::uint64_t payload_len = 0;
  std::string digest;
};

// The envelope, or nothing with the reason the entry is refused.
std::optional<Envelope> read_envelope(EntryReader& in, std::string_view& refusal) {
  const auto version = in.get<std::uint32_t>(nullptr);
  const auto payload_len = in.get<std::uint64_t>(nullptr);
  const auto digest_len = in.get<std::uint64_t>(nullptr);
  if (!version || !payload_len || !digest_len) {
    refusal = cache::kPayloadDecodeError;
    return std::nullopt;
  }
  if (*version != cache::kCacheSchemaVersion) {
    refusal = cache::kSchemaMismatch;
    return std::nullopt;
  }
  Envelope envelope{*payload_len, std::string(64, '\0')};
  const auto count = *digest_len == 64 && in.read(envelope.digest.data(), 64, nullptr) ? in.get<std::uint64_t>(nullptr)
                                                                                      : std::nullopt;
  if (!count || *count != *payload_len || in.size() != cache::kEnvelopeHeaderBytes + *payload_len) {
    refusal = cache::kPayloadAttestationMismatch;
    return std::nullopt;
  }
  return envelope;
}

// The key text at the front of the payload; nothing when it does not read.
std::optional<std::string> read_key(PayloadReader& payload) {
  std::uint64_t key_len = 0;
  if (!payload.take(&key_len, 8) || key_len > kMaxKeyBytes) return std::nullopt;
  std::string key(static_cast<std::size_t>(key_len), '\0');
  if (!payload.take(key.data(), key_len)) return std::nullopt;
  return key;
}

// Whether the next grid of the payload is named `name`. A stored name of another length is not
// read at all: a damaged length must not make a large allocation.
bool next_grid_is_named(PayloadReader& payload, std::string_view name) {
  std::uint64_t name_len = 0;
  if (!payload.take(&name_len, 8) || name_len != name.size()) return false;
  std::string stored(name.size(), '\0');
  return payload.take(stored.data(), name_len) && stored == name;
}

// The entry's values, or the reason it is refused. An entry under another key (of another build,
// from other download bytes, or of another layout) is neither served nor refused: it is no damage,
// and the fields computed in its place replace it.
struct Judged {
  std::optional<DerivedComputedFields> fields;
  std::string_view refusal;
};

Judged read_entry(EntryReader& in, const std::string& key, std::uint64_t points) {
  using cache::kPayloadAttestationMismatch;
  using cache::kPayloadDecodeError;
  using cache::kSchemaMismatch;
  std::string_view refusal;
  const auto envelope = read_envelope(in, refusal);
  if (!envelope) return {std::nullopt, refusal};
  PayloadReader payload(in, envelope->payload_len);
  const auto stored_key = read_key(payload);
  if (!stored_key) return {std::nullopt, kPayloadDecodeError};
  if (*stored_key != key) return {std::nullopt, {}};
  std::uint64_t stored_points = 0;
  if (!payload.take(&stored_points, 8)) return {std::nullopt, kPayloadDecodeError};
  if (stored_points != points) return {std::nullopt, kSchemaMismatch};
  DerivedComputedFields fields;
  for (const auto& [name, member] : kComputedGrids) {
    if (!next_grid_is_named(payload, name)) return {std::nullopt, kSchemaMismatch};
    std::uint8_t present = 0;
    if (!payload.take(&present, 1) || present > 1) return {std::nullopt, kPayloadDecodeError};
    if (present == 0) continue;
    std::uint64_t n = 0;
    if (!payload.take(&n, 8) || n != points || n > payload.left() / sizeof(double)) {
      return {std::nullopt, kPayloadDecodeError};
    }
    auto& grid = (fields.*member).emplace(static_cast<std::size_t>(n));
    if (!payload.take(grid.data(), n * sizeof(double))) return {std::nullopt, kPayloadDecodeError};
  }
  if (payload.left() != 0 || payload.digest() != envelope->digest) return {std::nullopt, kPayloadAttestationMismatch};
  return {std::move(fields), {}};
}

std::string digest_prefix(const std::string& text) {
  return ombrix_io::cache::sha256_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).substr(0, 16);
}

}  // namespace

DerivedFieldsEntry derived_fields_entry(const fs::path& cache_root, const DerivedFieldsSource& surface,
                                        const DerivedFieldsSource& pressure, std::span<const DerivedRecipe> recipes,
                                        std::string_view build) {
  const fs::path pressure_dir = ombrix_io::cache::artifact_cache_dir(cache_root, pressure.request);
  const fs::path surface_dir = ombrix_io::cache::artifact_cache_dir(cache_root, surface.request);
  std::string recipe_list;
  for (const DerivedRecipe& recipe : recipes) recipe_list += fmt::format(" {}", recipe.slug());
  const std::string surface_folder = surface_dir.lexically_relative(cache_root).generic_string();
  const std::string pressure_folder = pressure_dir.lexically_relative(cache_root).generic_string();
  // The file is named by the folders and the recipes alone: whatever else computed an entry
  // there, the entry computed now takes its place rather than lying beside it.
  const std::string place =
      fmt::format("derived fields\nsurface {}\npressure {}\nrecipes{}\n", surface_folder, pressure_folder, recipe_list);
  std::string key = fmt::format("derived fields {}\nbuild {}\nsurface {} {}\npressure {} {}\nrecipes{}\n",
                                kDerivedFieldsLayout, build, surface_folder, surface.bytes_sha256, pressure_folder,
                                pressure.bytes_sha256, recipe_list);
  fs::path path = pressure_dir / "decoded" / fmt::format("derived-{}.bin", digest_prefix(place));
  return {std::move(path), std::move(key)};
}

bool derived_fields_stored(const DerivedFieldsEntry& entry) {
  try {
    EntryReader in(entry.path);
    if (!in.exists()) return false;
    std::string_view refusal;
    const auto envelope = read_envelope(in, refusal);
    if (!envelope) return false;
    PayloadReader payload(in, envelope->payload_len);
    return read_key(payload) == entry.key;
  } catch (const ProductsError&) {
    return false;
  }
}

std::optional<DerivedComputedFields> load_derived_fields(const DerivedFieldsEntry& entry, std::uint64_t points) {
  Judged judged;
  {
    EntryReader in(entry.path);
    if (!in.exists()) return std::nullopt;
    judged = read_entry(in, entry.key, points);
  }
  if (!judged.refusal.empty()) cache::quarantine_cache_file(entry.path, judged.refusal);
  return std::move(judged.fields);
}

void store_derived_fields(const DerivedFieldsEntry& entry, const DerivedComputedFields& fields) {
  std::uint64_t points = 0;
  for (const auto& grid : kComputedGrids) {
    if (fields.*grid.member) {
      points = (fields.*grid.member)->size();
      break;
    }
  }
  // The digest first, so the header is written before the payload.
  std::uint64_t payload_len = 0;
  ombrix_io::cache::Sha256Stream digest;
  for_each_payload_piece(entry.key, fields, points, [&](Bytes piece) {
    payload_len += piece.size();
    digest.add(piece);
  });
  const std::string hex = digest.hex();
  ombrix_core::files::AtomicFileWriter out(entry.path);
  const auto write = [&](Bytes piece) {
    if (const auto ec = out.write(piece)) throw publication::os_error(entry.path, ec);
  };
  const std::uint32_t version = cache::kCacheSchemaVersion;
  const std::uint64_t digest_len = hex.size();
  write(bytes_of(version));
  write(bytes_of(payload_len));
  write(bytes_of(digest_len));
  write({reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()});
  write(bytes_of(payload_len));
  for_each_payload_piece(entry.key, fields, points, write);
  if (const auto ec = out.commit()) throw publication::os_error(entry.path, ec);
}

}  // namespace ombrix_products::derived
