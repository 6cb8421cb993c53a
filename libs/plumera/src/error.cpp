/*
 * Turns error values into readable text: parcel errors through a table indexed by the enum's
 * numeric value, invalid options through a format string.
 */
#include "plumera/error.hpp"

#include <array>

#include <fmt/format.h>

namespace plumera {

namespace {

// Entry i belongs to the enumerator whose numeric value is i, so the two lists must change
// together.
constexpr std::array<std::string_view, 7> kParcelErrorTexts = {
    "profile lists have different lengths",
    "profile is empty or has fewer than two levels",
    "pressure must decrease strictly with height",
    "height must increase strictly from level to level",
    "profile holds a non-finite value",
    "unsupported parcel type",
    "option is non-finite or out of range",
};

constexpr std::string_view kInvalidValueFormat = "invalid value '{}' for {}";

}  // namespace

std::string_view describe(EcapeParcelError error) {
  // A negative value wraps to a huge index and gets the fallback text too.
  const auto index = static_cast<std::size_t>(error);
  return index < kParcelErrorTexts.size() ? kParcelErrorTexts[index] : "unknown parcel error";
}

std::string InvalidValueError::message() const {
  return fmt::format(fmt::runtime(kInvalidValueFormat), value, option);
}

}  // namespace plumera
