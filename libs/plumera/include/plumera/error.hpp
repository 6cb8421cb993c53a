#pragma once
// Every failure the parcel library can report, with its display text.
#include <cstdint>
#include <string>
#include <string_view>

namespace plumera {

// The codes are stable: callers store and compare them as bytes.
enum class EcapeParcelError : std::uint8_t {
  LengthMismatch = 0,
  EmptyProfile = 1,
  PressureNotDecreasing = 2,
  HeightNotIncreasing = 3,
  NonFiniteValue = 4,
  UnsupportedParcelType = 5,
};

std::string_view describe(EcapeParcelError error);

// An option text that names no known value; keeps its own copy of the text.
struct InvalidValueError {
  std::string value;
  std::string_view option;

  std::string message() const;
};

}  // namespace plumera
