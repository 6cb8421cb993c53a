/*
 * Checks the binary payload form of two gridded field structs and how the on-disk cache treats a
 * bad entry. Small fixtures are encoded in memory, and byte offsets worked out by hand from the
 * list sizes locate single members, both to pin the layout and to corrupt one chosen byte. The
 * last test takes the same payload through a real cache file. A change to member order or width in
 * the codec therefore means updating the offset sums in all three tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "ombrix_products/cache.hpp"
#include "ombrix_products/gridded/field_sets.hpp"

namespace ombrix_products::gridded {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

SurfaceFields small_surface() {
  SurfaceFields s;
  s.nx = 2, s.ny = 1;
  s.lat_deg = {40, 40};
  s.lon_deg = {-100, -99};
  s.projection = ombrix_core::grid_projection::Other{90};
  s.psfc_pa = {100000, 99000};
  s.orog_m = {0, 0};
  s.orog_missing = true;
  s.t2_k = {290, 291};
  s.q2_kgkg = {0.01, 0.012};
  s.u10_ms = {1, 2};
  s.v10_ms = {3, 4};
  s.native_mucape_jkg = std::vector<double>{1500, 0};
  return s;
}

// Two levels over two points, so each 3D list holds 4 values.
PressureFields small_volume() {
  PressureFields p;
  p.pressure_levels_hpa = {850, 500};
  p.temperature_c_3d = p.qvapor_kgkg_3d = p.u_ms_3d = p.v_ms_3d = p.gh_m_3d = {1, 2, 3, 4};
  p.cloud_ice_kgkg_3d = VolumeList{0, 0, 1e-5, 0};
  return p;
}

template <typename T>
Bytes payload_of(const T& value) {
  cache::record::Writer w;
  cache::BinpackCodec<T>::encode(w, value);
  return w.take();
}

// T can't be deduced from the bytes, so callers name it; a DecodeError passes straight through to
// them.
template <typename T>
T decoded(const Bytes& bytes) {
  cache::record::Reader r(bytes);
  return cache::BinpackCodec<T>::decode(r);
}

// Encoded size of a list of n doubles: 24 bytes for 2 values, 40 for 4.
std::size_t f64_list_bytes(std::size_t n) { return 8 + 8 * n; }

TEST(FieldSetPayload, MembersInDeclaredOrderWithoutFiller) {
  const SurfaceFields s = small_surface();
  const Bytes bytes = payload_of(s);
  // lat, lon, nx, ny, then the projection: present, variant 4 (Other), template 90.
  const std::size_t projection_at = 2 * f64_list_bytes(2) + 16;
  // Both integers are little-endian: four bytes for the variant, two for the template (90 is
  // 0x5A).
  EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(projection_at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(projection_at + 7)),
            (Bytes{0x01, 0x04, 0x00, 0x00, 0x00, 0x5A, 0x00}));
  // 64 + 7 + 48 + 1 + 96 + 3 + 1 + 24 = 244 bytes; the 3 are absent members, and the last 1 marks
  // the CAPE list as present.
  EXPECT_EQ(bytes.size(), projection_at + 7 + 2 * f64_list_bytes(2) + 1 + 4 * f64_list_bytes(2) + 3 + 1 + f64_list_bytes(2));
  EXPECT_EQ(decoded<SurfaceFields>(bytes), s);

  // An absent member is the one byte 0, and every later member survives the round trip.
  const PressureFields p = small_volume();
  const Bytes volume = payload_of(p);
  // 24 + 1 + 200 = 225.
  const std::size_t omega_at = f64_list_bytes(2) + 1 + 5 * f64_list_bytes(4);
  EXPECT_EQ(volume[omega_at], 0x00);
  EXPECT_EQ(volume.size(), omega_at + 3 + 1 + f64_list_bytes(4) + 3);
  EXPECT_EQ(decoded<PressureFields>(volume), p);
}

TEST(FieldSetPayload, MalformedPayloadsAreRefused) {
  const Bytes surface = payload_of(small_surface());
  const std::size_t orog_missing_at = 2 * f64_list_bytes(2) + 16 + 7 + 2 * f64_list_bytes(2);
  // Guards the offset, 119: if the layout shifts, the test stops here instead of corrupting some
  // other byte.
  ASSERT_EQ(surface[orog_missing_at], 0x01);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  Bytes two = surface;
  two[orog_missing_at] = 2;
  cases.push_back({"a bool byte of 2", two});
  Bytes variant = surface;
  // Low byte of the variant number, just after the presence byte.
  variant[2 * f64_list_bytes(2) + 16 + 1] = 5;
  cases.push_back({"a projection variant above 4", variant});
  cases.push_back({"data ending early", Bytes(surface.begin(), surface.end() - 1)});
  SurfaceFields short_list = small_surface();
  // The encoder writes this without complaint, so decoding has to compare the list's length with
  // nx * ny.
  short_list.t2_k.pop_back();
  cases.push_back({"a list shorter than the grid", payload_of(short_list)});
  for (const Case& c : cases) EXPECT_THROW(decoded<SurfaceFields>(c.bytes), cache::record::DecodeError) << c.name;

  PressureFields ragged = small_volume();
  ragged.gh_m_3d.push_back(5);
  EXPECT_THROW(decoded<PressureFields>(payload_of(ragged)), cache::record::DecodeError);
  PressureFields three_levels = small_volume();
  three_levels.pressure_levels_hpa.push_back(300);  // 4 values are not whole levels of 3
  EXPECT_THROW(decoded<PressureFields>(payload_of(three_levels)), cache::record::DecodeError);
}

TEST(FieldSetPayload, DamagedEntryIsMovedAsideNotRead) {
  // The process id keeps concurrent runs out of each other's folder.
  const fs::path dir = fs::path(OMBRIX_TEST_BINARY_DIR) / ("payload-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path path = dir / "surface.bin";
  cache::store_binpack(path, small_surface());
  EXPECT_EQ(cache::load_binpack<SurfaceFields>(path), small_surface());

  // The orog_missing byte set to 2 under a digest that matches it: still a damaged entry.
  std::ifstream in(path, std::ios::binary);
  Bytes entry{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  // Drops the old header, since encoding the altered payload again builds a new one.
  Bytes payload(entry.begin() + static_cast<std::ptrdiff_t>(cache::kEnvelopeHeaderBytes), entry.end());
  payload[2 * f64_list_bytes(2) + 16 + 7 + 2 * f64_list_bytes(2)] = 2;
  const Bytes forged = cache::encode_versioned_payload(payload);
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // load.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(forged.data()), static_cast<std::streamsize>(forged.size()));
  EXPECT_FALSE(cache::load_binpack<SurfaceFields>(path).has_value());
  EXPECT_FALSE(fs::exists(path));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ombrix_products::gridded
