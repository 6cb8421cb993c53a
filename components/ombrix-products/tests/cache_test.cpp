#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "ombrix_products/cache.hpp"
#include "ombrix_products/derived/fields_cache.hpp"
#include "ombrix_products/publication.hpp"
#include "special_files.hpp"
#include "temp_folder.hpp"

namespace {

using namespace ombrix_products::cache;
using ombrix_products::ProductsError;
using ombrix_products::testing::folder_entries;
using ombrix_products::testing::TempFolder;

// A small field set of the cache's shape: 2-D values that must hold nx*ny
// numbers, an optional list, a flag and a text.
struct Grid {
  std::uint32_t nx = 0, ny = 0;
  std::vector<double> values;
  std::optional<std::vector<float>> mask;
  bool analysed = false;
  std::string units;
  friend bool operator==(const Grid&, const Grid&) = default;
};

}  // namespace

template <>
struct ombrix_products::cache::BinpackCodec<Grid> {
  static constexpr std::string_view kLayout = "test grid 1";
  static void encode(record::Writer& w, const Grid& g) {
    w.put(g.nx);
    w.put(g.ny);
    w.f64_list(g.values);
    w.present(g.mask.has_value());
    if (g.mask) w.f32_list(*g.mask);
    w.truth(g.analysed);
    w.text(g.units);
  }
  static Grid decode(record::Reader& r) {
    Grid g;
    g.nx = r.get<std::uint32_t>();
    g.ny = r.get<std::uint32_t>();
    g.values = r.f64_list();
    if (r.present()) g.mask = r.f32_list();
    g.analysed = r.truth();
    g.units = r.text();
    const std::uint64_t points = std::uint64_t{g.nx} * g.ny;
    if (g.values.size() != points || (g.mask && g.mask->size() != points)) {
      throw record::DecodeError("lists do not match the grid's shape");
    }
    return g;
  }
};

namespace {

const Grid kGrid{3, 2, {1.5, -2, 3, 4, 5, 6e30}, std::vector<float>{0, 1, 0, 1, 1, 0}, true, "K"};

// The digests of two downloads of one file, as the download cache would record them.
const std::string kDownload = ombrix_products::publication::sha256_hex(std::vector<std::uint8_t>{'G', '1'});
const std::string kOtherDownload = ombrix_products::publication::sha256_hex(std::vector<std::uint8_t>{'G', '2'});

using Bytes = std::vector<std::uint8_t>;

Bytes encoded(const Grid& g) {
  record::Writer w;
  BinpackCodec<Grid>::encode(w, g);
  return w.take();
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes u32(std::uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Damages a byte of the stored payload, keeping the envelope's length and digest.
Bytes with_payload_byte_flipped(Bytes entry, std::size_t payload_offset) {
  entry[kEnvelopeHeaderBytes + payload_offset] ^= 0x01;
  return entry;
}

// An entry whose length and digest truly describe a damaged payload.
Bytes attested(const Bytes& payload, std::uint32_t schema = kCacheSchemaVersion) {
  auto entry = encode_versioned_payload(payload);
  std::memcpy(entry.data(), &schema, 4);
  return entry;
}

// The payload with one byte replaced.
Bytes patched(Bytes payload, std::size_t offset, std::uint8_t value) {
  payload[offset] = value;
  return payload;
}

// Offsets in the encoded kGrid: nx 0, ny 4, values count 8, values 16..63,
// mask presence 64, mask count 65, mask 73..96, flag 97, units 98...
constexpr std::size_t kValuesCount = 8, kMaskPresence = 64, kFlag = 97;

TEST(DecodedFieldCache, StoredEntryHasTheEnvelopeLayout) {
  TempFolder dir;
  const auto path = dir / "decoded" / "surface.bin";
  store_binpack(path, kGrid);
  const auto value = encoded(kGrid);
  const auto file = read_bytes(path);
  ASSERT_EQ(file.size(), value.size() + 92);
  const auto digest = ombrix_products::publication::sha256_hex(value);
  EXPECT_EQ(std::string(file.begin() + 20, file.begin() + 84), digest);
  EXPECT_EQ(Bytes(file.begin() + 92, file.end()), value);
  EXPECT_EQ(load_binpack<Grid>(path), kGrid);
  EXPECT_EQ(folder_entries(dir / "decoded"), std::vector<std::string>{"surface.bin"});
}

TEST(DecodedFieldCache, MissingEntryIsAbsentAndCreatesNothing) {
  TempFolder dir;
  EXPECT_EQ(load_binpack<Grid>(dir / "decoded" / "surface.bin"), std::nullopt);
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(DecodedFieldCache, OlderFormsAreServedAndLeftAsTheyAre) {
  TempFolder dir;
  struct Case {
    std::string label;
    Bytes file;
  };
  const Case cases[] = {
      {"version 1 word and value", concat({u32(1), encoded(kGrid)})},
      {"bare value", encoded(kGrid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = dir / "entry.bin";
    write_bytes(path, c.file);
    EXPECT_EQ(load_binpack<Grid>(path), kGrid);
    EXPECT_EQ(read_bytes(path), c.file);
  }
}

// Every kind of damage costs one quarantine under the reason's name, and the
// entry is never served.
TEST(DecodedFieldCache, DamagedEntriesAreQuarantinedWithTheirReason) {
  const auto good = encode_versioned_payload(encoded(kGrid));
  auto short_len = good;
  const std::uint64_t one_less = encoded(kGrid).size() - 1;
  std::memcpy(short_len.data() + 4, &one_less, 8);
  auto wrong_shape = kGrid;
  wrong_shape.values.pop_back();
  const auto huge_count = [] {
    auto p = encoded(kGrid);
    const std::uint64_t huge = ~std::uint64_t{0} / 8;
    std::memcpy(p.data() + kValuesCount, &huge, 8);
    return p;
  }();
  auto truncated_payload = encoded(kGrid);
  truncated_payload.resize(truncated_payload.size() - 3);

  struct Case {
    std::string label;
    Bytes file;
    std::string_view reason;
  };
  const Case cases[] = {
      {"flipped payload byte", with_payload_byte_flipped(good, 20), kPayloadAttestationMismatch},
      {"payload length one short", short_len, kPayloadAttestationMismatch},
      {"truncated value with its own digest", attested(truncated_payload), kPayloadDecodeError},
      {"lists that do not match the shape", attested(encoded(wrong_shape)), kPayloadDecodeError},
      {"boolean byte 2", attested(patched(encoded(kGrid), kFlag, 2)), kPayloadDecodeError},
      {"optional byte 2", attested(patched(encoded(kGrid), kMaskPresence, 2)), kPayloadDecodeError},
      {"huge list count", attested(huge_count), kPayloadDecodeError},
      {"envelope schema 1", attested(encoded(kGrid), 1), kSchemaMismatch},
      {"envelope schema 3", attested(encoded(kGrid), 3), kSchemaMismatch},
      {"legacy version 7", concat({u32(7), encoded(kGrid)}), kSchemaMismatch},
      {"entry cut short", Bytes(good.begin(), good.end() - 10), kDecodeError},
      {"three arbitrary bytes", Bytes{0xde, 0xad, 0xbe}, kDecodeError},
      {"empty file", Bytes{}, kDecodeError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    const auto path = dir / "decoded" / "pressure.bin";
    write_bytes(path, c.file);
    EXPECT_EQ(load_binpack<Grid>(path), std::nullopt);
    const auto left = folder_entries(dir / "decoded");
    ASSERT_EQ(left.size(), 1u);
    const std::regex name("pressure\\.bin\\.corrupt-" + std::string(c.reason) + "-" + std::to_string(::getpid()) +
                          "-[0-9]+");
    EXPECT_TRUE(std::regex_match(left[0], name)) << left[0];
    EXPECT_EQ(read_bytes(dir / "decoded" / left[0]), c.file) << "quarantine keeps the bytes for inspection";
    EXPECT_EQ(load_binpack<Grid>(path), std::nullopt) << "the next load finds no entry";
  }
}

// An entry that exists but cannot be read is an error naming it, and stays; a FIFO at its name
// is refused at once rather than waited on. The derived fields kept beside a volume read alike.
TEST(DecodedFieldCache, EntryThatCannotBeReadIsAnErrorAndStays) {
  struct Kind {
    std::string label;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
  };
  const Kind kinds[] = {
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }, "Is a directory"},
      {"FIFO", ombrix_test::make_fifo, "not a regular file"},
  };
  const std::pair<std::string, std::function<void(const std::filesystem::path&)>> readers[] = {
      {"decoded field", [](const std::filesystem::path& p) { load_binpack<Grid>(p); }},
      {"decoded field kept from a download", [](const std::filesystem::path& p) { load_binpack_from<Grid>(p, kDownload); }},
      {"derived fields", [](const std::filesystem::path& p) { ombrix_products::derived::load_derived_fields({p, "key"}, 6); }},
  };
  for (const auto& kind : kinds) {
    for (const auto& [reader, read] : readers) {
      SCOPED_TRACE(kind.label + ", " + reader);
      TempFolder dir;
      const auto path = dir / "decoded" / "surface.bin";
      std::filesystem::create_directories(path.parent_path());
      kind.make(path);
      const ombrix_test::FifoWriterStandIn writer(path);
      try {
        read(path);
        ADD_FAILURE() << "read a " << kind.label << " as an entry";
      } catch (const ProductsError& e) {
        EXPECT_EQ(e.kind(), ProductsError::Kind::Io);
        EXPECT_EQ(e.display(), path.string() + ": " + kind.reason);
      }
      EXPECT_FALSE(writer.reader_met()) << "the read waited on the FIFO";
      EXPECT_EQ(folder_entries(dir / "decoded"), std::vector<std::string>{"surface.bin"});
    }
  }
}

// The road a decoder takes through the cache: miss and store, hit, damaged entry
// decoded afresh, and a cache that cannot keep anything.
TEST(DecodedFieldCache, LoadOrDecodeServesHitsAndNeverFailsAGoodDecode) {
  TempFolder dir;
  const auto path = dir / "decoded" / "surface.bin";
  int decodes = 0;
  auto decode = [&] {
    ++decodes;
    return kGrid;
  };
  auto always = [](const Grid&) { return true; };

  auto first = load_or_decode_cached<Grid>(path, true, kDownload, decode, always);
  EXPECT_FALSE(first.cache_hit);
  EXPECT_EQ(first.cache_error, std::nullopt);
  auto second = load_or_decode_cached<Grid>(path, true, kDownload, decode, always);
  EXPECT_TRUE(second.cache_hit);
  EXPECT_EQ(second.cache_path, path);
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ(std::memcmp(second.value.values.data(), kGrid.values.data(), kGrid.values.size() * sizeof(double)), 0);

  auto damaged = read_bytes(path);
  damaged[damaged.size() - 20] ^= 0x01;  // a value of the payload
  write_bytes(path, damaged);
  auto third = load_or_decode_cached<Grid>(path, true, kDownload, decode, always);
  EXPECT_FALSE(third.cache_hit);
  EXPECT_EQ(third.value, kGrid);
  EXPECT_EQ(decodes, 2);
  const auto left = folder_entries(dir / "decoded");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0] == "surface.bin" || left[1] == "surface.bin");
  EXPECT_TRUE(left[0].starts_with("surface.bin.corrupt-payload_attestation_mismatch-") ||
              left[1].starts_with("surface.bin.corrupt-payload_attestation_mismatch-"));

  auto off = load_or_decode_cached<Grid>(dir / "elsewhere.bin", false, kDownload, decode, always);
  EXPECT_FALSE(off.cache_hit);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.bin"));

  auto too_big =
      load_or_decode_cached<Grid>(dir / "big.bin", true, kDownload, decode, [](const Grid&) { return false; });
  EXPECT_FALSE(std::filesystem::exists(dir / "big.bin"));
  EXPECT_EQ(too_big.value, kGrid);
}

// An entry of the layout and payload given, said to be kept from `source`.
void write_sourced_entry(const std::filesystem::path& path, std::string_view source, const Bytes& payload) {
  record::Writer w;
  detail::begin_sourced_entry(w, source);
  auto entry = w.take();
  entry.insert(entry.end(), payload.begin(), payload.end());
  detail::finish_and_write_sourced_entry(path, std::move(entry), source);
}

using EntryWriter = std::function<void(const std::filesystem::path&)>;

// The decoded-field cache file of a folder, as `write` leaves it.
std::filesystem::path entry_written(const TempFolder& dir, const EntryWriter& write) {
  const auto path = dir / "decoded" / "surface.bin";
  std::filesystem::create_directories(path.parent_path());
  write(path);
  return path;
}

// An entry kept from a download serves only a reader of those bytes. Any other entry at its name
// (of bytes downloaded before, of another layout, or written before entries said where they came
// from) is neither served nor moved aside: the value decoded from the reader's bytes replaces it.
TEST(DecodedFieldCache, EntriesKeptFromADownloadServeOnlyItsBytes) {
  const Grid reissued{3, 2, {9, 8, 7, 6, 5, 4}, std::nullopt, false, "K"};
  struct Case {
    std::string label;
    EntryWriter write;
  };
  const Case cases[] = {
      {"kept from other bytes", [](const auto& p) { store_binpack_from(p, kGrid, kOtherDownload); }},
      {"of another layout",
       [](const auto& p) { write_sourced_entry(p, detail::entry_source("test grid 0", kDownload), encoded(kGrid)); }},
      {"envelope that names no download", [](const auto& p) { store_binpack(p, kGrid); }},
      {"version 1 word and value", [](const auto& p) { write_bytes(p, concat({u32(1), encoded(kGrid)})); }},
      // (whose first word is not the current envelope's version, as kGrid's nx would be)
      {"bare value", [](const auto& p) { write_bytes(p, encoded(Grid{2, 3, {1, 2, 3, 4, 5, 6}, {}, false, "K"})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    const auto path = entry_written(dir, c.write);
    const auto before = read_bytes(path);
    EXPECT_EQ(load_binpack_from<Grid>(path, kDownload), std::nullopt);
    EXPECT_EQ(read_bytes(path), before) << "left where it lies";

    int decodes = 0;
    const auto decoded = load_or_decode_cached<Grid>(
        path, true, kDownload,
        [&] {
          ++decodes;
          return reissued;
        },
        [](const Grid&) { return true; });
    EXPECT_FALSE(decoded.cache_hit);
    EXPECT_EQ(decoded.value, reissued);
    EXPECT_EQ(folder_entries(dir / "decoded"), std::vector<std::string>{"surface.bin"}) << "replaced in place";
    EXPECT_EQ(load_binpack_from<Grid>(path, kDownload), reissued);
    EXPECT_EQ(load_binpack_from<Grid>(path, kOtherDownload), std::nullopt);
    EXPECT_TRUE(load_or_decode_cached<Grid>(path, true, kDownload, [] { return kGrid; }, [](const Grid&) {
                  return true;
                }).cache_hit);
    EXPECT_EQ(decodes, 1);
  }
}

// Damage to an entry kept from a download is still damage, and so is a file that is no entry of
// any form: moved aside with its reason.
TEST(DecodedFieldCache, DamagedEntriesKeptFromADownloadAreQuarantined) {
  TempFolder scratch;
  store_binpack_from(scratch / "good.bin", kGrid, kDownload);
  const auto good = read_bytes(scratch / "good.bin");
  auto flipped = good;
  flipped[flipped.size() - 20] ^= 0x01;  // a value of the payload
  auto truncated_payload = encoded(kGrid);
  truncated_payload.resize(truncated_payload.size() - 3);
  const auto source = detail::entry_source(BinpackCodec<Grid>::kLayout, kDownload);

  struct Case {
    std::string label;
    EntryWriter write;
    std::string_view reason;
  };
  const Case cases[] = {
      {"flipped payload byte", [&](const auto& p) { write_bytes(p, flipped); }, kPayloadAttestationMismatch},
      {"entry cut short", [&](const auto& p) { write_bytes(p, Bytes(good.begin(), good.end() - 10)); }, kDecodeError},
      {"truncated value with its own digest", [&](const auto& p) { write_sourced_entry(p, source, truncated_payload); },
       kPayloadDecodeError},
      {"envelope of an unknown version", [](const auto& p) { write_bytes(p, attested(encoded(kGrid), 9)); },
       kSchemaMismatch},
      {"empty file", [](const auto& p) { write_bytes(p, Bytes{}); }, kDecodeError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    const auto path = entry_written(dir, c.write);
    EXPECT_EQ(load_binpack_from<Grid>(path, kDownload), std::nullopt);
    const auto left = folder_entries(dir / "decoded");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("surface.bin.corrupt-" + std::string(c.reason) + "-")) << left[0];
  }
}

TEST(DecodedFieldCache, FolderThatCannotKeepEntriesStillGivesTheDecodedValue) {
  TempFolder dir;
  // A file where the decoded folder should be: nothing can be created below it,
  // whoever runs the test (permissions do not bind the superuser).
  write_bytes(dir / "decoded", Bytes{'x'});
  const auto blocked = load_or_decode_cached<Grid>(
      dir / "decoded" / "surface.bin", true, kDownload, [] { return kGrid; }, [](const Grid&) { return true; });
  EXPECT_EQ(blocked.value, kGrid);
  EXPECT_FALSE(blocked.cache_hit);
  ASSERT_TRUE(blocked.cache_error.has_value());
  EXPECT_NE(blocked.cache_error->find("could not be stored"), std::string::npos) << *blocked.cache_error;

  // An entry that exists but cannot be read is a miss, not a failed decode.
  std::filesystem::create_directories(dir / "d2" / "surface.bin" / "x");
  const auto unreadable = load_or_decode_cached<Grid>(
      dir / "d2" / "surface.bin", true, kDownload, [] { return kGrid; }, [](const Grid&) { return true; });
  EXPECT_EQ(unreadable.value, kGrid);
  EXPECT_TRUE(unreadable.cache_error.has_value());

  if (::geteuid() != 0) {
    const auto ro = dir / "ro";
    std::filesystem::create_directories(ro);
    std::filesystem::permissions(ro, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto r = load_or_decode_cached<Grid>(
        ro / "surface.bin", true, kDownload, [] { return kGrid; }, [](const Grid&) { return true; });
    std::filesystem::permissions(ro, std::filesystem::perms::owner_all);
    EXPECT_EQ(r.value, kGrid);
    EXPECT_TRUE(r.cache_error.has_value());
  }
}

}  // namespace
