#pragma once
// Every error the sounding library can report, with its display text. The
// texts are in src/error.cpp, one table for the whole library.

#include <cstddef>
#include <string>

namespace sondrix {

namespace profile {

// Why a sounding profile could not be built.
struct ProfileError {
  enum class Kind {
    InvalidArrayLength,     // message: which columns disagree
    AllPressuresBelow100,
    NoValidTemperature,
    ParseError,             // message: what could not be parsed
  };
  Kind kind;
  std::string message;

  static ProfileError invalid_array_length(std::string message) { return {Kind::InvalidArrayLength, std::move(message)}; }
  static ProfileError all_pressures_below_100() { return {Kind::AllPressuresBelow100, {}}; }
  static ProfileError no_valid_temperature() { return {Kind::NoValidTemperature, {}}; }
  static ProfileError parse_error(std::string message) { return {Kind::ParseError, std::move(message)}; }
};

std::string display(const ProfileError& error);

}  // namespace profile

namespace winds {

// Why a wind quantity could not be computed. The callers in this library
// turn every error into NaN; the texts are for diagnostics.
struct WindError {
  enum class Kind {
    InsufficientData,  // message: what is missing ("wind", "pressure", ...)
    TooFewPoints,      // needed, found
    InvalidInput,      // message: the unusable parameter or degenerate vector
  };
  Kind kind;
  std::string message;
  std::size_t needed = 0;
  std::size_t found = 0;

  static WindError insufficient_data(std::string what) { return {Kind::InsufficientData, std::move(what)}; }
  static WindError too_few_points(std::size_t needed, std::size_t found) {
    return {Kind::TooFewPoints, {}, needed, found};
  }
  static WindError invalid_input(std::string message) { return {Kind::InvalidInput, std::move(message)}; }
};

std::string display(const WindError& error);

}  // namespace winds

}  // namespace sondrix
