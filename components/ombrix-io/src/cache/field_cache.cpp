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
constexpr std::uint32_t kFieldVersion = 100;
constexpr std::uint32_t kGridVersion = 100;
constexpr std::size_t kDigestChars = 64;

enum class Seal { Verified, Unverified, Mismatch };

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
  const auto digest = bytes.last(kDigestChars);
  if (sha256_hex(body) != std::string_view(reinterpret_cast<const char*>(digest.data()), kDigestChars)) {
    return Seal::Mismatch;
  }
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
    f.values = r.f32_list();
    f.grid_key = r.text();
    if (!is_grid_key(f.grid_key) || r.remaining() != 0) return std::nullopt;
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

std::vector<std::uint8_t> encode_field(const SelectedField2D& field, const std::string& key) {
  record::Writer w;
  w.put(kFieldVersion);
  put_selector(w, field.selector);
  w.text(field.units);
  w.f32_list(field.values);
  w.text(key);
  return sealed(w);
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

// Where a field record keeps what a one-value read needs: version, selector, units and the
// value count lead; the values follow; the grid key and the digest end it.
struct VerifiedHead {
  CachedFieldHead head;
  std::uint64_t values_offset = 0;
};

constexpr std::size_t kHeadReadBytes = 512;
constexpr std::size_t kGridKeyChars = 16;

// The head of a record whose digest this process checked for the file's present identity, read
// in two small pieces. Nothing when it is not laid out as a current record of this selector.
std::optional<VerifiedHead> read_verified_head(const OpenedFile& file, const FieldSelector& selector,
                                               const fs::path& path) {
  const std::uint64_t size = file.size();
  constexpr std::uint64_t tail_bytes = sizeof(std::uint64_t) + kGridKeyChars + kDigestChars;
  if (size < tail_bytes) return std::nullopt;
  std::vector<std::uint8_t> lead(static_cast<std::size_t>(std::min<std::uint64_t>(kHeadReadBytes, size - tail_bytes)));
  std::uint8_t tail[tail_bytes];
  if (!file.read_at(0, lead) || !file.read_at(size - tail_bytes, tail)) return std::nullopt;
  try {
    record::Reader r(lead);
    if (r.get<std::uint32_t>() != kFieldVersion) return std::nullopt;
    if (!(get_selector(r) == selector)) return std::nullopt;
    r.text();  // units
    const auto count = r.get<std::uint64_t>();
    const std::uint64_t values_offset = r.position();
    if (count > (size - tail_bytes - values_offset) / sizeof(float) ||
        values_offset + count * sizeof(float) + tail_bytes != size) {
      return std::nullopt;
    }
    record::Reader t(std::span<const std::uint8_t>(tail, tail_bytes - kDigestChars));
    std::string key = t.text();
    if (!is_grid_key(key)) return std::nullopt;
    return VerifiedHead{{selector, std::move(key), static_cast<std::size_t>(count), path}, values_offset};
  } catch (const record::DecodeError&) {
    return std::nullopt;
  }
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
  for (const auto* list : {&grid.lat_deg, &grid.lon_deg}) {
    for (const float v : *list) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      mix(bits);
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
                                                         const FieldSelector& selector) {
  const auto field_path = field_cache_path(root, request, selector);
  if (!status_ok(field_path)) return std::nullopt;
  const auto file = read_identified_file(field_path);
  if (!file) {
    quarantine_cache_paths({field_path}, "selected_field_read_error");
    return std::nullopt;
  }

  switch (check_seal(*file, kFieldVersion)) {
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
                                                           const FieldSelector& selector, const CachedFieldPick& pick) {
  const auto field_path = field_cache_path(root, request, selector);
  if (!status_ok(field_path)) return std::nullopt;
  if (const auto opened = open_identified_file(field_path); opened && opened->verified_before()) {
    if (auto head = read_verified_head(*opened, selector, field_path)) {
      const auto index = pick(head->head);
      if (!index || *index >= head->head.count) return std::nullopt;
      float value = 0.0f;
      std::uint8_t raw[sizeof value];
      if (opened->read_at(head->values_offset + *index * sizeof value, raw)) {
        std::memcpy(&value, raw, sizeof value);
        return CachedFieldValue{std::move(head->head), *index, value};
      }
    }
  }
  // Not verified in this state (or not laid out as a verified record should be): the whole
  // record is read and checked, and damage moved aside.
  auto whole = load_cached_field_values(root, request, selector);
  if (!whole) return std::nullopt;
  CachedFieldHead head{selector, std::move(whole->grid_key), whole->values.size(), std::move(whole->path)};
  const auto index = pick(head);
  if (!index || *index >= head.count) return std::nullopt;
  const float value = whole->values[*index];
  return CachedFieldValue{std::move(head), *index, value};
}

std::optional<CachedSelectedField> load_cached_selected_field(const fs::path& root, const FetchRequest& request,
                                                              const FieldSelector& selector) {
  auto values = load_cached_field_values(root, request, selector);
  if (!values) return std::nullopt;
  auto grid = load_cached_field_grid(root, request, *values);
  if (!grid) return std::nullopt;
  SelectedField2D field{selector, std::move(values->units), std::move(grid->grid), std::move(values->values),
                        grid->projection};
  return CachedSelectedField{std::move(field), std::move(values->path), true};
}

CachedSelectedField store_cached_selected_field(const fs::path& root, const FetchRequest& request,
                                                const SelectedField2D& field) {
  const auto field_path = field_cache_path(root, request, field.selector);
  std::error_code ec;
  fs::create_directories(field_path.parent_path(), ec);
  if (ec) throw cache_error(ec);
  const auto key = grid_key(field.grid);
  const auto grid_path = grid_cache_path(root, request, key);
  if (!status_ok(grid_path)) atomic_write_bytes(grid_path, encode_grid(field));
  atomic_write_bytes(field_path, encode_field(field, key));
  return CachedSelectedField{field, field_path, false};
}

}  // namespace ombrix_io::cache
