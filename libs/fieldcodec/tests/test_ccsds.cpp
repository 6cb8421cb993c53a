// The CCSDS decoder's own edges on hand-made streams (the libaec-written streams are in
// test_eccodes_fixtures.cpp).
#include <gtest/gtest.h>

#include <string>

#include "fieldcodec/grib2/unpack.hpp"
#include "grib_builder.hpp"

namespace {

using fieldcodec::GribError;
using fieldcodec::grib2::parser::Grib2Message;
using fieldcodec::grib2::unpack::unpack_message;
using fieldcodec_test::Buffer;
using fieldcodec_test::error_text;

Grib2Message ccsds(const Buffer& data, unsigned bits, unsigned block, unsigned rsi, unsigned flags,
                   std::uint32_t num_values, std::uint32_t points) {
  Grib2Message m;
  m.grid.num_data_points = points;
  auto& dr = m.data_representation;
  dr.template_number = 42;
  dr.bits_per_value = static_cast<std::uint8_t>(bits);
  dr.ccsds_block_size = static_cast<std::uint16_t>(block);
  dr.ccsds_rsi = static_cast<std::uint16_t>(rsi);
  dr.ccsds_flags = static_cast<std::uint16_t>(flags);
  dr.num_values = num_values;
  m.data = data;
  return m;
}

std::string error_of(const Grib2Message& m) {
  return error_text([&] { unpack_message(m); });
}

TEST(Ccsds, WithoutSampleCountDecodingStopsAtWholeIntervals) {
  // n = 8, J = 32, rsi = 4: 800 bits give 100 samples, rounded up to one interval of 128; the
  // stream repeats "000 0 00001" (zero blocks to the end of the segment), which could give more.
  Buffer data;
  int used = 0;
  for (int run = 0; run < 88; ++run)
    for (char bit : std::string("000000001")) {
      if (used % 8 == 0) data.push_back(0);
      if (bit == '1') data.back() |= static_cast<std::uint8_t>(0x80 >> (used % 8));
      ++used;
    }
  data.resize(100, 0);
  const auto values = unpack_message(ccsds(data, 8, 32, 4, 0, 0, 1000));
  EXPECT_EQ(values.size(), 128u);
}

TEST(Ccsds, ZeroBlockRunsStopAtTheIntervalEnd) {
  // n = 8, J = 8, rsi = 3, no preprocessing: id 000, bit 0 (zero block), fs "00001" (f = 4:
  // rest of segment) -> zeros up to the end of the 3-block interval = 24 samples
  const Buffer data{0b00000000, 0b10000000};
  const auto values = unpack_message(ccsds(data, 8, 8, 3, 0, 24, 24));
  ASSERT_EQ(values.size(), 24u);
  for (double v : values) EXPECT_EQ(v, 0.0);
  // f = 7 asks for 7 blocks, more than the interval holds
  const Buffer too_many{0b00000000, 0b00010000};
  EXPECT_EQ(error_of(ccsds(too_many, 8, 8, 3, 0, 24, 24)),
            "Unpack error: AEC decode error: AEC: not enough RSI buffer space for 56 zero samples (size=24, used=0)");
}

TEST(Ccsds, SecondExtensionIndexBeyondTheTableFails) {
  // id 000, bit 1 (second extension), then 91 zero bits and a 1
  Buffer data(16, 0);
  data[0] = 0b00010000;
  data[11] = 0x01;  // zeros at bits 4 to 94, the terminating 1 at bit 95
  EXPECT_EQ(error_of(ccsds(data, 8, 8, 1, 0, 8, 8)),
            "Unpack error: AEC decode error: AEC: SE table index out of bounds: 91");
}

TEST(Ccsds, RefusesConfigurationsItCannotDecode) {
  const Buffer data{1, 2, 3};
  EXPECT_EQ(error_of(ccsds(data, 33, 8, 1, 0, 1, 1)), "Unpack error: AEC: bits_per_sample 33 exceeds maximum of 32");
  EXPECT_EQ(error_of(ccsds(data, 8, 0, 1, 0, 1, 1)),
            "Unpack error: AEC: invalid block size 0 or reference sample interval 1");
  EXPECT_EQ(error_of(ccsds(data, 8, 8, 0, 0, 1, 1)),
            "Unpack error: AEC: invalid block size 8 or reference sample interval 0");
  // A message built in memory can carry any 16-bit block size; a split-coded block longer than
  // the decoder's block buffer must be refused, not decoded past it (option id 001, then ones).
  Buffer coded(64, 0xFF);
  coded[0] = 0b00111111;
  EXPECT_EQ(error_of(ccsds(coded, 8, 300, 1, 0, 300, 300)),
            "Unpack error: AEC: invalid block size 300 or reference sample interval 1");
  EXPECT_EQ(error_of(ccsds(data, 8, 8, 1, 0, 4000000, 10)), "Unpack error: AEC: 4000000 samples exceed the field's 10 points");
  EXPECT_TRUE(unpack_message(ccsds({}, 8, 8, 1, 0, 1, 1)).empty());
}

}  // namespace
