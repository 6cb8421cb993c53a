/*
 * Builds errors through their factory functions and checks the exact text and stored details that
 * callers see. The tests also cover wrapping an error in a context, where the earlier error stays
 * reachable as the source, and errors made from a system error code.
 */
#include <gtest/gtest.h>

#include "stratafile/error.hpp"

namespace {

using stratafile::Error;
using stratafile::ErrorKind;

TEST(Error, DisplayTextsFollowTheTable) {
  struct Case {
    Error error;
    const char* text;
  };
  // The table pins number formats as well as wording. Checksums print as eight hexadecimal digits
  // with leading zeros, so 4660 becomes 0x00001234 and 11259375 becomes 0x00abcdef, while versions
  // and sizes print in decimal.
  const Case cases[] = {
      {Error::simple(ErrorKind::InvalidMagic), "invalid HDF5 magic bytes"},
      {Error::number(ErrorKind::UnsupportedSuperblockVersion, 4), "unsupported superblock version 4"},
      {Error::number(ErrorKind::UnsupportedOffsetSize, 3), "unsupported size of offsets: 3"},
      {Error::checksum_mismatch(4660, 11259375), "checksum mismatch: expected 0x00001234, got 0x00abcdef"},
      {Error::unexpected_eof(96, 8, 4), "unexpected end of data at offset 96 (need 8 bytes, have 4)"},
      {Error::number(ErrorKind::OffsetOutOfBounds, 0xffffffffffffffffull),
       "offset 0xffffffffffffffff is out of bounds"},
      {Error::text(ErrorKind::InvalidBTreeV2Signature, "BTHD"), "invalid B-tree v2 signature: BTHD"},
      {Error::type_mismatch("f32", "i16"), "type mismatch: expected f32, got i16"},
      {Error::slice_out_of_bounds(1, 9, 4), "slice out of bounds: dimension 1, index 9, size 4"},
      {Error::simple(ErrorKind::UndefinedAddress), "undefined address (0xFFFFFFFFFFFFFFFF)"},
      {Error::other("plain"), "plain"},
      {Error::invalid_data("x 3"), "invalid data: x 3"},
      {Error::io(stratafile::error::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"),
       "I/O error: failed to fill whole buffer"},
  };
  // EXPECT_STREQ compares characters; a plain equality check on two C strings would compare their
  // addresses.
  for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.text);
  EXPECT_STREQ(stratafile::error::kind_name(ErrorKind::Context), "Context");
}

TEST(Error, ContextsNestWithoutFlattening) {
  const Error inner = Error::text(ErrorKind::DatasetNotFound, "x");
  // with_context returns a new error and leaves the old one as it was, which the last check of
  // this test confirms through the null source.
  const Error once = inner.with_context("/a/x");
  EXPECT_STREQ(once.what(), "/a/x: dataset not found: x");
  ASSERT_NE(once.source(), nullptr);
  EXPECT_EQ(once.source()->kind(), ErrorKind::DatasetNotFound);
  // A second context goes in front of the whole earlier text, so contexts read from the outermost
  // to the innermost.
  const Error twice = once.with_context("/a");
  EXPECT_STREQ(twice.what(), "/a: /a/x: dataset not found: x");
  EXPECT_EQ(inner.source(), nullptr);
}

TEST(Error, OsErrorsPrintTheSystemDescription) {
  const Error e = Error::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(e.io_code() == std::errc::no_such_file_or_directory);
  // The system's wording differs between platforms, so the expected text is built from the error
  // code's own message and not written out.
  EXPECT_EQ(std::string(e.what()), "I/O error: " + e.io_code().message());
}

}  // namespace
