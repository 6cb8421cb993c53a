/*
 * Builds the library's errors through one factory per kind and renders them as display text. Each
 * factory stores a kind, a number and a text; to_string uses the kind as an index into kDisplay
 * and fills that pattern. The table and the enum must therefore keep the same order.
 */
#include "aero_core/error.hpp"

#include <fmt/format.h>

#include <array>

namespace aero_core::error {

namespace {

// Display texts by variant, in declaration order. Placeholders take the number (when the
// variant has one) and then the text.
constexpr std::array<const char*, 9> kDisplay = {
    "GRIB2 parse error: {}",   // Grib2Parse
    "GRIB2 unpack error: {}",  // Grib2Unpack
    "Unsupported template {}: {}",  // UnsupportedTemplate
    "HTTP error: {}",          // Http
    "HTTP status {}: {}",      // HttpStatus
    "IO error: {}",            // Io
    "Model not found: {}",     // ModelNotFound
    "No data: {}",             // NoData
    "Invalid argument: {}",    // InvalidArgument
};

}  // namespace

VantorError VantorError::grib2_parse(std::string text) { return {VantorErrorKind::Grib2Parse, 0, std::move(text)}; }
VantorError VantorError::grib2_unpack(std::string text) { return {VantorErrorKind::Grib2Unpack, 0, std::move(text)}; }
VantorError VantorError::unsupported_template(std::uint16_t template_number, std::string text) {
  return {VantorErrorKind::UnsupportedTemplate, template_number, std::move(text)};
}
VantorError VantorError::http(std::string text) { return {VantorErrorKind::Http, 0, std::move(text)}; }
VantorError VantorError::http_status(std::uint16_t status, std::string text) {
  return {VantorErrorKind::HttpStatus, status, std::move(text)};
}
// The system's message becomes the text at once, and the code itself is stored beside it.
VantorError VantorError::io(std::error_code code) { return {VantorErrorKind::Io, 0, code.message(), code}; }
VantorError VantorError::model_not_found(std::string text) { return {VantorErrorKind::ModelNotFound, 0, std::move(text)}; }
VantorError VantorError::no_data(std::string text) { return {VantorErrorKind::NoData, 0, std::move(text)}; }
VantorError VantorError::invalid_argument(std::string text) {
  return {VantorErrorKind::InvalidArgument, 0, std::move(text)};
}

std::string VantorError::to_string() const {
  // The index is not checked against the table, so a new kind needs its pattern in kDisplay at the
  // matching position.
  const char* pattern = kDisplay[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case VantorErrorKind::UnsupportedTemplate:
    case VantorErrorKind::HttpStatus:
      // These two patterns have two placeholders, number first: status 404 with text "x" gives
      // "HTTP status 404: x".
      return fmt::format(fmt::runtime(pattern), number_, text_);
    default:
      // The number is left out here, since the single placeholder would otherwise print it instead
      // of the text.
      return fmt::format(fmt::runtime(pattern), text_);
  }
}

}  // namespace aero_core::error
