/*
 * Tests reading variable data through ClassicFile, from memory and from a mapped file. Headers are
 * built with HeaderBuilder, usually twice: a probe is measured first, and its length becomes the
 * data offset in the real header. Successful reads are checked by shape and values, failures by
 * their text, which read_error collects. The cases centre on data that ends too early, record
 * counts the file cannot hold, and types that are not numeric.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "header_builder.hpp"
#include "varfile/classic/classic_file.hpp"
#include "varfile/error.hpp"

namespace {

using varfile::NcFormat;
using varfile::classic::ClassicFile;
using varfile::classic::Mapping;
using varfile::classic::NcReadType;
using varfile::error::Error;
using varfile::testing::HeaderBuilder;

// Gives the error text, or "read" if the call succeeds. Other exception types are not caught, so
// an allocation failure would fail the test and not pass as a message.
std::string read_error(const ClassicFile& file, const std::string& name) {
  try {
    file.read_variable_as_f64(name);
  } catch (const Error& e) {
    return e.display();
  }
  return "read";
}

// A file with one non-record Double variable of `count` values whose data
// start right after the header; `data_bytes` of data actually follow.
std::vector<std::uint8_t> one_double_variable(std::uint32_t count, std::size_t data_bytes) {
  // The offset field has a fixed width, so a header written with offset 0 is exactly as long as
  // the final one. Its length is therefore where the data start.
  HeaderBuilder probe(NcFormat::Classic);
  probe.u32(0).dims({{"x", count}}).absent().u32(11).size(1).var("v", {0}, 6, count * 8, 0);
  HeaderBuilder h(NcFormat::Classic);
  h.u32(0).dims({{"x", count}}).absent().u32(11).size(1).var("v", {0}, 6, count * 8, probe.length());
  for (std::size_t i = 0; i < data_bytes; ++i) h.u8(0);
  return h.bytes();
}

TEST(ClassicRead, ScalarDouble) {
  HeaderBuilder probe(NcFormat::Offset64);
  probe.u32(0).absent().absent().u32(11).size(1).var("pi", {}, 6, 8, 0);
  HeaderBuilder h(NcFormat::Offset64);
  // Offset64 widens the begin field to 8 bytes while counts stay at 4, so the probe must use the
  // same format. A variable without dimensions still holds one value.
  h.u32(0).absent().absent().u32(11).size(1).var("pi", {}, 6, 8, probe.length()).u64(0x400921FB54442D18ull);
  const auto file = ClassicFile::from_bytes(h.bytes(), NcFormat::Offset64);
  const auto array = file.read_variable_as_f64("pi");
  EXPECT_TRUE(array.shape.empty());
  ASSERT_EQ(array.values.size(), 1u);
  EXPECT_DOUBLE_EQ(array.values[0], 3.141592653589793);
}

TEST(ClassicRead, RecordVariableWithoutRecordsIsEmpty) {
  HeaderBuilder h(NcFormat::Classic);
  // The begin offset points far outside the file: with no records nothing is read.
  h.u32(0).dims({{"time", 0}, {"x", 4}}).absent().u32(11).size(1).var("t", {0, 1}, 5, 16, 1u << 30);
  const auto file = ClassicFile::from_bytes(h.bytes(), NcFormat::Classic);
  const auto array = file.read_variable_as_f64("t");
  // The shape keeps both dimensions even though the element count is 0 * 4 = 0.
  EXPECT_EQ(array.shape, (std::vector<std::size_t>{0, 4}));
  EXPECT_TRUE(array.values.empty());
}

TEST(ClassicRead, DataOneBytePastTheEnd) {
  const auto bytes = one_double_variable(2, 15);
  // Taking the 15 data bytes off the total gives the header length, 80. The variable needs bytes
  // 80 to 95, but the file is 95 bytes long and ends at byte 94.
  const auto begin = bytes.size() - 15;
  const auto file = ClassicFile::from_bytes(bytes, NcFormat::Classic);
  EXPECT_EQ(read_error(file, "v"), fmt::format("invalid data: variable 'v' data extends beyond file: offset={}, size=16, file_len={}",
                                               begin, bytes.size()));
  // The name is matched as given here, with no stripping of slashes, and the message repeats it
  // unchanged.
  EXPECT_EQ(read_error(file, "/v"), "variable not found: /v");
}

TEST(ClassicRead, RecordPastTheEndNamesTheRecord) {
  HeaderBuilder probe(NcFormat::Classic);
  probe.u32(3).dims({{"time", 0}}).absent().u32(11).size(1).var("r", {0}, 4, 4, 0);
  HeaderBuilder h(NcFormat::Classic);
  h.u32(3).dims({{"time", 0}}).absent().u32(11).size(1).var("r", {0}, 4, 4, probe.length());
  // Each record is one 4-byte value, so record 2 would begin 8 bytes after the data offset,
  // exactly at the end of the file.
  h.u32(1).u32(2);  // records 0 and 1 only; the header counts 3
  const auto file = ClassicFile::from_bytes(h.bytes(), NcFormat::Classic);
  EXPECT_EQ(read_error(file, "r"), "invalid data: record 2 for variable 'r' extends beyond file");
}

TEST(ClassicRead, HugeRecordCountFailsWithoutReserving) {
  HeaderBuilder h(NcFormat::Cdf5);
  // 2^60 records of 8 bytes would need 2^63 bytes. The bounds check on record 0 has to fail before
  // any buffer of that size is requested.
  h.u64(1ull << 60).dims({{"time", 0}}).absent().u32(11).size(1).var("r", {0}, 6, 8, 1u << 20);
  const auto file = ClassicFile::from_bytes(h.bytes(), NcFormat::Cdf5);
  EXPECT_EQ(read_error(file, "r"), "invalid data: record 0 for variable 'r' extends beyond file");
}

TEST(ClassicRead, CharVariablesAreNotNumeric) {
  HeaderBuilder h(NcFormat::Classic);
  // Offset 0 with size 4 lies inside the file, so the type is the only reason for the read to
  // fail.
  h.u32(0).dims({{"n", 4}}).absent().u32(11).size(1).var("label", {0}, 2, 4, 0);
  const auto file = ClassicFile::from_bytes(h.bytes(), NcFormat::Classic);
  try {
    file.read_variable_as_f64("label");
    FAIL() << "a Char variable read as numbers";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::TypeMismatch);
    EXPECT_EQ(e.expected(), "numeric type");
    EXPECT_EQ(e.actual(), "Char");
  }
}

TEST(ClassicRead, BulkDecodeChecksLength) {
  const std::vector<std::uint8_t> five(5, 0);
  try {
    NcReadType<std::int16_t>::decode_bulk_be(five, 3);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "invalid data: need 6 bytes for 3 elements of i16, got 5");
  }
  // Two elements use the first 4 bytes. The trailing 0xAA shows that surplus input is ignored,
  // while input that is too short is an error.
  const std::vector<std::uint8_t> be = {0xFF, 0xFE, 0x00, 0x07, 0xAA};
  EXPECT_EQ(NcReadType<std::int16_t>::decode_bulk_be(be, 2), (std::vector<std::int16_t>{-2, 7}));
}

TEST(ClassicRead, FileShrinkingUnderTheMapIsAnError) {
  // 80 header bytes plus 4096 data bytes run past the first 4 KiB page. After the cut to 64 bytes
  // the second such page lies wholly beyond the file, where a plain access would raise SIGBUS.
  const auto bytes = one_double_variable(512, 512 * 8);
  const auto path = std::filesystem::temp_directory_path() / ("varfile_shrink_" + std::to_string(::getpid()) + ".nc");
  {
    // The inner scope closes the stream, so all bytes are written before the file is mapped.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto file = ClassicFile::from_mmap(Mapping::map_file(path.string()), NcFormat::Classic);
  // This first read shows that the mapping works, so the later failure can only come from the
  // resize.
  EXPECT_EQ(file.read_variable_as_f64("v").values.size(), 512u);
  std::filesystem::resize_file(path, 64);
  const auto message = read_error(file, "v");
  EXPECT_NE(message.find("invalid data: file shrank"), std::string::npos) << message;
  std::filesystem::remove(path);
}

}  // namespace
