/*
 * Writes small files byte by byte, opens them through varcask::File and checks either the error
 * that comes out or what the opened file reports. The fixture gives every test a directory to
 * write into and deletes it afterwards. Failing opens go through open_error, which unwraps the
 * varcask error to the reader's own one, so the tests can compare its kind and text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../../varfile/tests/header_builder.hpp"
#include "special_files.hpp"
#include "varcask/varcask.hpp"

namespace {

using varcask::File;
using varfile::error::Error;

class TempFiles : public ::testing::Test {
 protected:
  // Returns only after the stream has gone out of scope, so the bytes are flushed and closed
  // before a caller opens the path. An empty vector still creates a file, of length 0.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("varcask_open_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// The reader error underneath a failed open.
Error open_error(const std::string& path) {
  try {
    File::open_with_options(path, {});
  } catch (const varcask::Error& e) {
    EXPECT_EQ(e.kind(), varcask::Error::Kind::Netcdf);
    EXPECT_EQ(e.display(), "NetCDF read error: " + e.source()->display());
    return *e.source();
  }
  ADD_FAILURE() << "opened " << path;
  // Reached only when the open succeeded. ADD_FAILURE does not stop the test, so some error must
  // be returned; the test has already failed even if the caller expects InvalidMagic.
  return Error::invalid_magic();
}

TEST_F(TempFiles, RecognisesFilesByTheirFirstBytes) {
  EXPECT_EQ(open_error(write("three", {'C', 'D', 'F'})).kind(), Error::Kind::InvalidMagic);
  // Seven bytes of the eight-byte HDF5 signature: without the final 0x0A it does not count as
  // HDF5.
  EXPECT_EQ(open_error(write("hdf_like", {0x89, 'H', 'D', 'F', 0x0D, 0x0A, 0x1A})).kind(), Error::Kind::InvalidMagic);
  EXPECT_EQ(open_error(write("text", {'h', 'e', 'l', 'l', 'o', '!', '!', '!'})).kind(), Error::Kind::InvalidMagic);
  const auto v3 = open_error(write("v3", {'C', 'D', 'F', 3, 0, 0, 0, 0}));
  EXPECT_EQ(v3.kind(), Error::Kind::UnsupportedVersion);
  EXPECT_EQ(v3.display(), "unsupported NetCDF format version 3");
  // Four to seven bytes of "CDF\1" reach the classic reader, which finds the header short.
  const auto short_header = open_error(write("short", {'C', 'D', 'F', 1, 0, 0}));
  EXPECT_EQ(short_header.display(), "invalid data: unexpected end of header at offset 4: need 4 bytes, have 2");
  const auto empty = open_error(write("empty", {}));
  EXPECT_EQ(empty.kind(), Error::Kind::InvalidMagic);
  const auto missing = open_error((dir_ / "does-not-exist.nc").string());
  EXPECT_EQ(missing.kind(), Error::Kind::Io);
  EXPECT_NE(missing.display().find("No such file"), std::string::npos) << missing.display();
}

// Every road into a file first reads its magic, which opens regular files only: a FIFO named like
// a NetCDF file is refused at once instead of waiting for a writer.
TEST_F(TempFiles, OnlyRegularFilesAreOpened) {
  ombrix_test::make_fifo(dir_ / "fifo.nc");
  const ombrix_test::FifoWriterStandIn writer(dir_ / "fifo.nc");
  const auto fifo = open_error((dir_ / "fifo.nc").string());
  EXPECT_EQ(fifo.kind(), Error::Kind::Io);
  EXPECT_EQ(fifo.display(), "I/O error: not a regular file");
  EXPECT_FALSE(writer.reader_met()) << "the open waited on the FIFO";
  std::filesystem::create_directory(dir_ / "folder.nc");
  // A directory is refused with the system's own error text, unlike the FIFO above.
  EXPECT_EQ(open_error((dir_ / "folder.nc").string()).display(), "I/O error: Is a directory (os error 21)");
}

TEST_F(TempFiles, RecordDimensionWithoutRecordsGetsNoOverride) {
  varfile::testing::HeaderBuilder h(varfile::NcFormat::Classic);
  // The record count is 0 and no data follows the header, so the data offset of 200 is never read
  // from. The size 8 is one record: two 4-byte floats along x.
  h.u32(0).dims({{"time", 0}, {"x", 2}}).absent().u32(11).size(1).var("t", {0, 1}, 5, 8, 200);
  const auto file = File::open_with_options(write("norecs.nc", h.bytes()), {});
  EXPECT_TRUE(file.dimension_overrides().empty());
  const auto t = file.variable("t");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->dimensions[0].length, 0u);
  EXPECT_TRUE(t->dimensions[0].is_unlimited);
  EXPECT_TRUE(t->values_f64().empty());
  EXPECT_FALSE(file.variable("missing").has_value());
  EXPECT_FALSE(file.attribute("missing").has_value());
}

TEST_F(TempFiles, VariableOutlivesItsFile) {
  varfile::testing::HeaderBuilder probe(varfile::NcFormat::Classic);
  probe.u32(0).dims({{"x", 2}}).absent().u32(11).size(1).var("v", {0}, 4, 8, 0);
  varfile::testing::HeaderBuilder h(varfile::NcFormat::Classic);
  // The probe header was built with offset 0 just to measure it. The offset field has a fixed
  // width, so the real header has the same length and its data starts right behind it. 0xFFFFFFFF
  // must decode as the signed int -1.
  h.u32(0).dims({{"x", 2}}).absent().u32(11).size(1).var("v", {0}, 4, 8, probe.length()).u32(7).u32(0xFFFFFFFF);
  std::optional<varcask::Variable> v;
  {
    const auto file = File::open_with_options(write("outlive.nc", h.bytes()), {});
    v = file.variable("v");
  }
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->values_f64(), (std::vector<double>{7.0, -1.0}));
}

}  // namespace
