// The display texts of every error of the sounding library.
#include "sondrix/error.hpp"

namespace sondrix {

namespace profile {

// Turns an error into one line of text by its kind, adding the message or the counts only for
// kinds that use them. Neither switch has a default, so a kind outside its cases falls through to
// the empty string.
std::string display(const ProfileError& error) {
  switch (error.kind) {
    case ProfileError::Kind::InvalidArrayLength:
      return "invalid array length: " + error.message;
    case ProfileError::Kind::AllPressuresBelow100:
      return "all pressure values are below 100 hPa";
    case ProfileError::Kind::NoValidTemperature:
      return "no valid temperature data found";
    case ProfileError::Kind::ParseError:
      return "parse error: " + error.message;
  }
  return {};
}

}  // namespace profile

namespace winds {

std::string display(const WindError& error) {
  switch (error.kind) {
    case WindError::Kind::InsufficientData:
      return "insufficient data: " + error.message;
    case WindError::Kind::TooFewPoints:
      // The message is ignored here; needed 3 and found 1 give "too few points: need 3, found 1".
      return "too few points: need " + std::to_string(error.needed) + ", found " + std::to_string(error.found);
    case WindError::Kind::InvalidInput:
      return "invalid input: " + error.message;
  }
  return {};
}

}  // namespace winds

}  // namespace sondrix
