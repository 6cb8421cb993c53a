#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace ombrix_core {

// The core error. Every variant has one fixed display text (see error.cpp);
// the outer errors of the catalogue and data-access layers wrap it and show it
// unchanged. Thrown by the constructors and parsers of this library.
class OmbrixError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    InvalidGridShape,
    InvalidFieldDataLength,
    UnknownModel,
    UnknownSource,
    InvalidCycleDate,
    InvalidCycleHour,
    InvalidTimeStamp,
    InvalidForecastHour,
    EmptyPressureLevels,
    InvalidPressureLevel,
    EmptyHybridLevels,
    InvalidHybridLevel,
  };

  static OmbrixError invalid_grid_shape(std::size_t nx, std::size_t ny);
  static OmbrixError invalid_field_data_length(std::size_t expected, std::size_t actual);
  static OmbrixError unknown_model(std::string text);
  static OmbrixError unknown_source(std::string text);
  static OmbrixError invalid_cycle_date(std::string text);
  static OmbrixError invalid_cycle_hour(std::uint8_t hour);
  static OmbrixError invalid_time_stamp(std::string text);
  static OmbrixError invalid_forecast_hour(std::uint16_t hour);
  static OmbrixError empty_pressure_levels();
  static OmbrixError invalid_pressure_level(std::size_t index, float value);
  static OmbrixError empty_hybrid_levels();
  static OmbrixError invalid_hybrid_level(std::size_t index, std::uint16_t value);

  Kind kind() const { return kind_; }
  // Members, by variant: the two sizes (nx/ny, expected/actual, index),
  // the text (model, source, date, time stamp) and the numbers.
  std::size_t first() const { return first_; }
  std::size_t second() const { return second_; }
  const std::string& text() const { return text_; }
  double number() const { return number_; }

  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

  friend bool operator==(const OmbrixError& a, const OmbrixError& b) {
    return a.kind_ == b.kind_ && a.display_ == b.display_;
  }

 private:
  OmbrixError(Kind kind, std::size_t first, std::size_t second, std::string text, double number);

  Kind kind_;
  std::size_t first_;
  std::size_t second_;
  std::string text_;
  double number_;
  std::string display_;
};

}  // namespace ombrix_core
