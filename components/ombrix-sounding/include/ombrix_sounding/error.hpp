#pragma once
// The one error of the sounding bridge, with every display text it can show
// (the texts live in src/error/error.cpp).

#include <cstddef>
#include <string>

#include "sondrix/error.hpp"

namespace ombrix_sounding::error {

struct SoundingBridgeError {
  enum class Kind { TooFewValues, LengthMismatch, InvalidData, InvalidProfile, Image, Io };
  Kind kind;
  std::string field;     // TooFewValues, LengthMismatch, InvalidData
  std::size_t expected = 0;  // the minimum (TooFewValues) or the expected count
  std::size_t actual = 0;
  std::string message;   // InvalidData's detail; Image's and Io's own text
  sondrix::profile::ProfileError profile{};

  static SoundingBridgeError too_few_values(std::string field, std::size_t minimum, std::size_t actual);
  static SoundingBridgeError length_mismatch(std::string field, std::size_t expected, std::size_t actual);
  static SoundingBridgeError invalid_data(std::string field, std::string detail);
  static SoundingBridgeError invalid_profile(sondrix::profile::ProfileError error);
  static SoundingBridgeError image(std::string message);
  static SoundingBridgeError io(std::string message);
};

std::string display(const SoundingBridgeError& error);

// The shortest decimal text that reads back to the same double, never in
// exponent form (850, 850.5, 0.0000001); "NaN", "inf", "-inf" otherwise.
std::string plain_number(double value);

}  // namespace ombrix_sounding::error
