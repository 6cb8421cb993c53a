#pragma once
// The decoder's one error type. Every text it can show lives in src/error.cpp.
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace fieldcodec {

// Every fixed text the decoder reports, by name; the format strings are in error.cpp.
enum class GribText : std::uint16_t {
  // reader range failures
  ReadU8Range, ReadU16Range, ReadU32Range, ReadU64Range,
  // message scan and section walk
  UnsupportedEdition, MessageBeyondFile, MessageTooShort, TruncatedSectionHeader, InvalidSectionLength,
  Section1TooShort, InvalidDate, InvalidTime,
  Section3TooShort, Template0TooShort, Template1TooShort, Template10TooShort, Template20TooShort,
  Template30TooShort, Template40TooShort, Template90TooShort,
  Section4TooShort, Section5TooShort, SimplePackingTooShort, ComplexPackingTooShort,
  ComplexSpatialTooShort, CcsdsPackingTooShort, Section6TooShort,
  // unpacking
  TooManyPoints, ZeroPoints, IeeeBitsPerValue, SpatialHeaderBeyondData, GroupDescriptorsBeyondData,
  TooManyGroups, GroupLengthsExceedGrid,
  // JPEG 2000
  Jpeg2000Detection, Jpeg2000Stream, Jpeg2000Decoder, Jpeg2000Setup, Jpeg2000Header, Jpeg2000Decode,
  Jpeg2000NoComponents, Jpeg2000NoData, Jpeg2000TooLarge,
  // PNG
  PngDecode, PngFrame,
  // CCSDS
  AecDecode, AecBitsPerSampleTooLarge, AecZeroSpace, AecSeIndex, AecBadBlockSize,
  AecTooManySamples,
  // unsupported template detail
  DataRepresentationDetail,
};

// Format string of one text (fmt syntax).
const char* grib_text(GribText text);

class GribError : public std::exception {
 public:
  enum class Kind : std::uint8_t { Io, Parse, Unpack, UnsupportedTemplate };

  static GribError io(std::error_code code);
  static GribError unsupported_template(std::uint16_t template_number, std::string detail);

  template <class... Args>
  static GribError parse(GribText text, Args&&... args) {
    return GribError(Kind::Parse, format(text, std::forward<Args>(args)...));
  }
  template <class... Args>
  static GribError unpack(GribText text, Args&&... args) {
    return GribError(Kind::Unpack, format(text, std::forward<Args>(args)...));
  }

  Kind kind() const noexcept { return kind_; }
  // The payload: the inner text for Parse and Unpack, the detail for UnsupportedTemplate.
  const std::string& detail() const noexcept { return detail_; }
  std::uint16_t template_number() const noexcept { return template_; }
  // The inner I/O error of an Io failure (the error's source), empty otherwise.
  std::error_code io_error() const noexcept { return io_; }
  // The display text.
  const char* what() const noexcept override { return display_.c_str(); }

  template <class... Args>
  static std::string format(GribText text, Args&&... args) {
    return fmt::format(fmt::runtime(grib_text(text)), std::forward<Args>(args)...);
  }

 private:
  GribError(Kind kind, std::string detail, std::uint16_t template_number = 0, std::error_code io = {});

  Kind kind_;
  std::string detail_;
  std::uint16_t template_ = 0;
  std::error_code io_;
  std::string display_;
};

}  // namespace fieldcodec
