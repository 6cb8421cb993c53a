// Every display text of the reader's error type, in one table.
#include "stratafile/error.hpp"

#include <array>

#include <fmt/format.h>

namespace stratafile::error {
namespace {

// One row of the table below; kind_name returns the first text as it is, render fills the second.
struct KindText {
  const char* name;
  const char* display;  // fmt pattern over the kind's fields, in field order
};

// Rows are found by the enumerator's numeric value, so their order must be that of ErrorKind: a
// row out of place gives two kinds each other's texts and still compiles. A missing last row would
// leave null pointers in the array.
constexpr std::array<KindText, kErrorKindCount> kKinds = {{
    {"Io", "I/O error: {}"},
    {"InvalidMagic", "invalid HDF5 magic bytes"},
    {"UnsupportedSuperblockVersion", "unsupported superblock version {}"},
    {"UnsupportedObjectHeaderVersion", "unsupported object header version {}"},
    {"UnsupportedBTreeVersion", "unsupported B-tree version {}"},
    {"UnsupportedSymbolTableNodeVersion", "unsupported symbol table node version {}"},
    {"UnsupportedLocalHeapVersion", "unsupported local heap version {}"},
    {"UnsupportedGlobalHeapVersion", "unsupported global heap version {}"},
    {"UnsupportedFractalHeapVersion", "unsupported fractal heap version {}"},
    {"UnsupportedDataspaceVersion", "unsupported dataspace version {}"},
    {"UnsupportedDatatypeClass", "unsupported datatype class {}"},
    {"UnsupportedLayoutClass", "unsupported layout class {}"},
    {"UnsupportedLayoutVersion", "unsupported layout version {}"},
    {"UnsupportedFilterPipelineVersion", "unsupported filter pipeline version {}"},
    {"UnsupportedFillValueVersion", "unsupported fill value version {}"},
    {"UnsupportedLinkVersion", "unsupported link message version {}"},
    {"UnsupportedLinkType", "unsupported link type {}"},
    {"UnsupportedAttributeVersion", "unsupported attribute message version {}"},
    {"UnsupportedBTreeV2RecordType", "unsupported B-tree v2 record type {}"},
    {"UnsupportedChunkIndexType", "unsupported chunk indexing type {}"},
    {"UnsupportedOffsetSize", "unsupported size of offsets: {}"},
    {"UnsupportedLengthSize", "unsupported size of lengths: {}"},
    {"InvalidBTreeSignature", "invalid B-tree signature"},
    {"InvalidSymbolTableNodeSignature", "invalid symbol table node signature"},
    {"InvalidLocalHeapSignature", "invalid local heap signature"},
    {"InvalidGlobalHeapSignature", "invalid global heap signature"},
    {"InvalidFractalHeapSignature", "invalid fractal heap signature"},
    {"InvalidObjectHeaderSignature", "invalid object header signature"},
    {"InvalidBTreeV2Signature", "invalid B-tree v2 signature: {}"},
    {"InvalidFixedArraySignature", "invalid fixed array signature: {}"},
    {"InvalidExtensibleArraySignature", "invalid extensible array signature: {}"},
    {"ChecksumMismatch", "checksum mismatch: expected {:#010x}, got {:#010x}"},
    {"UnexpectedEof", "unexpected end of data at offset {} (need {} bytes, have {})"},
    {"OffsetOutOfBounds", "offset {:#x} is out of bounds"},
    {"GroupNotFound", "group not found: {}"},
    {"DatasetNotFound", "dataset not found: {}"},
    {"AttributeNotFound", "attribute not found: {}"},
    {"TypeMismatch", "type mismatch: expected {}, got {}"},
    {"UnsupportedFilter", "unsupported filter: {}"},
    {"DecompressionError", "decompression error: {}"},
    {"FilterError", "filter pipeline error: {}"},
    {"InvalidData", "invalid data: {}"},
    {"SliceOutOfBounds", "slice out of bounds: dimension {}, index {}, size {}"},
    {"UndefinedAddress", "undefined address (0xFFFFFFFFFFFFFFFF)"},
    {"Other", "{}"},
    {"Context", "{}: {}"},
}};

// There is no range check, so the kind must be a real enumerator below kErrorKindCount.
const KindText& entry(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

// The pointer refers to a string literal and stays valid for the whole run; the caller must not
// free it.
const char* kind_name(ErrorKind kind) { return entry(kind).name; }

// Builds display_ from the fields as they stand now, which is why each factory below calls it
// last. A field changed afterwards would not show in the text.
void Error::render() {
  // The pattern is picked at run time, so fmt can only check it while formatting: a placeholder
  // without an argument throws fmt::format_error instead of failing the build.
  const auto pattern = fmt::runtime(entry(kind_).display);
  switch (kind_) {
    case ErrorKind::Io:
      // Os errors carry a std::error_code and take the system's wording; the other I/O kinds carry
      // their own message in text_.
      display_ = fmt::format(pattern, io_kind_ == IoErrorKind::Os ? io_code_.message() : text_);
      break;
    case ErrorKind::ChecksumMismatch:
      display_ = fmt::format(pattern, expected(), actual());
      break;
    case ErrorKind::UnexpectedEof:
    case ErrorKind::SliceOutOfBounds:
      display_ = fmt::format(pattern, a_, b_, c_);
      break;
    case ErrorKind::TypeMismatch:
      display_ = fmt::format(pattern, text_, text2_);
      break;
    case ErrorKind::Context:
      // The source's finished text is embedded, so nested contexts read from the outside in: path
      // "/g" around "dataset not found: x" gives "/g: dataset not found: x". source_ must be set
      // by then.
      display_ = fmt::format(pattern, text_, source_->display());
      break;
    // Case ranges are a GNU extension and go by enumerator value. A kind inserted between the two
    // ends joins this branch without notice, so it must carry its payload in a_.
    case ErrorKind::UnsupportedSuperblockVersion ... ErrorKind::UnsupportedLengthSize:
    case ErrorKind::OffsetOutOfBounds:
      display_ = fmt::format(pattern, a_);
      break;
    case ErrorKind::InvalidBTreeV2Signature ... ErrorKind::InvalidExtensibleArraySignature:
    case ErrorKind::GroupNotFound ... ErrorKind::AttributeNotFound:
    case ErrorKind::UnsupportedFilter ... ErrorKind::InvalidData:
    case ErrorKind::Other:
      display_ = fmt::format(pattern, text_);
      break;
    default:
      // Texts without placeholders are copied unformatted. A new kind whose pattern has a
      // placeholder needs a case above, or its braces would appear in the message.
      display_ = entry(kind_).display;
      break;
  }
}

// io_kind_ must be Os before render runs, since that is what makes it read io_code_.
Error Error::io(std::error_code code) {
  Error e(ErrorKind::Io);
  e.io_kind_ = IoErrorKind::Os;
  e.io_code_ = code;
  e.render();
  return e;
}

// Meant for kinds other than Os: for Os, render shows io_code_ and not this message.
Error Error::io(IoErrorKind kind, std::string message) {
  Error e(ErrorKind::Io);
  e.io_kind_ = kind;
  e.text_ = std::move(message);
  e.render();
  return e;
}

Error Error::simple(ErrorKind kind) {
  Error e(kind);
  e.render();
  return e;
}

// Shown in decimal, except for OffsetOutOfBounds, whose pattern writes hex: 255 becomes 0xff.
Error Error::number(ErrorKind kind, std::uint64_t value) {
  Error e(kind);
  e.a_ = value;
  e.render();
  return e;
}

// The text goes in as an argument and never as a pattern, so braces inside a file's own names are
// harmless.
Error Error::text(ErrorKind kind, std::string text) {
  Error e(kind);
  e.text_ = std::move(text);
  e.render();
  return e;
}

Error Error::checksum_mismatch(std::uint32_t expected, std::uint32_t actual) {
  Error e(ErrorKind::ChecksumMismatch);
  e.a_ = expected;
  e.b_ = actual;
  e.render();
  return e;
}

// The order is that of the pattern: (0, 5, 3) gives "unexpected end of data at offset 0 (need 5
// bytes, have 3)".
Error Error::unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available) {
  Error e(ErrorKind::UnexpectedEof);
  e.a_ = offset;
  e.b_ = needed;
  e.c_ = available;
  e.render();
  return e;
}

Error Error::type_mismatch(std::string expected, std::string actual) {
  Error e(ErrorKind::TypeMismatch);
  e.text_ = std::move(expected);
  e.text2_ = std::move(actual);
  e.render();
  return e;
}

Error Error::slice_out_of_bounds(std::uint64_t dim, std::uint64_t index, std::uint64_t size) {
  Error e(ErrorKind::SliceOutOfBounds);
  e.a_ = dim;
  e.b_ = index;
  e.c_ = size;
  e.render();
  return e;
}

// Wraps a copy and leaves this error as it was. The result's kind is Context; the original kind is
// kept in the source.
Error Error::with_context(std::string path) const {
  Error e(ErrorKind::Context);
  e.text_ = std::move(path);
  // Shared and const, so copies of the outer error can point to one source without copying the
  // whole chain.
  e.source_ = std::make_shared<const Error>(*this);
  e.render();
  return e;
}

}  // namespace stratafile::error
