#include <span>
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "cache_test_support.hpp"
#include "special_files.hpp"
#include "ombrix_io/cache.hpp"

namespace {

using namespace ombrix_io::cache;
using ombrix_core::FieldSelector;
using ombrix_core::SelectedField2D;
using ombrix_core::VerticalSelector;
using ombrix_io::testing::TempDir;
using ombrix_io::testing::make_request;
using ombrix_io::testing::names_in;
using ombrix_io::testing::read_text;
using ombrix_io::testing::write_text;
namespace gp = ombrix_core::grid_projection;

const FieldSelector kT2m{ombrix_core::CanonicalField::Temperature, VerticalSelector::height_above_ground_m(2)};
const FieldSelector kZ500{ombrix_core::CanonicalField::GeopotentialHeight, VerticalSelector::isobaric_hpa(500)};
const FieldSelector kZ850{ombrix_core::CanonicalField::GeopotentialHeight, VerticalSelector::isobaric_hpa(850)};

// The digests of two downloads of one request, as their cache metadata would record them.
const std::string kDownload = sha256_hex(std::vector<std::uint8_t>{'G', 'R', 'I', 'B', '1'});
const std::string kOtherDownload = sha256_hex(std::vector<std::uint8_t>{'G', 'R', 'I', 'B', '2'});

SelectedField2D field_on_small_grid(const FieldSelector& selector, float base) {
  SelectedField2D f;
  f.selector = selector;
  f.units = "K";
  f.grid.nx = 3;
  f.grid.ny = 2;
  f.grid.lat_deg = {41, 41, 41, 40, 40, 40};
  f.grid.lon_deg = {-101, -100, -99, -101, -100, -99};
  f.values = {base, base + 1, NAN, base + 3, base + 4, base + 5};
  f.projection = gp::LambertConformal{38.5, 38.5, -97.5};
  return f;
}

// What follows the values of a record of the small fixture (one block of values): the grid key
// as text, the block's digest and the closing digest.
constexpr std::size_t kSmallTail = 8 + 16 + 64 + 64;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void expect_same_values(const std::vector<float>& a, const std::vector<float>& b) {
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

class FieldCache : public ::testing::Test {
 protected:
  fs::path fields_dir() const { return artifact_cache_dir(dir.path(), request) / "fields"; }
  std::vector<std::string> quarantined(const fs::path& folder) const {
    std::vector<std::string> out;
    static const std::regex kQuarantine(R"((.*\.corrupt-[a-z_]+)-\d+-\d+)");
    for (const auto& name : names_in(folder)) {
      if (name.find(".corrupt-") != std::string::npos) out.push_back(std::regex_replace(name, kQuarantine, "$1"));
    }
    return out;
  }
  TempDir dir;
  ombrix_io::FetchRequest request = make_request(ombrix_core::ModelId::Hrrr, "20240601", 6, 3, "sfc");
};

TEST(GridKey, KnownHashes) {
  ombrix_core::LatLonGrid one{1, 1, {0.0f}, {0.0f}};
  EXPECT_EQ(grid_key(one), "2dd106cd67fe9f85");
  ombrix_core::LatLonGrid two{2, 1, {45.0f, 45.0f}, {-100.0f, -99.5f}};
  EXPECT_EQ(grid_key(two), "7313a44c753a73c5");
}

TEST_F(FieldCache, RoundTripKeepsValuesAndProjection) {
  const auto field = field_on_small_grid(kT2m, 280);
  EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());
  const auto stored = store_cached_selected_field(dir.path(), request, field, kDownload);
  EXPECT_FALSE(stored.cache_hit);
  EXPECT_EQ(stored.path, fields_dir() / "temperature_2m_agl.bin");
  const auto hit = load_cached_selected_field(dir.path(), request, kT2m, kDownload);
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(hit->cache_hit);
  expect_same_values(hit->field.values, field.values);
  EXPECT_EQ(hit->field.grid.lon_deg, field.grid.lon_deg);
  EXPECT_EQ(hit->field.projection, field.projection);
  EXPECT_EQ(hit->field.units, "K");
}

TEST_F(FieldCache, SecondFieldReusesTheGridRecord) {
  store_cached_selected_field(dir.path(), request, field_on_small_grid(kT2m, 280), kDownload);
  const auto grid_path = grid_cache_path(dir.path(), request, grid_key(field_on_small_grid(kT2m, 0).grid));
  const auto before = fs::last_write_time(grid_path);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  store_cached_selected_field(dir.path(), request, field_on_small_grid(kZ500, 5500), kDownload);
  EXPECT_EQ(fs::last_write_time(grid_path), before);
  EXPECT_EQ(names_in(fields_dir() / "grids").size(), 1u);
  EXPECT_TRUE(load_cached_selected_field(dir.path(), request, kZ500, kDownload).has_value());
}

TEST_F(FieldCache, DamageIsQuarantinedWithItsReason) {
  // A record copied by hand to another selector's path.
  store_cached_selected_field(dir.path(), request, field_on_small_grid(kZ500, 5500), kDownload);
  fs::copy_file(fields_dir() / "geopotential_height_500hpa.bin", fields_dir() / "geopotential_height_850hpa.bin");
  EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kZ850, kDownload).has_value());
  EXPECT_EQ(quarantined(fields_dir()),
            std::vector<std::string>{"geopotential_height_850hpa.bin.corrupt-selected_field_selector_mismatch"});
  EXPECT_TRUE(load_cached_selected_field(dir.path(), request, kZ500, kDownload).has_value());  // the grid stayed

  // A deleted grid record takes its field records with it.
  fs::remove_all(fields_dir() / "grids");
  EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kZ500, kDownload).has_value());
  EXPECT_TRUE(contains(quarantined(fields_dir()), "geopotential_height_500hpa.bin.corrupt-selected_field_grid_read_error"));

  // One flipped byte anywhere, in a value or in a grid coordinate, is never served.
  store_cached_selected_field(dir.path(), request, field_on_small_grid(kT2m, 280), kDownload);
  const auto record_path = fields_dir() / "temperature_2m_agl.bin";
  auto bytes = read_text(record_path);
  bytes[bytes.size() - kSmallTail - 2] ^= 0x01;  // inside the last value
  write_text(record_path, bytes);
  EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());
  EXPECT_TRUE(contains(quarantined(fields_dir()), "temperature_2m_agl.bin.corrupt-selected_field_digest_mismatch"));

  const auto field = field_on_small_grid(kT2m, 280);
  store_cached_selected_field(dir.path(), request, field, kDownload);
  const auto grid_path = grid_cache_path(dir.path(), request, grid_key(field.grid));
  auto grid_bytes = read_text(grid_path);
  grid_bytes[4 + 8 + 8 + 8 + 1] ^= 0x40;  // a byte of the first latitude
  write_text(grid_path, grid_bytes);
  EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());
  EXPECT_TRUE(contains(quarantined(fields_dir()), "temperature_2m_agl.bin.corrupt-selected_field_grid_digest_mismatch"));
  EXPECT_EQ(quarantined(fields_dir() / "grids").size(), 1u);

  // A record cut short keeps neither its digest nor its values.
  store_cached_selected_field(dir.path(), request, field, kDownload);
  write_text(record_path, read_text(record_path).substr(0, 40));
  EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());
  const auto moved = quarantined(fields_dir());
  EXPECT_EQ(std::count(moved.begin(), moved.end(), "temperature_2m_agl.bin.corrupt-selected_field_digest_mismatch"), 2);
}

// A FIFO at a record's name is opened by no one, by the whole read or by the one-value read: the
// record misses at once and is moved aside like any unreadable record.
TEST_F(FieldCache, AFifoAtARecordsNameMissesWithoutWaiting) {
  const auto field = field_on_small_grid(kT2m, 280);
  store_cached_selected_field(dir.path(), request, field, kDownload);
  const auto record_path = fields_dir() / "temperature_2m_agl.bin";
  fs::remove(record_path);
  ombrix_test::make_fifo(record_path);
  {
    const ombrix_test::FifoWriterStandIn writer(record_path);
    EXPECT_FALSE(load_cached_field_value_at(dir.path(), request, kT2m, kDownload, [](const CachedFieldHead&) {
                   return std::optional<std::size_t>(0);
                 }).has_value());
    EXPECT_FALSE(writer.reader_met()) << "the load waited on the FIFO";
  }
  EXPECT_EQ(quarantined(fields_dir()), std::vector<std::string>{"temperature_2m_agl.bin.corrupt-selected_field_read_error"});
  store_cached_selected_field(dir.path(), request, field, kDownload);
  EXPECT_TRUE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());
}

// A record whose digest held once is not hashed again while it is unchanged; a byte changed in
// place afterwards (same inode, same size) is still caught. The wait lets the record settle: file
// times tick coarsely, so only records older than a second are remembered as verified.
TEST_F(FieldCache, RecordChangedInPlaceAfterAVerifiedReadIsCaught) {
  store_cached_selected_field(dir.path(), request, field_on_small_grid(kT2m, 280), kDownload);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());
  ASSERT_TRUE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());

  const auto record_path = fields_dir() / "temperature_2m_agl.bin";
  auto bytes = read_text(record_path);
  bytes[bytes.size() - kSmallTail - 2] ^= 0x01;  // inside the last value
  {
    std::fstream out(record_path, std::ios::in | std::ios::out | std::ios::binary);  // in place
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());
  EXPECT_EQ(quarantined(fields_dir()),
            std::vector<std::string>{"temperature_2m_agl.bin.corrupt-selected_field_digest_mismatch"});
}

TEST_F(FieldCache, NonCanonicalGridsAreStoredButNeverServed) {
  struct Case {
    const char* what;
    std::function<void(SelectedField2D&)> change;
  };
  const Case cases[] = {
      {"no columns", [](SelectedField2D& f) { f.grid.nx = 0; f.grid.lat_deg.clear(); f.grid.lon_deg.clear(); f.values.clear(); }},
      {"crosses the date line", [](SelectedField2D& f) { f.grid.lon_deg = {179.75f, -179.75f, -179.5f, 179.75f, -179.75f, -179.5f}; }},
      {"longitude out of range", [](SelectedField2D& f) { f.grid.lon_deg.edit()[2] = 180.5f; }},
      {"non-finite latitude", [](SelectedField2D& f) { f.grid.lat_deg.edit()[4] = NAN; }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path());
    auto field = field_on_small_grid(kT2m, 280);
    c.change(field);
    store_cached_selected_field(dir.path(), request, field, kDownload);
    EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value()) << c.what;
    EXPECT_EQ(quarantined(fields_dir()),
              std::vector<std::string>{"temperature_2m_agl.bin.corrupt-selected_field_grid_noncanonical"})
        << c.what;
    EXPECT_EQ(quarantined(fields_dir() / "grids").size(), 1u) << c.what;
  }
}

// One value read for a place: the picker sees the record's grid key and count and picks an index;
// the value is the stored one whether the record is read whole (first read in the process) or,
// once verified and settled, only where the value lies. A byte changed in place afterwards is
// never served, and a record under another selector's name is moved aside.
TEST_F(FieldCache, OneValueReadForAPlace) {
  const auto field = field_on_small_grid(kT2m, 280);
  store_cached_selected_field(dir.path(), request, field, kDownload);
  const auto record_path = fields_dir() / "temperature_2m_agl.bin";
  auto read_at = [&](std::optional<std::size_t> wanted) {
    return load_cached_field_value_at(dir.path(), request, kT2m, kDownload, [&](const CachedFieldHead& head) {
      EXPECT_EQ(head.grid_key, grid_key(field.grid));
      EXPECT_EQ(head.count, 6u);
      EXPECT_EQ(head.path, record_path);
      return wanted;
    });
  };
  auto expect_all_values = [&](const char* when) {
    for (std::size_t k = 0; k < field.values.size(); ++k) {
      const auto got = read_at(k);
      ASSERT_TRUE(got.has_value()) << when << " " << k;
      EXPECT_EQ(got->index, k);
      EXPECT_EQ(std::memcmp(&got->value, &field.values[k], sizeof(float)), 0) << when << " " << k;  // NaN too
    }
  };
  expect_all_values("unverified");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(load_cached_field_values(dir.path(), request, kT2m, kDownload).has_value());  // verified and remembered
  expect_all_values("verified");
  EXPECT_FALSE(read_at(std::nullopt).has_value());
  EXPECT_FALSE(read_at(6).has_value());
  EXPECT_TRUE(quarantined(fields_dir()).empty());

  const auto head = read_at(0)->head;
  const auto grid = load_cached_field_grid(dir.path(), request, head);
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(grid->grid.lat_deg, field.grid.lat_deg);

  auto bytes = read_text(record_path);
  bytes[bytes.size() - kSmallTail - 4] ^= 0x01;  // inside the last value, just before the grid key
  {
    std::fstream out(record_path, std::ios::in | std::ios::out | std::ios::binary);  // in place
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_FALSE(read_at(5).has_value());
  EXPECT_EQ(quarantined(fields_dir()),
            std::vector<std::string>{"temperature_2m_agl.bin.corrupt-selected_field_digest_mismatch"});

  store_cached_selected_field(dir.path(), request, field_on_small_grid(kZ500, 5500), kDownload);
  fs::copy_file(fields_dir() / "geopotential_height_500hpa.bin", record_path);
  EXPECT_FALSE(read_at(0).has_value());
  EXPECT_TRUE(contains(quarantined(fields_dir()), "temperature_2m_agl.bin.corrupt-selected_field_selector_mismatch"));
}

// Little-endian record pieces for hand-built legacy records.
struct Bytes {
  std::string data;
  template <typename T>
  Bytes& put(T v) {
    data.append(reinterpret_cast<const char*>(&v), sizeof(T));
    return *this;
  }
  Bytes& f32s(std::span<const float> vs) {
    put<std::uint64_t>(vs.size());
    for (float v : vs) put(v);
    return *this;
  }
};

// A one-value read trusts the record's head and grid key through the closing digest and its value
// through the digest of the one block it lies in, in a process that has verified nothing yet.
// A damaged byte elsewhere in the values does not stop a read from an intact block; a damaged
// byte on the way of a read is never served and moves the record aside.
TEST_F(FieldCache, OneValueReadIsCheckedWhereItReads) {
  auto field = field_on_small_grid(kT2m, 280);
  field.grid.nx = 300;
  field.grid.ny = 100;  // 120,000 bytes of values: a block of 65,536 and one of 54,464
  auto& lat = field.grid.lat_deg.edit();
  auto& lon = field.grid.lon_deg.edit();
  lat.assign(30000, 0.0f);
  lon.resize(30000);
  field.values.resize(30000);
  for (std::size_t k = 0; k < 30000; ++k) {
    lat[k] = 30.0f + static_cast<float>(k / 300) * 0.01f;
    lon[k] = -100.0f + static_cast<float>(k % 300) * 0.01f;
    field.values[k] = 250.0f + static_cast<float>(k % 97);
  }
  const auto record_path = fields_dir() / "temperature_2m_agl.bin";
  constexpr std::size_t kTail = 8 + 16 + 2 * 64 + 64;
  // The units' one letter lies before the download's digest (as text) and the value count.
  constexpr std::size_t kUnitsBeforeValues = 1 + 8 + 64 + 8;
  struct Case {
    const char* what;
    std::size_t (*byte)(std::size_t size);  // which byte to flip, from the record's size
    std::size_t index;                      // the value read
    bool served;
  };
  const auto values_at = [](std::size_t size) { return size - kTail - 30000 * 4; };
  const Case cases[] = {
      {"a value of the other block", [](std::size_t n) { return n - kTail - 10; }, 0, true},
      {"a value of the block read", [](std::size_t n) { return n - kTail - 10; }, 29999, false},
      {"the units", [](std::size_t n) { return n - kTail - 30000 * 4 - kUnitsBeforeValues; }, 0, false},
      {"the digest of the block read", [](std::size_t n) { return n - kTail + 24 + 3; }, 0, false},
      {"the grid key", [](std::size_t n) { return n - kTail + 8 + 2; }, 0, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path());
    store_cached_selected_field(dir.path(), request, field, kDownload);
    auto bytes = read_text(record_path);
    ASSERT_EQ(bytes[values_at(bytes.size()) - kUnitsBeforeValues], 'K') << c.what;  // the layout is as assumed
    bytes[c.byte(bytes.size())] ^= 0x20;
    write_text(record_path, bytes);
    const auto got = load_cached_field_value_at(dir.path(), request, kT2m, kDownload,
                                                [&](const CachedFieldHead&) { return std::optional(c.index); });
    EXPECT_EQ(got.has_value(), c.served) << c.what;
    if (got) {
      EXPECT_EQ(got->value, field.values[c.index]) << c.what;
      EXPECT_TRUE(quarantined(fields_dir()).empty()) << c.what;
    } else {
      EXPECT_EQ(quarantined(fields_dir()),
                std::vector<std::string>{"temperature_2m_agl.bin.corrupt-selected_field_digest_mismatch"})
          << c.what;
    }
  }
}

std::string hex_digest(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Records of the two earlier sealed layouts, intact, say nothing of the download they came from:
// they are not served, whole or one value at a time, nor moved aside; the field extracted again
// replaces them in place.
TEST_F(FieldCache, RecordsOfEarlierSealedLayoutsAreExtractedAgainInPlace) {
  const auto field = field_on_small_grid(kT2m, 280);
  Bytes head;
  head.put<std::uint32_t>(2).put<std::uint32_t>(2).put<std::uint16_t>(2);  // temperature at 2 m
  head.put<std::uint64_t>(1).data += "K";
  Bytes key;
  key.put<std::uint64_t>(16).data += grid_key(field.grid);

  Bytes sealed_whole;  // version 100: one digest over everything before it
  sealed_whole.put<std::uint32_t>(100).data += head.data;
  sealed_whole.f32s(field.values).data += key.data;
  sealed_whole.data += hex_digest(sealed_whole.data);

  Bytes values;  // version 101: a digest per block of values, and a closing digest over the rest
  values.f32s(field.values);
  const std::string value_bytes = values.data.substr(8);
  Bytes blocked;
  blocked.put<std::uint32_t>(101).data += head.data;
  blocked.put<std::uint64_t>(field.values.size());
  const std::string covered_head = blocked.data;
  const std::string tail = key.data + hex_digest(value_bytes);
  blocked.data += value_bytes + tail + hex_digest(covered_head + tail);

  const auto record_path = fields_dir() / "temperature_2m_agl.bin";
  for (const auto& [layout, record] : {std::pair{"sealed whole", sealed_whole.data}, std::pair{"blocked", blocked.data}}) {
    fs::remove_all(dir.path());
    store_cached_selected_field(dir.path(), request, field, kDownload);  // writes the grid record
    write_text(record_path, record);
    EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value()) << layout;
    EXPECT_FALSE(load_cached_field_value_at(dir.path(), request, kT2m, kDownload, [](const CachedFieldHead&) {
                   return std::optional<std::size_t>(0);
                 }).has_value())
        << layout;
    EXPECT_EQ(read_text(record_path), record) << layout;
    EXPECT_TRUE(quarantined(fields_dir()).empty()) << layout;

    store_cached_selected_field(dir.path(), request, field, kDownload);
    const auto hit = load_cached_selected_field(dir.path(), request, kT2m, kDownload);
    ASSERT_TRUE(hit.has_value()) << layout;
    expect_same_values(hit->field.values, field.values);
    EXPECT_EQ(names_in(fields_dir()), (std::vector<std::string>{"grids", "temperature_2m_agl.bin"})) << layout;
  }
}

// A record says which download bytes its field was extracted from. A reader holding other bytes
// (the file was downloaded again, and its archive had re-issued it) is not served the record,
// whole or one value at a time, verified before or not, and nothing is moved aside: the field it
// extracts from its own bytes replaces the record in place.
TEST_F(FieldCache, ARecordServesOnlyTheBytesItWasExtractedFrom) {
  store_cached_selected_field(dir.path(), request, field_on_small_grid(kT2m, 280), kDownload);
  const auto one_value = [&](std::string_view bytes_sha256) {
    return load_cached_field_value_at(dir.path(), request, kT2m, bytes_sha256,
                                      [](const CachedFieldHead&) { return std::optional<std::size_t>(1); });
  };
  const auto whole = [&](std::string_view bytes_sha256) {
    return load_cached_selected_field(dir.path(), request, kT2m, bytes_sha256);
  };
  EXPECT_FALSE(whole(kOtherDownload).has_value());
  EXPECT_FALSE(one_value(kOtherDownload).has_value());
  EXPECT_FALSE(whole("").has_value());  // bytes whose digest is not known
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(whole(kDownload).has_value());  // unharmed, now verified and remembered
  EXPECT_FALSE(one_value(kOtherDownload).has_value());
  EXPECT_EQ(one_value(kDownload)->value, 281.0f);

  store_cached_selected_field(dir.path(), request, field_on_small_grid(kT2m, 300), kOtherDownload);
  EXPECT_EQ(names_in(fields_dir()), (std::vector<std::string>{"grids", "temperature_2m_agl.bin"}));
  expect_same_values(whole(kOtherDownload)->field.values, field_on_small_grid(kT2m, 300).values);
  EXPECT_EQ(one_value(kOtherDownload)->value, 301.0f);
  EXPECT_FALSE(whole(kDownload).has_value());
  EXPECT_FALSE(one_value(kDownload).has_value());
  EXPECT_TRUE(quarantined(fields_dir()).empty());
}

TEST_F(FieldCache, RecordsWithoutADigestAreRebuiltOnce) {
  // Records of earlier layouts carry no digest: they are moved aside, rebuilt by the caller
  // and served from then on.
  const auto field = field_on_small_grid(kT2m, 280);
  Bytes legacy;  // the unversioned layout: selector, units, grid, values
  legacy.put<std::uint32_t>(2).put<std::uint32_t>(2).put<std::uint16_t>(2);  // temperature at 2 m
  legacy.put<std::uint64_t>(1).data += "K";
  legacy.put<std::uint64_t>(3).put<std::uint64_t>(2).f32s(field.grid.lat_deg).f32s(field.grid.lon_deg).f32s(field.values);
  fs::create_directories(fields_dir());
  write_text(fields_dir() / "temperature_2m_agl.bin", legacy.data);
  EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());
  EXPECT_EQ(quarantined(fields_dir()), std::vector<std::string>{"temperature_2m_agl.bin.corrupt-selected_field_unverified"});
  store_cached_selected_field(dir.path(), request, field, kDownload);
  ASSERT_TRUE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());

  // A grid record of the version-2 layout (no digest) under a current field record.
  const auto grid_path = grid_cache_path(dir.path(), request, grid_key(field.grid));
  Bytes old_grid;
  old_grid.put<std::uint32_t>(2).put<std::uint64_t>(3).put<std::uint64_t>(2).f32s(field.grid.lat_deg).f32s(field.grid.lon_deg);
  old_grid.put<std::uint32_t>(0);
  write_text(grid_path, old_grid.data);
  EXPECT_FALSE(load_cached_selected_field(dir.path(), request, kT2m, kDownload).has_value());
  EXPECT_TRUE(contains(quarantined(fields_dir()), "temperature_2m_agl.bin.corrupt-selected_field_grid_unverified"));
  store_cached_selected_field(dir.path(), request, field, kDownload);
  const auto rebuilt = load_cached_selected_field(dir.path(), request, kT2m, kDownload);
  ASSERT_TRUE(rebuilt.has_value());
  expect_same_values(rebuilt->field.values, field.values);
  EXPECT_EQ(rebuilt->field.projection, field.projection);
}

TEST_F(FieldCache, ConcurrentStoresAndLoadsAgree) {
  const auto field = field_on_small_grid(kT2m, 280);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (auto hit = load_cached_selected_field(dir.path(), request, kT2m, kDownload)) {
          EXPECT_EQ(std::memcmp(hit->field.values.data(), field.values.data(), field.values.size() * 4), 0);
          ++hits;
        } else {
          store_cached_selected_field(dir.path(), request, field, kDownload);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GT(hits.load(), 0);
  EXPECT_TRUE(quarantined(fields_dir()).empty());
  EXPECT_EQ(names_in(fields_dir()), (std::vector<std::string>{"grids", "temperature_2m_agl.bin"}));
}

}  // namespace
