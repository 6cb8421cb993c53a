#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "files.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_io/record_codec.hpp"

namespace ombrix_io::cache {
namespace {

using ombrix_core::FieldSelector;
using ombrix_core::GridProjection;
using ombrix_core::LatLonGrid;
using ombrix_core::SelectedField2D;
using ombrix_core::VerticalSelector;
namespace gp = ombrix_core::grid_projection;

// Records end with the SHA-256 of everything before it, in hexadecimal, so a flipped byte is
// found before a value is served. Earlier layouts carried no digest (fields version 1 or no
// version, grids versions 1 and 2): they cannot be trusted and are rebuilt once. The version
// numbers stay clear of the selector codes that began unversioned field records.
constexpr std::uint32_t kGridVersion = 100;
constexpr std::size_t kDigestChars = 64;

// A field record carries, in its head, the SHA-256 of the download it was extracted from, as the
// download's cache metadata records it: a reader holding other bytes (the file was fetched again
// and the archive had re-issued it) is not served it, and extracts the field afresh from the bytes
// it holds; the store then replaces the record in place. Its values are sealed block by block: a
// digest per block of values after the grid key, and a closing digest over everything but the
// values, so a reader that samples a place checks the closing digest and the one block its value
// lies in, a few tens of kilobytes of a record of megabytes; a whole read checks every block.
// Records of the two earlier sealed layouts (100: one digest over the whole record; 101: blocked,
// without the download's digest) cannot say which bytes they came from: they are replaced alike.
constexpr std::uint32_t kFieldVersion = 102;
constexpr std::uint32_t kEarlierFieldVersions[] = {100, 101};
constexpr std::size_t kValueBlockBytes = 64 * 1024;
constexpr std::size_t kGridKeyChars = 16;
constexpr std::size_t kKeyBytes = sizeof(std::uint64_t) + kGridKeyChars;  // the grid key as text

enum class Seal { Verified, Unverified, Mismatch };

std::string_view digest_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether the record is in the digest layout and its digest holds. The digest of a file this
// process already verified, unchanged since, is not computed again (files.hpp).
Seal check_seal(const IdentifiedFile& file, std::uint32_t version) {
  const std::span<const std::uint8_t> bytes = file.bytes();
  std::uint32_t found = 0;
  if (bytes.size() < sizeof found) return Seal::Unverified;
  std::memcpy(&found, bytes.data(), sizeof found);
  if (found != version) return Seal::Unverified;
  if (bytes.size() < sizeof found + kDigestChars) return Seal::Mismatch;
  if (digest_verified_before(file)) return Seal::Verified;
  const auto body = bytes.first(bytes.size() - kDigestChars);
  if (sha256_hex(body) != digest_text(bytes.last(kDigestChars))) return Seal::Mismatch;
  remember_digest_verified(file);
  return Seal::Verified;
}

std::vector<std::uint8_t> sealed(const record::Writer& w) {
  std::vector<std::uint8_t> bytes = w.bytes();
  const std::string digest = sha256_hex(bytes);
  bytes.insert(bytes.end(), digest.begin(), digest.end());
  return bytes;
}

// --- selector ---

void put_selector(record::Writer& w, const FieldSelector& s) {
  w.put<std::uint32_t>(static_cast<std::uint32_t>(s.field));
  w.put<std::uint32_t>(static_cast<std::uint32_t>(s.vertical.kind));
  switch (s.vertical.kind) {
    case VerticalSelector::Kind::HeightAboveGroundLayerMeters:
      w.put<std::uint16_t>(s.vertical.value);
      w.put<std::uint16_t>(s.vertical.top_m);
      break;
    case VerticalSelector::Kind::HeightAboveGroundMeters:
    case VerticalSelector::Kind::HybridLevel:
    case VerticalSelector::Kind::IsobaricHpa:
      w.put<std::uint16_t>(s.vertical.value);
      break;
    default:
      break;
  }
}

FieldSelector get_selector(record::Reader& r) {
  const auto field = r.get<std::uint32_t>();
  if (field >= ombrix_core::kCanonicalFieldCount) throw record::DecodeError("field index out of range");
  const auto kind = r.get<std::uint32_t>();
  if (kind > static_cast<std::uint32_t>(VerticalSelector::Kind::NominalTop)) throw record::DecodeError("level index out of range");
  FieldSelector s;
  s.field = static_cast<ombrix_core::CanonicalField>(field);
  s.vertical.kind = static_cast<VerticalSelector::Kind>(kind);
  switch (s.vertical.kind) {
    case VerticalSelector::Kind::HeightAboveGroundLayerMeters:
      s.vertical.value = r.get<std::uint16_t>();
      s.vertical.top_m = r.get<std::uint16_t>();
      break;
    case VerticalSelector::Kind::HeightAboveGroundMeters:
    case VerticalSelector::Kind::HybridLevel:
    case VerticalSelector::Kind::IsobaricHpa:
      s.vertical.value = r.get<std::uint16_t>();
      break;
    default:
      break;
  }
  return s;
}

// --- field record layout ---

std::uint64_t value_block_count(std::uint64_t count) {
  return (count * sizeof(float) + kValueBlockBytes - 1) / kValueBlockBytes;
}

// Where the parts of a field record lie, from its head (version, selector, units, the download's
// digest, value count) and its size: the values, then the grid key and the block digests, then
// the closing digest.
struct FieldLayout {
  FieldSelector selector;
  std::string bytes_sha256;
  std::uint64_t count = 0;
  std::uint64_t values_offset = 0;
  std::uint64_t tail_offset = 0;  // just past the values

  std::uint64_t blocks() const { return value_block_count(count); }
  // The bytes of block k of the values, from the start of the values.
  std::pair<std::uint64_t, std::uint64_t> block_range(std::uint64_t k) const {
    const std::uint64_t begin = k * kValueBlockBytes;
    return {begin, std::min<std::uint64_t>(begin + kValueBlockBytes, count * sizeof(float))};
  }
};

bool earlier_field_version(std::span<const std::uint8_t> bytes) {
  std::uint32_t found = 0;
  if (bytes.size() < sizeof found) return false;
  std::memcpy(&found, bytes.data(), sizeof found);
  return std::find(std::begin(kEarlierFieldVersions), std::end(kEarlierFieldVersions), found) !=
         std::end(kEarlierFieldVersions);
}

// Nothing when the head is not a current field record's or the size does not fit it.
std::optional<FieldLayout> field_layout(std::span<const std::uint8_t> head, std::uint64_t size) {
  try {
    record::Reader r(head);
    FieldLayout l;
    if (r.get<std::uint32_t>() != kFieldVersion) return std::nullopt;
    l.selector = get_selector(r);
    r.text();  // units
    l.bytes_sha256 = r.text();
    l.count = r.get<std::uint64_t>();
    l.values_offset = r.position();
    if (l.count > size / sizeof(float)) return std::nullopt;
    const std::uint64_t tail = kKeyBytes + l.blocks() * kDigestChars + kDigestChars;
    if (l.values_offset + l.count * sizeof(float) + tail != size) return std::nullopt;
    l.tail_offset = l.values_offset + l.count * sizeof(float);
    return l;
  } catch (const record::DecodeError&) {
    return std::nullopt;
  }
}

// The closing digest of a record: over the head before the values and everything after them up
// to the digest itself (`tail` runs from the end of the values to the end of the record).
bool closing_digest_holds(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  std::vector<std::uint8_t> covered(head.begin(), head.end());
  covered.insert(covered.end(), tail.begin(), tail.end() - kDigestChars);
  return sha256_hex(covered) == digest_text(tail.last(kDigestChars));
}

bool block_digest_holds(std::span<const std::uint8_t> tail, std::uint64_t k, std::span<const std::uint8_t> block) {
  return sha256_hex(block) == digest_text(tail.subspan(kKeyBytes + k * kDigestChars, kDigestChars));
}

// Whether a record was made from other download bytes than the reader's `bytes_sha256`, or is of
// an earlier layout that does not say which: it is no damage and is not served; the reader
// extracts the field from its own bytes and its store replaces the record. Told from the head
// alone, before any digest is computed: a record whose head does not read is left to the seal.
bool made_from_other_bytes(std::span<const std::uint8_t> bytes, std::string_view bytes_sha256) {
  if (earlier_field_version(bytes)) return true;
  const auto layout = field_layout(bytes, bytes.size());
  return layout && layout->bytes_sha256 != bytes_sha256;
}

// The whole-record check (a record verified before by this process, unchanged since, is not
// hashed again).
Seal check_field_seal(const IdentifiedFile& file) {
  const std::span<const std::uint8_t> bytes = file.bytes();
  std::uint32_t found = 0;
  if (bytes.size() < sizeof found) return Seal::Unverified;
  std::memcpy(&found, bytes.data(), sizeof found);
  if (found != kFieldVersion) return Seal::Unverified;
  const auto layout = field_layout(bytes, bytes.size());
  if (!layout) return Seal::Mismatch;
  if (digest_verified_before(file)) return Seal::Verified;
  const auto values = bytes.subspan(layout->values_offset, layout->tail_offset - layout->values_offset);
  const auto tail = bytes.subspan(layout->tail_offset);
  if (!closing_digest_holds(bytes.first(layout->values_offset), tail)) return Seal::Mismatch;
  for (std::uint64_t k = 0; k < layout->blocks(); ++k) {
    const auto [begin, end] = layout->block_range(k);
    if (!block_digest_holds(tail, k, values.subspan(begin, end - begin))) return Seal::Mismatch;
  }
  remember_digest_verified(file);
  return Seal::Verified;
}

// --- records ---

struct FieldRecord {
  FieldSelector selector;
  std::string units;
  std::vector<float> values;
  std::string grid_key;
};

struct GridRecord {
  LatLonGrid grid;
  std::optional<GridProjection> projection;
};

bool is_grid_key(const std::string& key) {
  return key.size() == 16 &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<FieldRecord> decode_current_field(std::span<const std::uint8_t> bytes) {
  try {
    record::Reader r(bytes.first(bytes.size() - kDigestChars));
    if (r.get<std::uint32_t>() != kFieldVersion) return std::nullopt;
    FieldRecord f;
    f.selector = get_selector(r);
    f.units = r.text();
    r.text();  // the download's digest, compared before
    f.values = r.f32_list();
    f.grid_key = r.text();
    const std::uint64_t digests = value_block_count(f.values.size()) * kDigestChars;
    if (!is_grid_key(f.grid_key) || r.remaining() != digests) return std::nullopt;
    return f;
  } catch (const record::DecodeError&) {
    return std::nullopt;
  }
}

std::optional<GridRecord> decode_grid(std::span<const std::uint8_t> bytes) {
  try {
    record::Reader r(bytes.first(bytes.size() - kDigestChars));
    if (r.get<std::uint32_t>() != kGridVersion) return std::nullopt;
    GridRecord g;
    g.grid.nx = static_cast<std::size_t>(r.get<std::uint64_t>());
    g.grid.ny = static_cast<std::size_t>(r.get<std::uint64_t>());
    g.grid.lat_deg = r.f32_list();
    g.grid.lon_deg = r.f32_list();
    g.projection = get_projection(r);
    if (r.remaining() != 0) return std::nullopt;
    return g;
  } catch (const record::DecodeError&) {
    return std::nullopt;
  }
}

// Head (with the download's digest) and values, the grid key, one digest per block of values, and
// the closing digest over everything but the values.
std::vector<std::uint8_t> encode_field(const SelectedField2D& field, const std::string& key,
                                       std::string_view bytes_sha256) {
  record::Writer w;
  w.reserve(field.values.size() * sizeof(float) + 1024 + value_block_count(field.values.size()) * kDigestChars);
  w.put(kFieldVersion);
  put_selector(w, field.selector);
  w.text(field.units);
  w.text(bytes_sha256);
  w.f32_list(field.values);
  w.text(key);
  std::vector<std::uint8_t> bytes = w.take();
  const std::size_t tail_offset = bytes.size() - kKeyBytes;
  const std::size_t values_offset = tail_offset - field.values.size() * sizeof(float);
  for (std::size_t begin = values_offset; begin < tail_offset; begin += kValueBlockBytes) {
    const std::size_t end = std::min(begin + kValueBlockBytes, tail_offset);
    const std::string digest = sha256_hex(std::span<const std::uint8_t>(bytes.data() + begin, end - begin));
    bytes.insert(bytes.end(), digest.begin(), digest.end());
  }
  std::vector<std::uint8_t> covered(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(values_offset));
  covered.insert(covered.end(), bytes.begin() + static_cast<std::ptrdiff_t>(tail_offset), bytes.end());
  const std::string closing = sha256_hex(covered);
  bytes.insert(bytes.end(), closing.begin(), closing.end());
  return bytes;
}

std::vector<std::uint8_t> encode_grid(const SelectedField2D& field) {
  record::Writer w;
  w.put(kGridVersion);
  w.put<std::uint64_t>(field.grid.nx);
  w.put<std::uint64_t>(field.grid.ny);
  w.f32_list(field.grid.lat_deg);
  w.f32_list(field.grid.lon_deg);
  put_projection(w, field.projection);
  return sealed(w);
}

// The product nx * ny, or nothing when it overflows (no list can hold that many).
std::optional<std::size_t> point_count(const LatLonGrid& grid) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(grid.nx, grid.ny, &n)) return std::nullopt;
  return n;
}

bool grid_lists_fit(const LatLonGrid& grid) {
  const auto n = point_count(grid);
  return n && grid.lat_deg.size() == *n && grid.lon_deg.size() == *n;
}

constexpr std::size_t kHeadReadBytes = 512;

// The two ends of a field record, read in two small pieces for a one-value read: the head up to
// the values, and everything after them (the grid key, the block digests, the closing digest).
struct RecordEnds {
  FieldLayout layout;
  std::vector<std::uint8_t> head, tail;
  std::string grid_key;
};

// Nothing when the record is not laid out as a sealed record of this selector should be.
std::optional<RecordEnds> read_record_ends(const OpenedFile& file, const FieldSelector& selector) {
  const std::uint64_t size = file.size();
  RecordEnds ends;
  ends.head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kHeadReadBytes, size)));
  if (!file.read_at(0, ends.head)) return std::nullopt;
  auto layout = field_layout(ends.head, size);
  if (!layout || !(layout->selector == selector)) return std::nullopt;
  ends.layout = *layout;
  ends.head.resize(static_cast<std::size_t>(layout->values_offset));
  ends.tail.resize(static_cast<std::size_t>(size - layout->tail_offset));
  if (!file.read_at(layout->tail_offset, ends.tail)) return std::nullopt;
  try {
    record::Reader t(std::span<const std::uint8_t>(ends.tail).first(kKeyBytes));
    ends.grid_key = t.text();
  } catch (const record::DecodeError&) {
    return std::nullopt;
  }
  if (!is_grid_key(ends.grid_key)) return std::nullopt;
  return ends;
}

// Whether the head and the grid key may be believed: this process checked the whole record for
// the file's present identity, or the closing digest holds.
bool ends_trusted(bool whole_verified, const RecordEnds& ends) {
  return whole_verified || closing_digest_holds(ends.head, ends.tail);
}

// The value at `index`: in a record checked whole by this process, read alone; otherwise read
// with the rest of its block and served only when the block's digest holds.
std::optional<float> read_value(const OpenedFile& file, bool whole_verified, const RecordEnds& ends,
                                std::size_t index) {
  const FieldLayout& l = ends.layout;
  std::uint8_t raw[sizeof(float)];
  if (whole_verified) {
    if (!file.read_at(l.values_offset + index * sizeof(float), raw)) return std::nullopt;
  } else {
    const std::uint64_t k = index * sizeof(float) / kValueBlockBytes;
    const auto [begin, end] = l.block_range(k);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(end - begin));
    if (!file.read_at(l.values_offset + begin, block) || !block_digest_holds(ends.tail, k, block)) return std::nullopt;
    std::memcpy(raw, block.data() + (index * sizeof(float) - begin), sizeof raw);
  }
  float value = 0.0f;
  std::memcpy(&value, raw, sizeof value);
  return value;
}

}  // namespace

std::string grid_key(const LatLonGrid& grid) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&](std::uint64_t word) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (word >> (8 * i)) & 0xFF;
      hash *= 0x100000001b3ull;
    }
  };
  mix(grid.nx);
  mix(grid.ny);
  // A coordinate is mixed as a 64-bit word whose upper four bytes are zero: each of those steps
  // only multiplies by the prime, so the four together multiply by its fourth power (modulo
  // 2^64) and the key is the same.
  constexpr std::uint64_t prime_to_the_fourth = 0x100000001b3ull * 0x100000001b3ull * 0x100000001b3ull * 0x100000001b3ull;
  for (const auto* list : {&grid.lat_deg, &grid.lon_deg}) {
    for (const float v : *list) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      for (int i = 0; i < 4; ++i) {
        hash ^= (bits >> (8 * i)) & 0xFF;
        hash *= 0x100000001b3ull;
      }
      hash *= prime_to_the_fourth;
    }
  }
  return fmt::format("{:016x}", hash);
}

bool selected_field_grid_is_canonical(const SelectedField2D& field) {
  const auto& g = field.grid;
  if (g.nx == 0 || g.ny == 0 || !grid_lists_fit(g)) return false;
  for (std::size_t j = 0; j < g.ny; ++j) {
    for (std::size_t i = 0; i < g.nx; ++i) {
      const std::size_t k = j * g.nx + i;
      const float lat = g.lat_deg[k], lon = g.lon_deg[k];
      if (!std::isfinite(lat) || !std::isfinite(lon) || lon < -180.0f || lon > 180.0f) return false;
      if (i > 0 && lon < g.lon_deg[k - 1]) return false;
    }
  }
  return true;
}

std::optional<CachedFieldValues> load_cached_field_values(const fs::path& root, const FetchRequest& request,
                                                         const FieldSelector& selector, std::string_view bytes_sha256) {
  const auto field_path = field_cache_path(root, request, selector);
  if (bytes_sha256.empty() || !status_ok(field_path)) return std::nullopt;
  const auto file = read_identified_file(field_path);
  if (!file) {
    quarantine_cache_paths({field_path}, "selected_field_read_error");
    return std::nullopt;
  }
  if (made_from_other_bytes(file->bytes(), bytes_sha256)) return std::nullopt;

  switch (check_field_seal(*file)) {
    case Seal::Verified:
      break;
    case Seal::Unverified:
      quarantine_cache_paths({field_path}, "selected_field_unverified");
      return std::nullopt;
    case Seal::Mismatch:
      quarantine_cache_paths({field_path}, "selected_field_digest_mismatch");
      return std::nullopt;
  }
  auto current = decode_current_field(file->bytes());
  if (!current) {
    quarantine_cache_paths({field_path}, "selected_field_decode_error");
    return std::nullopt;
  }
  if (!(current->selector == selector)) {
    quarantine_cache_paths({field_path}, "selected_field_selector_mismatch");
    return std::nullopt;
  }
  return CachedFieldValues{selector, std::move(current->units), std::move(current->values),
                           std::move(current->grid_key), field_path};
}

std::optional<CachedFieldGrid> load_cached_field_grid(const fs::path& root, const FetchRequest& request,
                                                      const CachedFieldValues& field) {
  return load_cached_field_grid(root, request, CachedFieldHead{field.selector, field.grid_key, field.values.size(), field.path});
}

std::optional<CachedFieldGrid> load_cached_field_grid(const fs::path& root, const FetchRequest& request,
                                                      const CachedFieldHead& field) {
  const auto grid_path = grid_cache_path(root, request, field.grid_key);
  const std::vector<fs::path> both = {field.path, grid_path};
  const auto grid_file = read_identified_file(grid_path);
  if (!grid_file) {
    quarantine_cache_paths(both, "selected_field_grid_read_error");
    return std::nullopt;
  }
  switch (check_seal(*grid_file, kGridVersion)) {
    case Seal::Verified:
      break;
    case Seal::Unverified:
      quarantine_cache_paths(both, "selected_field_grid_unverified");
      return std::nullopt;
    case Seal::Mismatch:
      quarantine_cache_paths(both, "selected_field_grid_digest_mismatch");
      return std::nullopt;
  }
  auto grid = decode_grid(grid_file->bytes());
  if (!grid) {
    quarantine_cache_paths(both, "selected_field_grid_decode_error");
    return std::nullopt;
  }
  if (!grid_lists_fit(grid->grid)) {
    quarantine_cache_paths(both, "selected_field_grid_invalid");
    return std::nullopt;
  }
  if (field.count != *point_count(grid->grid)) {
    quarantine_cache_paths(both, "selected_field_invalid");
    return std::nullopt;
  }
  SelectedField2D probe{field.selector, {}, std::move(grid->grid), {}, grid->projection};
  if (!selected_field_grid_is_canonical(probe)) {
    quarantine_cache_paths(both, "selected_field_grid_noncanonical");
    return std::nullopt;
  }
  return CachedFieldGrid{std::move(probe.grid), probe.projection, field.grid_key};
}

std::optional<CachedFieldValue> load_cached_field_value_at(const fs::path& root, const FetchRequest& request,
                                                           const FieldSelector& selector, std::string_view bytes_sha256,
                                                           const CachedFieldPick& pick) {
  const auto field_path = field_cache_path(root, request, selector);
  if (bytes_sha256.empty() || !status_ok(field_path)) return std::nullopt;
  if (const auto opened = open_identified_file(field_path)) {
    const bool whole_verified = opened->verified_before();
    if (auto ends = read_record_ends(*opened, selector); ends && ends_trusted(whole_verified, *ends)) {
      if (ends->layout.bytes_sha256 != bytes_sha256) return std::nullopt;  // made from other bytes
      CachedFieldHead head{selector, std::move(ends->grid_key), static_cast<std::size_t>(ends->layout.count), field_path};
      const auto index = pick(head);
      if (!index || *index >= head.count) return std::nullopt;
      if (const auto value = read_value(*opened, whole_verified, *ends, *index)) return CachedFieldValue{std::move(head), *index, *value};
    }
  }
  // Not trusted where it was read (a digest that does not hold, or not laid out as a current
  // record should be): the whole record is read and checked, and damage moved aside.
  auto whole = load_cached_field_values(root, request, selector, bytes_sha256);
  if (!whole) return std::nullopt;
  CachedFieldHead head{selector, std::move(whole->grid_key), whole->values.size(), std::move(whole->path)};
  const auto index = pick(head);
  if (!index || *index >= head.count) return std::nullopt;
  const float value = whole->values[*index];
  return CachedFieldValue{std::move(head), *index, value};
}

std::optional<CachedSelectedField> load_cached_selected_field(const fs::path& root, const FetchRequest& request,
                                                              const FieldSelector& selector,
                                                              std::string_view bytes_sha256) {
  auto values = load_cached_field_values(root, request, selector, bytes_sha256);
  if (!values) return std::nullopt;
  auto grid = load_cached_field_grid(root, request, *values);
  if (!grid) return std::nullopt;
  SelectedField2D field{selector, std::move(values->units), std::move(grid->grid), std::move(values->values),
                        grid->projection};
  return CachedSelectedField{std::move(field), std::move(values->path), true};
}

CachedSelectedField store_cached_selected_field(const fs::path& root, const FetchRequest& request,
                                                const SelectedField2D& field, std::string_view bytes_sha256) {
  const auto field_path = field_cache_path(root, request, field.selector);
  std::error_code ec;
  fs::create_directories(field_path.parent_path(), ec);
  if (ec) throw cache_error(ec);
  const auto key = grid_key(field.grid);
  const auto grid_path = grid_cache_path(root, request, key);
  if (!status_ok(grid_path)) atomic_write_bytes(grid_path, encode_grid(field));
  atomic_write_bytes(field_path, encode_field(field, key, bytes_sha256));
  return CachedSelectedField{field, field_path, false};
}

}  // namespace ombrix_io::cache
