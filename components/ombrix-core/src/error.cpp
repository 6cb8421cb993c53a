/*
 * Builds each core error's message once, at construction, and keeps the raw arguments beside it.
 * The factories fill the constructor's general slots, two sizes, a text and a number, with zero or
 * empty where a kind has no use for one. The constructor then hands the slots that the kind needs
 * to its message template, which is found by using the kind as an index.
 */
#include "ombrix_core/error.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace ombrix_core {
namespace {

// Every message the core library can say, by variant, in variant order.
constexpr std::array<std::string_view, 12> kDisplay = {
    "invalid grid shape: nx={}, ny={}",
    "invalid field data length: expected {}, got {}",
    "unknown model '{}'",
    "unknown source '{}'",
    "invalid cycle date '{}', expected YYYYMMDD",
    "invalid cycle hour {}, expected 0..23",
    "invalid UTC timestamp '{}', expected YYYY-MM-DDTHH:MM:SSZ",
    "invalid forecast hour {}",
    "pressure-level volume requires at least one level",
    "invalid pressure level at index {}: {}",
    "hybrid-level volume requires at least one level",
    "invalid hybrid level at index {}: {}",
};

// The template is picked at run time, so fmt cannot check it while compiling. A template with more
// placeholders than the constructor passes arguments makes fmt throw format_error instead, so a
// change to a message's placeholders must go together with its case in the constructor.
template <typename... Args>
std::string render(OmbrixError::Kind kind, Args&&... args) {
  return fmt::format(fmt::runtime(kDisplay[static_cast<std::size_t>(kind)]), std::forward<Args>(args)...);
}

}  // namespace

OmbrixError::OmbrixError(Kind kind, std::size_t first, std::size_t second, std::string text, double number)
    : kind_(kind), first_(first), second_(second), text_(std::move(text)), number_(number) {
  // The cases read text_ and not the parameter text, which the initializer list has already moved
  // from.
  switch (kind) {
    case Kind::InvalidGridShape:
    case Kind::InvalidFieldDataLength:
      display_ = render(kind, first_, second_);
      break;
    case Kind::UnknownModel:
    case Kind::UnknownSource:
    case Kind::InvalidCycleDate:
    case Kind::InvalidTimeStamp:
      display_ = render(kind, text_);
      break;
    case Kind::InvalidCycleHour:
    case Kind::InvalidForecastHour:
      display_ = render(kind, first_);
      break;
    case Kind::EmptyPressureLevels:
    case Kind::EmptyHybridLevels:
      display_ = render(kind);
      break;
    // The level is kept as a double, and formatting that double would show digits of the widening:
    // 0.1f would read 0.10000000149011612. Every float survives the trip to double and back
    // unchanged.
    case Kind::InvalidPressureLevel:
      // Shortest text that reads back to the same 32-bit value.
      display_ = render(kind, first_, static_cast<float>(number_));
      break;
    // A hybrid level is a whole number, so it travels in the second size slot and number_ stays 0.
    case Kind::InvalidHybridLevel:
      display_ = render(kind, first_, second_);
      break;
  }
}

OmbrixError OmbrixError::invalid_grid_shape(std::size_t nx, std::size_t ny) {
  return {Kind::InvalidGridShape, nx, ny, {}, 0.0};
}
OmbrixError OmbrixError::invalid_field_data_length(std::size_t expected, std::size_t actual) {
  return {Kind::InvalidFieldDataLength, expected, actual, {}, 0.0};
}
OmbrixError OmbrixError::unknown_model(std::string text) { return {Kind::UnknownModel, 0, 0, std::move(text), 0.0}; }
OmbrixError OmbrixError::unknown_source(std::string text) { return {Kind::UnknownSource, 0, 0, std::move(text), 0.0}; }
OmbrixError OmbrixError::invalid_cycle_date(std::string text) {
  return {Kind::InvalidCycleDate, 0, 0, std::move(text), 0.0};
}
// The hour is widened into the first size slot; 24 gives "invalid cycle hour 24, expected 0..23".
OmbrixError OmbrixError::invalid_cycle_hour(std::uint8_t hour) { return {Kind::InvalidCycleHour, hour, 0, {}, 0.0}; }
OmbrixError OmbrixError::invalid_time_stamp(std::string text) {
  return {Kind::InvalidTimeStamp, 0, 0, std::move(text), 0.0};
}
OmbrixError OmbrixError::invalid_forecast_hour(std::uint16_t hour) {
  return {Kind::InvalidForecastHour, hour, 0, {}, 0.0};
}
OmbrixError OmbrixError::empty_pressure_levels() { return {Kind::EmptyPressureLevels, 0, 0, {}, 0.0}; }
OmbrixError OmbrixError::invalid_pressure_level(std::size_t index, float value) {
  return {Kind::InvalidPressureLevel, index, 0, {}, static_cast<double>(value)};
}
OmbrixError OmbrixError::empty_hybrid_levels() { return {Kind::EmptyHybridLevels, 0, 0, {}, 0.0}; }
OmbrixError OmbrixError::invalid_hybrid_level(std::size_t index, std::uint16_t value) {
  return {Kind::InvalidHybridLevel, index, value, {}, 0.0};
}

}  // namespace ombrix_core
