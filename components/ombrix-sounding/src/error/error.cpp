// Every text the sounding bridge can show, in one place.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "ombrix_sounding/error.hpp"

namespace ombrix_sounding::error {

// The factories fill the error by position: kind, field, expected, actual, message, profile error.
// Slots a kind has no use for stay zero or empty, so a new member of the struct must be matched in
// each of them.
SoundingBridgeError SoundingBridgeError::too_few_values(std::string field, std::size_t minimum, std::size_t actual) {
  return {Kind::TooFewValues, std::move(field), minimum, actual, {}, {}};
}
SoundingBridgeError SoundingBridgeError::length_mismatch(std::string field, std::size_t expected,
                                                         std::size_t actual) {
  return {Kind::LengthMismatch, std::move(field), expected, actual, {}, {}};
}
SoundingBridgeError SoundingBridgeError::invalid_data(std::string field, std::string detail) {
  return {Kind::InvalidData, std::move(field), 0, 0, std::move(detail), {}};
}
SoundingBridgeError SoundingBridgeError::invalid_profile(sondrix::profile::ProfileError error) {
  return {Kind::InvalidProfile, {}, 0, 0, {}, std::move(error)};
}
SoundingBridgeError SoundingBridgeError::image(std::string message) {
  return {Kind::Image, {}, 0, 0, std::move(message), {}};
}
SoundingBridgeError SoundingBridgeError::io(std::string message) {
  return {Kind::Io, {}, 0, 0, std::move(message), {}};
}

std::string display(const SoundingBridgeError& e) {
  using Kind = SoundingBridgeError::Kind;
  // Each kind reads just the slots its factory filled. Image and I/O errors carry a finished
  // sentence and are shown as given.
  switch (e.kind) {
    case Kind::TooFewValues: return fmt::format("field `{}` needs at least {} values, got {}", e.field, e.expected, e.actual);
    case Kind::LengthMismatch: return fmt::format("field `{}` length mismatch: expected {}, got {}", e.field, e.expected, e.actual);
    case Kind::InvalidData: return fmt::format("field `{}` contains invalid data: {}", e.field, e.message);
    case Kind::InvalidProfile: return sondrix::profile::display(e.profile);
    case Kind::Image:
    case Kind::Io: return e.message;
  }
  // Reached just when the kind matches none of the cases above; the text is then empty.
  return {};
}

// Writes a number without an exponent, using the fewest digits that still read back as the same
// double.
std::string plain_number(double value) {
  // NaN and the infinities leave first because the layout below depends on finding an exponent.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits in scientific form, then laid out plainly.
  char buf[64];
  // The longest shortest-form double takes 24 characters, so the buffer cannot run out and the
  // result code needs no test.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  // atoi takes the sign and the leading zeros of the exponent: "+03" gives 3 and "-04" gives -4.
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  std::string out;
  // The sign is set aside so that the digits can be counted alone. Negative zero keeps its sign
  // and prints as "-0".
  if (!mantissa.empty() && mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // For 1013.25 the scientific form is 1.01325e+03: the digits are 101325 and point is 4, so the
  // last branch cuts them into 1013 and 25.
  const int point = exponent + 1;  // digits before the decimal point
  // For 0.00025 the digits are 25 and point is -3, so three zeros go between "0." and the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // Whole numbers get their trailing zeros back: 850 is 8.5e+02, digits 85 with point 3, so one
    // zero is added. Zero itself has one digit and point 1 and prints as "0".
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace ombrix_sounding::error
