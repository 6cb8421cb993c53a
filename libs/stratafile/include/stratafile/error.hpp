// The one error type of the HDF5 reader.
//
// Every fallible operation of stratafile throws a stratafile::error::Error
// (and nothing else for bad file content): the error is a value carrying its
// kind and fields, and what() gives its display text. The display texts of
// every kind live in one table in src/error/error.cpp.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

namespace stratafile::error {

// The 46 kinds, in declaration order.
enum class ErrorKind : std::uint8_t {
  Io,
  InvalidMagic,
  UnsupportedSuperblockVersion,
  UnsupportedObjectHeaderVersion,
  UnsupportedBTreeVersion,
  UnsupportedSymbolTableNodeVersion,
  UnsupportedLocalHeapVersion,
  UnsupportedGlobalHeapVersion,
  UnsupportedFractalHeapVersion,
  UnsupportedDataspaceVersion,
  UnsupportedDatatypeClass,
  UnsupportedLayoutClass,
  UnsupportedLayoutVersion,
  UnsupportedFilterPipelineVersion,
  UnsupportedFillValueVersion,
  UnsupportedLinkVersion,
  UnsupportedLinkType,
  UnsupportedAttributeVersion,
  UnsupportedBTreeV2RecordType,
  UnsupportedChunkIndexType,
  UnsupportedOffsetSize,
  UnsupportedLengthSize,
  InvalidBTreeSignature,
  InvalidSymbolTableNodeSignature,
  InvalidLocalHeapSignature,
  InvalidGlobalHeapSignature,
  InvalidFractalHeapSignature,
  InvalidObjectHeaderSignature,
  InvalidBTreeV2Signature,
  InvalidFixedArraySignature,
  InvalidExtensibleArraySignature,
  ChecksumMismatch,
  UnexpectedEof,
  OffsetOutOfBounds,
  GroupNotFound,
  DatasetNotFound,
  AttributeNotFound,
  TypeMismatch,
  UnsupportedFilter,
  DecompressionError,
  FilterError,
  InvalidData,
  SliceOutOfBounds,
  UndefinedAddress,
  Other,
  Context,
};

inline constexpr int kErrorKindCount = 46;

// What kind of I/O failure an Io error holds: an operating-system error
// (with its code) or a failure the reader names itself.
enum class IoErrorKind : std::uint8_t { Os, UnexpectedEof, InvalidInput };

class Error : public std::exception {
 public:
  // Io: an operating-system error, or one the reader describes itself.
  static Error io(std::error_code code);
  static Error io(IoErrorKind kind, std::string message);
  // Kinds without fields.
  static Error simple(ErrorKind kind);
  // Kinds whose one field is a number (the u8 versions, classes and sizes,
  // and the u64 offset of OffsetOutOfBounds).
  static Error number(ErrorKind kind, std::uint64_t value);
  // Kinds whose one field is a text (not-found names, filter and data texts,
  // Other, and the static context of the three B-tree/array signature kinds).
  static Error text(ErrorKind kind, std::string text);
  static Error checksum_mismatch(std::uint32_t expected, std::uint32_t actual);
  static Error unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available);
  static Error type_mismatch(std::string expected, std::string actual);
  static Error slice_out_of_bounds(std::uint64_t dim, std::uint64_t index, std::uint64_t size);
  static Error invalid_data(std::string text) { return Error::text(ErrorKind::InvalidData, std::move(text)); }
  static Error other(std::string text) { return Error::text(ErrorKind::Other, std::move(text)); }

  // Wraps this error with the path of the object being read (Context).
  Error with_context(std::string path) const;

  ErrorKind kind() const { return kind_; }
  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& display() const { return display_; }

  // Fields, by kind: number() for the numbered kinds; text() for the texted
  // kinds and Context's path; expected()/actual() for ChecksumMismatch;
  // offset()/needed()/available() for UnexpectedEof; dim()/index()/size() for
  // SliceOutOfBounds; expected_text()/actual_text() for TypeMismatch.
  std::uint64_t value() const { return a_; }
  const std::string& text() const { return text_; }
  const std::string& path() const { return text_; }
  std::uint32_t expected() const { return static_cast<std::uint32_t>(a_); }
  std::uint32_t actual() const { return static_cast<std::uint32_t>(b_); }
  std::uint64_t offset() const { return a_; }
  std::uint64_t needed() const { return b_; }
  std::uint64_t available() const { return c_; }
  std::uint64_t dim() const { return a_; }
  std::uint64_t index() const { return b_; }
  std::uint64_t size() const { return c_; }
  const std::string& expected_text() const { return text_; }
  const std::string& actual_text() const { return text2_; }
  IoErrorKind io_kind() const { return io_kind_; }
  std::error_code io_code() const { return io_code_; }

  // The error this one wraps: Context's inner error; none for the others
  // (an Io error's operating-system cause is io_code()).
  const Error* source() const { return source_.get(); }

 private:
  explicit Error(ErrorKind kind) : kind_(kind) {}
  void render();

  ErrorKind kind_;
  std::uint64_t a_ = 0, b_ = 0, c_ = 0;
  std::string text_, text2_;
  IoErrorKind io_kind_ = IoErrorKind::Os;
  std::error_code io_code_;
  std::shared_ptr<const Error> source_;
  std::string display_;
};

// The variant name of a kind, as written in the declaration ("ChecksumMismatch").
const char* kind_name(ErrorKind kind);

}  // namespace stratafile::error

namespace stratafile {
using error::Error;
using error::ErrorKind;
}  // namespace stratafile
