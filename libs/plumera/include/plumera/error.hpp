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
  // A non-finite option, an entrainment rate outside [0, kMaxEntrainmentRate],
  // a mixed layer without depth or an inflow layer upside down.
  OptionOutOfRange = 6,
};

// The largest entrainment rate (per metre) the 20 m ascent steps can carry: at
// 1/20 per metre one step mixes in as much environment as the parcel holds,
// and beyond it the parcel overshoots the environment and the ascent diverges.
inline constexpr double kMaxEntrainmentRate = 0.05;

std::string_view describe(EcapeParcelError error);

// An option text that names no known value; keeps its own copy of the text.
struct InvalidValueError {
  std::string value;
  std::string_view option;

  std::string message() const;
};

}  // namespace plumera
