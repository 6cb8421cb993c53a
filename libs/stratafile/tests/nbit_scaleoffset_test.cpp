/*
 * Decompresses tiny nbit and scaleoffset chunks whose packed bits can be worked out by hand, then
 * checks the message of each refused input. The nbit client data is a flat list: total count,
 * stored-as-is flag, element count, then a recursive type description. For scaleoffset, so_params
 * builds the client data and so_payload the header with its packed bits, and a test passes both to
 * decompress. Client data and payload must agree with each other, so a refusal case keeps the
 * other values plausible enough to reach the check it targets.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.hpp"
#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"

namespace {

namespace flt = stratafile::filters;
using stratafile::Error;
using stratafile::ErrorKind;
using Values = std::vector<std::uint32_t>;
using Data = std::vector<std::uint8_t>;

using stratafile::testing::error_of;

std::string nbit_error(const Data& in, const Values& cd) {
  return error_of([&] { flt::nbit::decompress(in, cd); }).text();
}

TEST(Nbit, UnpacksSignificantBits) {
  // Two 12-bit values are packed from the high bit down: AB CD EF splits into 0xABC and 0xDEF,
  // each then written as a little-endian 2-byte element.
  EXPECT_EQ(flt::nbit::decompress(Data{0xAB, 0xCD, 0xEF}, Values{8, 0, 2, 1, 2, 0, 12, 0}),
            (Data{0xBC, 0x0A, 0xEF, 0x0D}));
  // Big-endian, 10 bits at offset 3 of a 2-byte value: 0x3FF << 3 = 0x1FF8.
  EXPECT_EQ(flt::nbit::decompress(Data{0xFF, 0xC0}, Values{8, 0, 1, 1, 2, 1, 10, 3}), (Data{0x1F, 0xF8}));
  // A compound of a 4-bit atomic and a one-byte no-op member.
  EXPECT_EQ(flt::nbit::decompress(Data{0xA5, 0x50}, Values{15, 0, 1, 3, 2, 2, 0, 1, 1, 0, 4, 0, 1, 4, 1}),
            (Data{0x0A, 0x55}));
  // An array of two 4-bit values.
  EXPECT_EQ(flt::nbit::decompress(Data{0x12}, Values{10, 0, 1, 2, 2, 1, 1, 0, 4, 0}), (Data{0x01, 0x02}));
}

TEST(Nbit, StoredAsIsAndEmpty) {
  // A second parameter of 1 returns the input untouched. Its length is not compared with the 2 * 2
  // bytes described, so 3 bytes come back.
  EXPECT_EQ(flt::nbit::decompress(Data{9, 8, 7}, Values{8, 1, 2, 1, 2, 0, 12, 0}), (Data{9, 8, 7}));
  // Byte order 7 is unknown, but it is looked at only when an element is decoded, and here there
  // are none.
  EXPECT_TRUE(flt::nbit::decompress(Data{}, Values{8, 0, 0, 1, 2, 7, 12, 0}).empty());
}

TEST(Nbit, Refusals) {
  EXPECT_EQ(nbit_error({}, {2, 0}), "nbit filter is missing required client data");
  // The first parameter must equal the list length. Here it says 9 for 8 values; the next case
  // agrees on 9 but leaves one value unread by the type description.
  EXPECT_EQ(nbit_error({}, {9, 0, 1, 1, 2, 0, 12, 0}), "nbit client data length does not match the encoded parameter count");
  EXPECT_EQ(nbit_error({}, {9, 0, 1, 1, 2, 0, 12, 0, 5}), "nbit client data contained trailing parameters");
  EXPECT_EQ(nbit_error({}, {3, 0, 1}), "nbit client data ended while parsing a type descriptor");
  EXPECT_EQ(nbit_error({}, {6, 0, 1, 1, 2, 0}), "nbit atomic precision is missing");
  EXPECT_EQ(nbit_error({}, {7, 0, 1, 1, 2, 0, 8}), "nbit atomic offset is missing");
  EXPECT_EQ(nbit_error({}, {4, 0, 1, 9}), "nbit encountered an unknown descriptor class");
  EXPECT_EQ(nbit_error({}, {8, 0, 1, 1, 0, 0, 1, 0}), "nbit atomic size must be non-zero");
  EXPECT_EQ(nbit_error({}, {8, 0, 1, 1, 2, 0, 0, 0}), "nbit atomic precision is invalid");
  // 16 bits of precision at offset 4 need 20 bits, and the 2-byte type has 16.
  EXPECT_EQ(nbit_error({}, {8, 0, 1, 1, 2, 0, 16, 4}), "nbit atomic precision and offset exceed the type width");
  // A 3-byte array cannot be divided into 2-byte elements.
  EXPECT_EQ(nbit_error({}, {10, 0, 1, 2, 3, 1, 2, 0, 8, 0}), "nbit array size is inconsistent with its base type");
  EXPECT_EQ(nbit_error({0xff}, {8, 0, 1, 1, 2, 7, 12, 0}), "nbit encountered an unknown byte order");
  // Two 12-bit elements need 3 bytes and the stream has 1.
  EXPECT_EQ(nbit_error({0xff}, {8, 0, 2, 1, 2, 0, 12, 0}), "nbit packed stream ended early");
  // A member one byte past its record fails only when an element is decoded.
  EXPECT_EQ(nbit_error({0xff}, {9, 0, 1, 3, 2, 1, 2, 4, 1}), "nbit compound member extends past the record size");
  EXPECT_TRUE(flt::nbit::decompress({}, Values{9, 0, 0, 3, 2, 1, 2, 4, 1}).empty());
  // Deeply nested arrays fail instead of exhausting the stack.
  Values deep = {0, 0, 1};
  for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {2, 1});
  deep.insert(deep.end(), {1, 1, 0, 8, 0});
  // The count is filled in last, 3 + 200 + 5 = 208, because a wrong one would be refused before
  // the nesting is examined.
  deep[0] = static_cast<std::uint32_t>(deep.size());
  EXPECT_EQ(nbit_error({0}, deep), "nbit type description nests deeper than 32 levels");
  // An output larger than the chunk is refused before allocation.
  EXPECT_EQ(error_of([] { flt::nbit::decompress({}, Values{8, 0, 1000000, 1, 4, 0, 12, 0}, 4096); }).text(),
            "nbit output of 4000000 bytes exceeds the chunk's 4096 bytes");
}

// Puts the nine named parameters first and pads with zeros to the 20 values the filter demands. A
// negative sf is stored as its two's complement bit pattern.
Values so_params(std::uint32_t st, std::int32_t sf, std::uint32_t n, std::uint32_t cls, std::uint32_t size,
                 std::uint32_t sign = 0, std::uint32_t order = 0, std::uint32_t fill = 0, std::uint32_t fill_value = 0) {
  Values v = {st, static_cast<std::uint32_t>(sf), n, cls, size, sign, order, fill, fill_value};
  v.resize(20, 0);
  return v;
}

// Lays out the 21-byte header: minbits in 4 little-endian bytes, of which only the low two can be
// non-zero, then the width 8, then minval in 8 bytes and zero fill. Packed bits start at byte 21.
Data so_payload(std::uint32_t minbits, std::uint64_t minval, const Data& packed) {
  Data d = {static_cast<std::uint8_t>(minbits), static_cast<std::uint8_t>(minbits >> 8), 0, 0, 8};
  for (int i = 0; i < 8; ++i) d.push_back(static_cast<std::uint8_t>(minval >> (8 * i)));
  d.resize(21, 0);
  d.insert(d.end(), packed.begin(), packed.end());
  return d;
}

std::uint64_t bits_of(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// Expects whole 4-byte floats, since every byte of d is copied.
std::vector<float> as_floats(const Data& d) {
  std::vector<float> out(d.size() / 4);
  std::memcpy(out.data(), d.data(), d.size());
  return out;
}

TEST(ScaleOffset, DecimalScaledFloats) {
  float minval = 1.5f;
  std::uint32_t mbits;
  std::memcpy(&mbits, &minval, 4);
  // Each element is minval + packed / 10^sf: 1.5 + 250 / 100 = 4.0. For floats, minval holds the
  // bit pattern, not the number converted to an integer.
  const Data out = flt::scaleoffset::decompress(so_payload(8, mbits, {0, 250}), so_params(0, 2, 2, 1, 4));
  EXPECT_EQ(as_floats(out), (std::vector<float>{1.5f, 4.0f}));
  // A negative factor multiplies: nibbles 1 and 15 become 8 and 148. No fill value is defined, so
  // the all-ones nibble 15 is ordinary data.
  const Data doubles = flt::scaleoffset::decompress(so_payload(4, bits_of(-2.0), {0x1f}), so_params(0, -1, 2, 1, 8));
  double d[2];
  std::memcpy(d, doubles.data(), 16);
  EXPECT_EQ(d[0], -2.0 + 1 * 10.0);
  EXPECT_EQ(d[1], -2.0 + 15 * 10.0);
}

TEST(ScaleOffset, Integers) {
  // minbits 0: every element is minval, or the fill value when one is defined.
  EXPECT_EQ(flt::scaleoffset::decompress(so_payload(0, 7, {}), so_params(2, 0, 3, 0, 2)), (Data{7, 0, 7, 0, 7, 0}));
  EXPECT_EQ(flt::scaleoffset::decompress(so_payload(0, 7, {}), so_params(2, 0, 2, 0, 2, 0, 0, 1, 0x0909)),
            (Data{9, 9, 9, 9}));
  // 3 bits each: 1, 7 (the fill mask), 2 with minval 10 and fill value 99.
  EXPECT_EQ(flt::scaleoffset::decompress(so_payload(3, 10, {0b00111101, 0}), so_params(2, 0, 3, 0, 1, 1, 0, 1, 99)),
            (Data{11, 99, 12}));
  // Full width: the bytes after the header verbatim; SF = 8 S with a non-zero scale type: the whole chunk.
  const Data full = so_payload(16, 5, {1, 2, 3, 4});
  EXPECT_EQ(flt::scaleoffset::decompress(full, so_params(2, 0, 2, 0, 2)), (Data{1, 2, 3, 4}));
  EXPECT_EQ(flt::scaleoffset::decompress(full, so_params(2, 16, 2, 0, 2)), full);
  // Big-endian elements are reversed after post-processing.
  EXPECT_EQ(flt::scaleoffset::decompress(so_payload(8, 0x01020300, {4}), so_params(2, 0, 1, 0, 4, 0, 1)),
            (Data{1, 2, 3, 4}));
}

TEST(ScaleOffset, Refusals) {
  const auto text = [](const Data& in, const Values& cd) {
    return error_of([&] { flt::scaleoffset::decompress(in, cd); }).text();
  };
  const Data ok = so_payload(8, 0, {1, 2});
  Values short_cd = so_params(2, 0, 2, 0, 1);
  short_cd.pop_back();
  EXPECT_EQ(text(ok, short_cd), "scaleoffset client data length does not match the required parameter count");
  // Scale type 1 for floats is reported as an unsupported filter, while 3 in the next case is an
  // invalid type.
  EXPECT_EQ(error_of([&] { flt::scaleoffset::decompress(ok, so_params(1, 0, 2, 1, 4)); }).kind(),
            ErrorKind::UnsupportedFilter);
  EXPECT_EQ(text(ok, so_params(3, 0, 2, 1, 4)), "scaleoffset float filter has an invalid scale type");
  EXPECT_EQ(text(ok, so_params(2, 0, 2, 2, 4)), "scaleoffset datatype class is not supported");
  EXPECT_EQ(text(ok, so_params(0, 0, 2, 0, 4)), "scaleoffset integer filter has an invalid scale type");
  // 20 bytes is one short of the header.
  EXPECT_EQ(text(Data(20, 0), so_params(2, 0, 2, 0, 1)), "scaleoffset payload is shorter than the filter header");
  EXPECT_EQ(text(so_payload(9, 0, {}), so_params(2, 0, 2, 0, 1)),
            "scaleoffset header encodes more bits than the datatype can hold");
  // At full width two bytes must follow the header. The next case is packed, so its 3 * 4 = 12
  // bits run out of the single byte under a different message.
  EXPECT_EQ(text(so_payload(8, 0, {1}), so_params(2, 0, 2, 0, 1)),
            "scaleoffset payload is shorter than the expected output");
  EXPECT_EQ(text(so_payload(4, 0, {1}), so_params(2, 0, 3, 0, 1)), "scaleoffset packed stream ended early");
  EXPECT_EQ(text(so_payload(4, 0, {1}), so_params(2, 0, 2, 0, 1, 2)), "scaleoffset integer sign code is not supported");
  EXPECT_EQ(text(so_payload(4, 0, {1, 1}), so_params(2, 0, 2, 0, 3)),
            "scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values");
  EXPECT_EQ(text(so_payload(4, 0, {1, 1}), so_params(0, 0, 2, 1, 2)),
            "scaleoffset floating-point decode only supports 4-byte and 8-byte values");
  // The fill value starts at the ninth parameter, leaving 12 * 4 = 48 bytes for a 64-byte element.
  EXPECT_EQ(text(so_payload(4, 0, {1, 1, 1, 1, 1, 1, 1, 1}), so_params(2, 0, 1, 0, 64, 0, 0, 1)),
            "scaleoffset fill value is truncated");
  // With minbits 0 a bare header can describe 2^30 elements of 8 bytes, so the limit has to be
  // compared with the computed size, not with the input length.
  EXPECT_EQ(error_of([] { flt::scaleoffset::decompress(so_payload(0, 0, {}), so_params(2, 0, 1 << 30, 0, 8), 4096); })
                .text(),
            "scaleoffset output of 8589934592 bytes exceeds the chunk's 4096 bytes");
}

}  // namespace
