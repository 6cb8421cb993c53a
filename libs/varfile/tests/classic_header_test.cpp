/*
 * Tests how ClassicFile parses classic NetCDF headers, both unusual ones it must accept and
 * damaged ones it must reject. Each header is assembled in memory with HeaderBuilder in the order
 * the format needs: record count, dimensions, attributes, variables. Good headers go straight to
 * ClassicFile::from_bytes and the root group is inspected. Bad ones go through parse_error, and
 * the exact message is compared, including the byte offset where reading stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "header_builder.hpp"
#include "varfile/classic/classic_file.hpp"
#include "varfile/error.hpp"

namespace {

using varfile::NcFormat;
using varfile::classic::ClassicFile;
using varfile::error::Error;
using varfile::testing::HeaderBuilder;
using varfile::types::NcAttrValue;

// Returns the error text, or "parsed" when nothing was thrown, so a header that is wrongly
// accepted shows up as a plain string mismatch. The kind is checked here for every caller.
std::string parse_error(std::vector<std::uint8_t> bytes, NcFormat format = NcFormat::Classic) {
  try {
    ClassicFile::from_bytes(std::move(bytes), format);
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::InvalidData);
    return e.display();
  }
  return "parsed";
}

TEST(ClassicHeader, TooShortForMagic) {
  EXPECT_EQ(parse_error({'C', 'D', 'F'}), "invalid data: unexpected end of header at offset 0: need 4 bytes, have 3");
}

TEST(ClassicHeader, StreamingRecordCountReadsAsZero) {
  for (const auto format : {NcFormat::Classic, NcFormat::Cdf5}) {
    HeaderBuilder h(format);
    // All bits set in the record count marks a file still being streamed. The field is 8 bytes
    // wide in CDF-5 and 4 otherwise, so the marker has to match the format.
    if (format == NcFormat::Cdf5) h.u64(~0ull); else h.u32(0xFFFFFFFFu);
    h.dims({{"time", 0}, {"x", 2}}).absent();
    h.u32(11).size(1).var("t", {0, 1}, 5, 8, 200);
    const auto file = ClassicFile::from_bytes(h.bytes(), format);
    EXPECT_EQ(file.numrecs(), 0u);
    EXPECT_EQ(file.root_group().dimensions[0].size, 0u);
    EXPECT_TRUE(file.root_group().dimensions[0].is_unlimited);
    EXPECT_EQ(file.root_group().variables[0].dimensions[0].size, 0u);
  }
}

TEST(ClassicHeader, RecordCountSizesEveryUnlimitedDimension) {
  HeaderBuilder h(NcFormat::Classic);
  h.u32(5).dims({{"time", 0}, {"other", 0}, {"x", 3}}).absent();
  h.u32(11).size(1).var("v", {0, 2}, 3, 8, 100);
  const auto file = ClassicFile::from_bytes(h.bytes(), NcFormat::Classic);
  const auto& root = file.root_group();
  EXPECT_EQ(root.dimensions[0].size, 5u);
  EXPECT_EQ(root.dimensions[1].size, 5u);  // two zero-length dimensions are both unlimited
  EXPECT_TRUE(root.dimensions[1].is_unlimited);
  EXPECT_EQ(root.variables[0].dimensions[0].size, 5u);
  EXPECT_TRUE(root.variables[0].is_record_var);
  // Three 2-byte values take 6 bytes, and the header stores 8 because sizes are rounded up to a
  // multiple of 4. The size counts as record_size, which leaves data_size at 0.
  EXPECT_EQ(root.variables[0].record_size, 8u);
  EXPECT_EQ(root.variables[0].data_size, 0u);
}

TEST(ClassicHeader, AbsentListsIgnoreTheirCount) {
  HeaderBuilder h(NcFormat::Classic);
  // After the record count comes a dimension list with tag 0 but count 7. If the parser honoured
  // the count, it would read the following lists as dimensions.
  h.u32(0).u32(0).size(7).absent().absent();
  const auto file = ClassicFile::from_bytes(h.bytes(), NcFormat::Classic);
  EXPECT_TRUE(file.root_group().dimensions.empty());
  EXPECT_TRUE(file.root_group().variables.empty());
}

TEST(ClassicHeader, StructuralErrors) {
  struct Case {
    const char* what;
    HeaderBuilder header;
    std::string message;
  };
  // Each case keeps its own copy of the builder, since the local h ends with its block.
  std::vector<Case> cases;
  {
    HeaderBuilder h(NcFormat::Classic);
    h.u32(0).u32(12).size(1);
    cases.push_back({"wrong dimension tag", h, "invalid data: expected NC_DIMENSION tag (0x0000000A), got 0x0000000C"});
  }
  {
    HeaderBuilder h(NcFormat::Classic);
    h.u32(0).absent().u32(10).size(0);
    cases.push_back({"wrong attribute tag", h, "invalid data: expected NC_ATTRIBUTE tag (0x0000000C), got 0x0000000A"});
  }
  {
    HeaderBuilder h(NcFormat::Classic);
    h.u32(0).absent().absent().u32(12).size(0);
    cases.push_back({"wrong variable tag", h, "invalid data: expected NC_VARIABLE tag (0x0000000B), got 0x0000000C"});
  }
  {
    HeaderBuilder h(NcFormat::Classic);
    // Valid indices are 0 to 2, so 3 is the first one out of range.
    h.u32(0).dims({{"a", 1}, {"b", 2}, {"c", 3}}).absent().u32(11).size(1).var("v", {3}, 5, 4, 0);
    cases.push_back({"dimension index", h, "invalid data: variable 'v' references dimension index 3 but only 3 dimensions exist"});
  }
  // These codes lie just outside the range 1 to 11 that the NetCDF formats define.
  for (std::uint32_t code : {0u, 12u}) {
    HeaderBuilder h(NcFormat::Classic);
    h.u32(0).absent().absent().u32(11).size(1).var("v", {}, code, 4, 0);
    cases.push_back({"type code", h, "invalid data: unknown NC type code " + std::to_string(code)});
  }
  {
    HeaderBuilder h(NcFormat::Classic);
    // Magic, record count, tag, list count and name length take 4 bytes each, 20 in all. The 5
    // name bytes end at offset 25, where 3 padding bytes are due.
    h.u32(0).u32(10).size(1).size(5).raw("abcde");  // the padding after the name is missing
    cases.push_back({"name padding", h, "invalid data: unexpected end of header at offset 25: need 3 bytes, have 0"});
  }
  {
    HeaderBuilder h(NcFormat::Classic);
    // The literal is split because b and c are hex digits and would otherwise be taken into the
    // \xff escape.
    h.u32(0).u32(10).size(1).size(4).raw("a\xff" "bc").size(1);
    cases.push_back({"invalid name", h, "invalid data: invalid UTF-8 name: invalid utf-8 sequence of 1 bytes from index 1"});
  }
  {
    HeaderBuilder h(NcFormat::Classic);
    // The header reaches offset 40 before the values, and the one double present ends at 48, where
    // the second is missing.
    h.u32(0).absent().u32(12).size(1).name("big").u32(6).size(3).u64(0);  // 3 doubles, only one present
    cases.push_back({"short attribute value", h, "invalid data: unexpected end of header at offset 48: need 8 bytes, have 0"});
  }
  {
    HeaderBuilder h(NcFormat::Cdf5);
    h.u64(0).u32(10).u64(~0ull >> 1);  // a huge count must not reserve memory
    cases.push_back({"huge count", h, "invalid data: unexpected end of header at offset 24: need 8 bytes, have 0"});
  }
  for (const auto& c : cases) {
    // The fourth byte is the version that HeaderBuilder wrote, so the format need not be stored in
    // each case.
    const NcFormat format = c.header.bytes()[3] == 5 ? NcFormat::Cdf5 : NcFormat::Classic;
    EXPECT_EQ(parse_error(c.header.bytes(), format), c.message) << c.what;
  }
}

TEST(ClassicHeader, AttributeValuesAndPadding) {
  HeaderBuilder h(NcFormat::Classic);
  h.u32(0).absent().u32(12).size(4);
  h.name("s").u32(3).size(3).u16(1).u16(0xFFFE).u16(3).u16(0);  // 6 value bytes + 2 padding
  // The explicit length 5 keeps the two NUL bytes in the string. They are part of the stored
  // value, yet the reader is expected to drop them.
  h.name("c").u32(2).size(5).raw(std::string("abc\0\0", 5)).pad();
  // A byte that is not UTF-8 is replaced with U+FFFD in a text value, whereas in a name it is an
  // error.
  h.name("ff").u32(2).size(1).u8(0xFF).pad();
  // These are the IEEE 754 bits of 1.5.
  h.name("d").u32(6).size(1).u64(0x3FF8000000000000ull);
  h.absent();
  const auto file = ClassicFile::from_bytes(h.bytes(), NcFormat::Classic);
  const auto& attrs = file.root_group().attributes;
  ASSERT_EQ(attrs.size(), 4u);
  EXPECT_EQ(std::get<std::vector<std::int16_t>>(attrs[0].value), (std::vector<std::int16_t>{1, -2, 3}));
  EXPECT_EQ(std::get<std::string>(attrs[1].value), "abc");
  EXPECT_EQ(std::get<std::string>(attrs[2].value), "\xEF\xBF\xBD");
  EXPECT_EQ(std::get<std::vector<double>>(attrs[3].value), (std::vector<double>{1.5}));
}

}  // namespace
