/*
 * Maps a user's spelling of a storm motion type to its value. The text is trimmed, lowercased and
 * given underscores, then compared with a table of accepted names; an unknown name returns an
 * error.
 */
#include "plumera/storm_motion.hpp"

#include <array>
#include <string>
#include <utility>

namespace plumera {

namespace {

constexpr std::string_view kOptionName = "storm_motion_type";

// Names must be stored in the form normalize produces, or they can never match. Several spellings
// may share a value.
constexpr std::array<std::pair<std::string_view, StormMotionType::Value>, 17> kNames = {{
    {"right_moving", StormMotionType::RightMoving},
    {"right", StormMotionType::RightMoving},
    {"rm", StormMotionType::RightMoving},
    {"bunkers_right", StormMotionType::RightMoving},
    {"bunkers_rm", StormMotionType::RightMoving},
    {"left_moving", StormMotionType::LeftMoving},
    {"left", StormMotionType::LeftMoving},
    {"lm", StormMotionType::LeftMoving},
    {"bunkers_left", StormMotionType::LeftMoving},
    {"bunkers_lm", StormMotionType::LeftMoving},
    {"mean_wind", StormMotionType::MeanWind},
    {"meanwind", StormMotionType::MeanWind},
    {"mean", StormMotionType::MeanWind},
    {"mw", StormMotionType::MeanWind},
    {"user_defined", StormMotionType::UserDefined},
    {"user", StormMotionType::UserDefined},
    {"custom", StormMotionType::UserDefined},
}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// " Bunkers-Right " becomes "bunkers_right". Tabs and line breaks are removed at the ends only;
// inside the text they stay and prevent a match.
std::string normalize(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == '-') c = '_';
  }
  return out;
}

}  // namespace

Result<StormMotionType, InvalidValueError> StormMotionType::parse_normalized(std::string_view text) {
  const std::string key = normalize(text);
  for (const auto& [name, value] : kNames) {
    if (name == key) return StormMotionType(value);
  }
  // The error carries the text as the caller wrote it, not the normalized key.
  return InvalidValueError{std::string(text), kOptionName};
}

}  // namespace plumera
