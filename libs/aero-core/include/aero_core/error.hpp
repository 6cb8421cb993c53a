#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace aero_core::error {

// The error vocabulary of the download library; every message lives in one table (src/error/error.cpp).
enum class VantorErrorKind : std::uint8_t {
  Grib2Parse,
  Grib2Unpack,
  UnsupportedTemplate,
  Http,
  HttpStatus,
  Io,
  ModelNotFound,
  NoData,
  InvalidArgument,
};

class VantorError {
 public:
  static VantorError grib2_parse(std::string text);
  static VantorError grib2_unpack(std::string text);
  static VantorError unsupported_template(std::uint16_t template_number, std::string text);
  static VantorError http(std::string text);
  static VantorError http_status(std::uint16_t status, std::string text);
  static VantorError io(std::error_code code);
  static VantorError model_not_found(std::string text);
  static VantorError no_data(std::string text);
  static VantorError invalid_argument(std::string text);

  VantorErrorKind kind() const noexcept { return kind_; }
  // The template number of UnsupportedTemplate or the status of HttpStatus; 0 otherwise.
  std::uint16_t number() const noexcept { return number_; }
  const std::string& text() const noexcept { return text_; }
  std::error_code io_code() const noexcept { return io_code_; }

  // The display text, e.g. "HTTP error: HTTP request failed for ...".
  std::string to_string() const;

 private:
  VantorError(VantorErrorKind kind, std::uint16_t number, std::string text, std::error_code code = {})
      : kind_(kind), number_(number), text_(std::move(text)), io_code_(code) {}

  VantorErrorKind kind_;
  std::uint16_t number_;
  std::string text_;
  std::error_code io_code_;
};

}  // namespace aero_core::error
