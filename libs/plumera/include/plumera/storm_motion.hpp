#pragma once
// Which storm motion the parcel model uses for its storm-relative inflow.
#include <cstdint>
#include <string_view>

#include "plumera/error.hpp"
#include "plumera/result.hpp"

namespace plumera {

class StormMotionType {
 public:
  enum Value : std::uint8_t { RightMoving = 0, LeftMoving = 1, MeanWind = 2, UserDefined = 3 };

  constexpr StormMotionType(Value value = RightMoving) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // Trims white space, lowers ASCII letters and turns spaces and hyphens into
  // underscores before looking the text up among the known names and aliases.
  static Result<StormMotionType, InvalidValueError> parse_normalized(std::string_view text);

 private:
  Value value_;
};

}  // namespace plumera
