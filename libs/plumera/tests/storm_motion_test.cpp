/*
 * Pins the text parsing of StormMotionType from both sides: accepted spellings must map to the
 * right enumerator, and rejected ones must give an error that carries the input and the option's
 * name.
 */
#include "plumera/storm_motion.hpp"

#include <gtest/gtest.h>

namespace plumera {
namespace {

TEST(StormMotionType, ParsesNamesAndAliasesAfterNormalising) {
  // Case, outer blanks and the separator (space, hyphen, underscore) vary across the rows.
  const std::pair<const char*, StormMotionType::Value> cases[] = {
      {"right_moving", StormMotionType::RightMoving}, {"  Bunkers-RM \t", StormMotionType::RightMoving},
      {"RM", StormMotionType::RightMoving},           {"bunkers right", StormMotionType::RightMoving},
      {"left-moving", StormMotionType::LeftMoving},   {"LM", StormMotionType::LeftMoving},
      {"bunkers_lm", StormMotionType::LeftMoving},    {"Mean Wind", StormMotionType::MeanWind},
      {"meanwind", StormMotionType::MeanWind},        {"mw", StormMotionType::MeanWind},
      {"User-Defined", StormMotionType::UserDefined}, {"custom", StormMotionType::UserDefined},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = StormMotionType::parse_normalized(text);
    // Stops the test before value() is read from a failed parse.
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(parsed.value(), expected) << text;
  }
}

TEST(StormMotionType, UnknownTextKeepsItsOwnCopyAndTheOptionName) {
  // Near misses: one stray "!" or a bare "bunkers", which names no side, must fail.
  for (const char* text : {"northwest", "", "right moving!", "bunkers"}) {
    const auto parsed = StormMotionType::parse_normalized(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().value, text);
    EXPECT_EQ(parsed.error().option, "storm_motion_type");
    // Only the option's name is required, so the wording may change.
    EXPECT_NE(parsed.error().message().find("storm_motion_type"), std::string::npos);
  }
}

}  // namespace
}  // namespace plumera
