// Every text the GRIB2 decoder can report, in one table.
#include "fieldcodec/error.hpp"

#include <array>

namespace fieldcodec {
namespace {

// Only the compile-time order check below reads the enumerator stored here; lookups go by position
// alone.
struct Entry {
  GribText text;
  const char* format;
};

// An entry's index is its enumerator's value, so a new text takes the same place here as in
// GribText. The placeholders must also suit the arguments given to GribError::parse, unpack and
// format: fmt::runtime puts that check off to run time, where a string with more placeholders than
// arguments throws fmt::format_error instead of the intended GribError. TooManyPoints, for
// example, needs four: the point count, nx, ny and is_reduced.
constexpr std::array kTexts{
    Entry{GribText::ReadU8Range, "read_u8: offset {} out of range (len={})"},
    Entry{GribText::ReadU16Range, "read_u16: offset {} out of range (len={})"},
    Entry{GribText::ReadU32Range, "read_u32: offset {} out of range (len={})"},
    Entry{GribText::ReadU64Range, "read_u64: offset {} out of range (len={})"},
    Entry{GribText::UnsupportedEdition, "Unsupported GRIB edition: {}"},
    Entry{GribText::MessageBeyondFile, "Message extends beyond file: msg_end={}, file_len={}"},
    Entry{GribText::MessageTooShort, "Message total length {} at offset {} is shorter than its 16-byte indicator"},
    Entry{GribText::TruncatedSectionHeader, "Truncated section header"},
    Entry{GribText::InvalidSectionLength, "Invalid section {} length: {} at offset {}"},
    Entry{GribText::Section1TooShort, "Section 1 too short"},
    Entry{GribText::InvalidDate, "Invalid date: {}-{}-{}"},
    Entry{GribText::InvalidTime, "Invalid time: {}:{}:{}"},
    Entry{GribText::Section3TooShort, "Section 3 too short"},
    Entry{GribText::Template0TooShort, "Section 3 template 0 too short"},
    Entry{GribText::Template1TooShort, "Section 3 template 1 (Rotated Lat/Lon) too short"},
    Entry{GribText::Template10TooShort, "Section 3 template 10 (Mercator) too short"},
    Entry{GribText::Template20TooShort, "Section 3 template 20 (Polar Stereographic) too short"},
    Entry{GribText::Template30TooShort, "Section 3 template 30 too short"},
    Entry{GribText::Template40TooShort, "Section 3 template 40 (Gaussian) too short"},
    Entry{GribText::Template90TooShort, "Section 3 template 90 (Space View) too short"},
    Entry{GribText::Section4TooShort, "Section 4 too short"},
    Entry{GribText::Section5TooShort, "Section 5 too short"},
    Entry{GribText::SimplePackingTooShort, "Section 5 simple packing too short"},
    Entry{GribText::ComplexPackingTooShort, "Section 5 complex packing too short"},
    Entry{GribText::ComplexSpatialTooShort, "Section 5 complex+spatial too short"},
    Entry{GribText::CcsdsPackingTooShort, "Section 5 CCSDS packing too short"},
    Entry{GribText::Section6TooShort, "Section 6 too short"},
    Entry{GribText::TooManyPoints,
          "grid has {} points which exceeds the 100M sanity limit (nx={}, ny={}, is_reduced={})"},
    Entry{GribText::ZeroPoints, "grid has 0 data points"},
    Entry{GribText::IeeeBitsPerValue,
          "IEEE float packing: unsupported bits_per_value={} (expected 32 or 64)"},
    Entry{GribText::SpatialHeaderBeyondData,
          "spatial differencing: {} initial values and the minimum need {} bytes but the data holds {}"},
    Entry{GribText::GroupDescriptorsBeyondData,
          "complex packing: {} group descriptors need {} bits but the data holds {}"},
    Entry{GribText::TooManyGroups, "complex packing: {} groups exceed the field's {} points"},
    Entry{GribText::GroupLengthsExceedGrid,
          "complex packing: group lengths reach {} which exceeds the field's {} points"},
    Entry{GribText::Jpeg2000Detection, "JPEG2000 format detection failed: {}"},
    Entry{GribText::Jpeg2000Stream, "Failed to create JPEG2000 stream"},
    Entry{GribText::Jpeg2000Decoder, "Failed to create JPEG2000 decoder"},
    Entry{GribText::Jpeg2000Setup, "Failed to setup JPEG2000 decoder"},
    Entry{GribText::Jpeg2000Header, "Failed to read JPEG2000 header"},
    Entry{GribText::Jpeg2000Decode, "JPEG2000 decode failed"},
    Entry{GribText::Jpeg2000NoComponents, "JPEG2000 image has no components"},
    Entry{GribText::Jpeg2000NoData, "JPEG2000 component has no data"},
    Entry{GribText::Jpeg2000TooLarge, "JPEG2000 image of {} x {} samples exceeds the field's {} points"},
    Entry{GribText::PngDecode, "PNG decode error: {}"},
    Entry{GribText::PngFrame, "PNG frame error: {}"},
    Entry{GribText::AecDecode, "AEC decode error: {}"},
    Entry{GribText::AecBitsPerSampleTooLarge, "AEC: bits_per_sample {} exceeds maximum of 32"},
    Entry{GribText::AecZeroSpace,
          "AEC: not enough RSI buffer space for {} zero samples (size={}, used={})"},
    Entry{GribText::AecSeIndex, "AEC: SE table index out of bounds: {}"},
    Entry{GribText::AecBadBlockSize, "AEC: invalid block size {} or reference sample interval {}"},
    Entry{GribText::AecTooManySamples, "AEC: {} samples exceed the field's {} points"},
    Entry{GribText::DataRepresentationDetail, "data representation"},
};

// Compares each stored enumerator with its index: ReadU32Range has the value 2, so it must be the
// third entry. Two swapped entries, or one left out ahead of others, return false and stop the
// build at the static_assert.
constexpr bool table_in_enum_order() {
  for (std::size_t i = 0; i < kTexts.size(); ++i)
    if (static_cast<std::size_t>(kTexts[i].text) != i) return false;
  return true;
}
static_assert(table_in_enum_order(), "kTexts must list every GribText in declaration order");

// Indexed by the value of GribError::Kind, so the order must stay Io, Parse, Unpack,
// UnsupportedTemplate; the order check above does not cover this array. The last format takes two
// arguments, the others one.
constexpr const char* kKindFormats[] = {"I/O error: {}", "Parse error: {}", "Unpack error: {}",
                                        "Unsupported {} template: {}"};

}  // namespace

// Indexes without a search, which relies on the order asserted above. The result points to a
// string literal, so it stays valid for the whole run and is not freed.
const char* grib_text(GribText text) { return kTexts[static_cast<std::size_t>(text)].format; }

// Builds the display text once, here, so that what() can be noexcept and just return a pointer
// into display_, which lasts no longer than the error object. The body reads detail_ because the
// parameter has been moved from. A Parse error with the detail "Section 1 too short" shows "Parse
// error: Section 1 too short".
GribError::GribError(Kind kind, std::string detail, std::uint16_t template_number, std::error_code io)
    : kind_(kind), detail_(std::move(detail)), template_(template_number), io_(io) {
  const char* shape = kKindFormats[static_cast<std::size_t>(kind_)];
  // The detail goes in as an argument, so braces inside it are printed, not read as placeholders.
  // "data representation" with number 7 gives "Unsupported data representation template: 7".
  display_ = kind_ == Kind::UnsupportedTemplate ? fmt::format(fmt::runtime(shape), detail_, template_)
                                                : fmt::format(fmt::runtime(shape), detail_);
}

// Keeps the code beside its message, so a caller can test io_error() without reading text; the 0
// only fills the template number's place.
GribError GribError::io(std::error_code code) { return GribError(Kind::Io, code.message(), 0, code); }

// The detail should be a noun phrase, since it lands between "Unsupported" and "template".
GribError GribError::unsupported_template(std::uint16_t template_number, std::string detail) {
  return GribError(Kind::UnsupportedTemplate, std::move(detail), template_number);
}

}  // namespace fieldcodec
