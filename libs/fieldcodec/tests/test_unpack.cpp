// unpack_message on hand-made fields: point counts, every packing's edge, bitmaps, refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "fieldcodec/grib2/unpack.hpp"
#include "grib_builder.hpp"

namespace {

using namespace fieldcodec_test;
using fieldcodec::GribError;
using fieldcodec::grib2::parser::Grib2Message;
using fieldcodec::grib2::unpack::apply_scaling;
using fieldcodec::grib2::unpack::unpack_message;

Grib2Message field(std::uint16_t templ, std::uint8_t bits, const Buffer& data, std::uint32_t points) {
  Grib2Message m;
  m.grid.num_data_points = points;
  m.grid.nx = points;
  m.grid.ny = 1;
  m.data_representation.template_number = templ;
  m.data_representation.bits_per_value = bits;
  m.data = data;
  return m;
}

std::string unpack_error(const Grib2Message& m) {
  return error_text([&] { unpack_message(m); });
}

// Appends `width`-bit fields, most significant bit first, padded to a byte at the end.
struct BitWriter {
  Buffer bytes;
  int used = 0;
  void put(std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (used % 8));
      ++used;
    }
  }
  void align() { used = (used + 7) / 8 * 8; }
};

TEST(Unpack, PointCountAndItsLimits) {
  Grib2Message m = field(0, 8, Buffer(200, 1), 0);
  m.grid.nx = 10;
  m.grid.ny = 20;
  EXPECT_EQ(unpack_message(m).size(), 200u);
  m.grid.ny = 0;
  EXPECT_EQ(unpack_error(m), "Unpack error: grid has 0 data points");
  m.grid.nx = m.grid.ny = 10001;
  EXPECT_EQ(unpack_error(m),
            "Unpack error: grid has 100020001 points which exceeds the 100M sanity limit (nx=10001, ny=10001, "
            "is_reduced=false)");
}

TEST(Unpack, SimplePackingReadsWholeFieldsOnly) {
  // 12-bit fields 0xABC and 0xDEF, then 8 spare bits
  Grib2Message m = field(0, 12, {0xAB, 0xCD, 0xEF, 0x12}, 2);
  EXPECT_EQ(unpack_message(m), (std::vector<double>{0xABC, 0xDEF}));
  m.grid.num_data_points = 1;
  EXPECT_EQ(unpack_message(m), std::vector<double>{0xABC});
  // every width from 1 to 64, over several thousand values (the decoder works in chunks): each
  // field must come back exactly
  constexpr std::uint64_t kCount = 5003;
  for (int bits = 1; bits <= 64; ++bits) {
    BitWriter w;
    const std::uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    for (std::uint64_t i = 0; i < kCount; ++i) w.put((i * 0x9E3779B97F4A7C15ull) & mask, bits);
    const auto values = unpack_message(field(0, static_cast<std::uint8_t>(bits), w.bytes, kCount));
    ASSERT_EQ(values.size(), kCount) << bits;
    for (std::uint64_t i = 0; i < kCount; ++i)
      ASSERT_EQ(values[i], static_cast<double>(static_cast<std::int64_t>((i * 0x9E3779B97F4A7C15ull) & mask)))
          << "bits " << bits << " value " << i;
  }
}

TEST(Unpack, ScalingFormula) {
  fieldcodec::grib2::parser::DataRepresentation dr;
  dr.reference_value = 2.5f;
  dr.binary_scale = -1;
  dr.decimal_scale = 1;
  EXPECT_EQ(apply_scaling(std::vector<std::int64_t>{0, 3}, dr), (std::vector<double>{0.25, (1.5 + 2.5) * 0.1}));
}

TEST(Unpack, ConstantFieldsFillTheGrid) {
  Grib2Message simple = field(0, 0, {}, 6);
  simple.data_representation.reference_value = 2.5f;
  simple.data_representation.decimal_scale = 1;
  EXPECT_EQ(unpack_message(simple), std::vector<double>(6, 0.25));

  // complex packing, zero-width groups whose lengths sum to N
  Grib2Message complex = simple;
  complex.data_representation.template_number = 2;
  complex.data_representation.num_groups = 2;
  complex.data_representation.group_length_reference = 3;
  complex.data_representation.last_group_length = 3;
  EXPECT_EQ(unpack_message(complex), std::vector<double>(6, 0.25));
  // millions of zero-bit groups from a few header bytes: refused by their lengths, not allocated
  complex.data_representation.num_groups = 50'000'000;
  complex.grid.num_data_points = 99'999'999;
  EXPECT_EQ(unpack_error(complex),
            "Unpack error: complex packing: group lengths reach 100000000 which exceeds the field's 99999999 points");
}

TEST(Unpack, BitmapPlacesValuesInOrderAndCutsToTheGrid) {
  Grib2Message m = field(0, 8, {10, 20, 30}, 16);
  m.bitmap = Buffer{0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  auto values = unpack_message(m);
  ASSERT_EQ(values.size(), 16u);
  for (std::size_t i : {0, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) EXPECT_TRUE(std::isnan(values[i])) << i;
  EXPECT_EQ(values[1], 10);
  EXPECT_EQ(values[3], 20);
  EXPECT_EQ(values[4], 30);
  m.grid.num_data_points = 10;
  EXPECT_EQ(unpack_message(m).size(), 10u);
}

TEST(Unpack, IeeeFloats) {
  Buffer singles;
  put_float(singles, 1.5f);
  put_float(singles, -2.25f);
  singles.push_back(0);
  singles.push_back(0);
  Grib2Message m = field(4, 32, singles, 2);
  EXPECT_EQ(unpack_message(m), (std::vector<double>{1.5, -2.25}));
  m.data_representation.bits_per_value = 16;
  EXPECT_EQ(unpack_error(m), "Unpack error: IEEE float packing: unsupported bits_per_value=16 (expected 32 or 64)");
}

// Complex packing with second-order spatial differencing: first values 5 and 7, then differences
// that are all 1 once the (negative) overall minimum is added back.
TEST(Unpack, SpatialDifferencingRestoresOrderTwo) {
  BitWriter w;
  w.put(5, 16);
  w.put(7, 16);
  w.put(0x8000 | 3, 16);  // minimum -3, sign-magnitude
  // one group: reference 4 (8 bits), width 0 -> every packed value is 4, plus -3 = 1
  w.put(4, 8);
  w.align();
  Grib2Message m = field(3, 8, w.bytes, 5);
  auto& dr = m.data_representation;
  dr.num_groups = 1;
  dr.last_group_length = 5;
  dr.spatial_order = 2;
  dr.spatial_octets = 2;
  EXPECT_EQ(unpack_message(m), (std::vector<double>{5, 7, 10, 14, 19}));
  m.data = Buffer(w.bytes.begin(), w.bytes.begin() + 4);
  dr.spatial_order = 2;
  EXPECT_EQ(unpack_error(m),
            "Unpack error: spatial differencing: 2 initial values and the minimum need 6 bytes but the data holds 4");
}

TEST(Unpack, SpatialDifferencingRestoresOrderOne) {
  BitWriter w;
  w.put(5, 8);
  w.put(0x80 | 2, 8);  // minimum -2
  w.put(3, 8);         // one zero-width group of reference 3: differences 1
  Grib2Message m = field(3, 8, w.bytes, 4);
  auto& dr = m.data_representation;
  dr.num_groups = 1;
  dr.last_group_length = 4;
  dr.spatial_order = 1;
  dr.spatial_octets = 1;
  EXPECT_EQ(unpack_message(m), (std::vector<double>{5, 6, 7, 8}));
}

// Missing points coded among the values (no bitmap): an all-ones field in a group of width W, or
// a zero-width group whose reference is all ones in bits_per_value bits; with management 2 also
// all ones less one. Spatial differencing runs over the present values only.
TEST(Unpack, MissingValueManagementWithSpatialDifferencing) {
  BitWriter w;
  w.put(5, 8);  // first value
  w.put(0, 8);  // overall minimum
  for (int ref : {0, 15, 14, 2}) w.put(ref, 4);
  w.align();
  for (int width : {2, 0, 0, 0}) w.put(width, 2);
  w.align();
  for (int length : {4, 2, 1, 0}) w.put(length, 3);
  w.align();
  for (int v : {1, 3, 2, 1}) w.put(v, 2);
  w.align();
  Grib2Message m = field(3, 4, w.bytes, 9);
  auto& dr = m.data_representation;
  dr.num_groups = 4;
  dr.group_width_bits = 2;
  dr.group_length_bits = 3;
  dr.group_length_increment = 1;
  dr.last_group_length = 2;
  dr.spatial_order = 1;
  dr.spatial_octets = 1;
  const double nan = std::nan("");
  auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::isnan(a[i]) != std::isnan(b[i]) || (!std::isnan(a[i]) && a[i] != b[i])) return false;
    return true;
  };
  struct Case {
    std::uint8_t management;
    std::vector<double> expected;
  };
  for (const Case& c : {Case{2, {5, nan, nan, 6, nan, nan, nan, 8, 10}},
                        Case{1, {5, nan, 7, 8, nan, nan, 22, 24, 26}},
                        Case{0, {5, 8, 10, 11, 26, 41, 55, 57, 59}}}) {
    dr.missing_value_management = c.management;
    EXPECT_TRUE(same(unpack_message(m), c.expected)) << "management " << int{c.management};
  }
}

// A constant field with spatial differencing as some producers write it: 0 bits per value,
// 0 groups and an empty data section, every point the reference value.
TEST(Unpack, ConstantSpatialDifferencingField) {
  Grib2Message m = field(3, 0, {}, 6);
  m.data_representation.reference_value = 287.25f;
  m.data_representation.spatial_order = 2;
  m.data_representation.spatial_octets = 2;
  EXPECT_EQ(unpack_message(m), std::vector<double>(6, 287.25));
}

TEST(Unpack, ComplexPackingGroups) {
  // groups: ref 1 width 2 length 3, ref 10 width 0 length 2, ref 0 width 4 length 2 (last)
  BitWriter w;
  for (int ref : {1, 10, 0}) w.put(ref, 4);
  w.align();
  for (int width : {2, 0, 4}) w.put(width, 3);
  w.align();
  for (int length : {3, 2, 0}) w.put(length, 2);
  w.align();
  for (int v : {3, 0, 2}) w.put(v, 2);
  for (int v : {15, 7}) w.put(v, 4);
  w.align();
  Grib2Message m = field(2, 4, w.bytes, 7);
  auto& dr = m.data_representation;
  dr.num_groups = 3;
  dr.group_width_bits = 3;
  dr.group_length_bits = 2;
  dr.group_length_increment = 1;
  dr.last_group_length = 2;
  EXPECT_EQ(unpack_message(m), (std::vector<double>{4, 1, 3, 10, 10, 15, 7}));

  // damaged descriptors are refused before anything is sized from them
  dr.num_groups = 1000;
  EXPECT_EQ(unpack_error(m), "Unpack error: complex packing: 1000 groups exceed the field's 7 points");
  dr.num_groups = 3;
  dr.group_length_reference = 50;
  EXPECT_EQ(unpack_error(m), "Unpack error: complex packing: group lengths reach 10 which exceeds the field's 7 points");
  dr.group_length_reference = 0;
  m.grid.num_data_points = 7;
  dr.bits_per_value = 32;
  dr.num_groups = 7;
  EXPECT_EQ(unpack_error(m), "Unpack error: complex packing: 7 group descriptors need 264 bits but the data holds 56");
}

TEST(Unpack, RunLengthAndSpectralAndUnknownTemplates) {
  // pairs (value, count): (3, 0) (4, 1) (5, 1) with 4-bit fields; N = 5, two points left at R
  BitWriter w;
  for (int v : {3, 0, 4, 1, 5, 1}) w.put(v, 4);
  Grib2Message rle = field(200, 4, w.bytes, 5);
  rle.data_representation.reference_value = 1.0f;
  EXPECT_EQ(unpack_message(rle), (std::vector<double>{4, 5, 6, 1, 1}));

  Buffer spectral;
  put_float(spectral, 0.5f);
  spectral.insert(spectral.end(), {7, 9});
  EXPECT_EQ(unpack_message(field(50, 8, spectral, 3)), (std::vector<double>{0.5, 7, 9}));

  EXPECT_EQ(unpack_error(field(7, 8, {1}, 1)), "Unsupported data representation template: 7");
}

TEST(Unpack, CompressedStreamsRefuseWhatTheyCannotRead) {
  EXPECT_EQ(unpack_error(field(40, 8, {'G', 'R', 'I', 'B', 0, 0}, 4)),
            "Unpack error: JPEG2000 format detection failed: Can't detect image format from bytes");
  EXPECT_EQ(unpack_error(field(40, 8, {0xFF, 0x4F, 0xFF}, 4)),
            "Unpack error: JPEG2000 format detection failed: Can't detect image format from bytes");
  EXPECT_EQ(unpack_error(field(40, 8, {0xFF, 0x4F, 0xFF, 0x51, 0, 0}, 4)),
            "Unpack error: Failed to read JPEG2000 header");
  EXPECT_TRUE(unpack_error(field(41, 8, {0x89, 'P', 'N', 'G', 1, 2}, 4)).starts_with("Unpack error: PNG decode error: "));
  // empty code streams decode to no samples; the grid then stays unfilled
  EXPECT_TRUE(unpack_message(field(40, 8, {}, 1)).empty());
}

}  // namespace
