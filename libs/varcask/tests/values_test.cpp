/*
 * Checks how attribute values convert to doubles and strings, with no file involved. Values are
 * built in place from the variant's alternatives, and a conversion that does not apply must give
 * nullopt rather than throw.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "varcask/varcask.hpp"

namespace {

using varcask::Attribute;
using varcask::AttributeValue;
using varfile::types::NcAttrValue;

// Integers beyond 2^53 round to the nearest double: 2^64 - 1 becomes 2^64, and 2^53 + 1 lies
// halfway and goes to the even 2^53. Text is not parsed, so "12" gives nothing.
TEST(AttributeValue, AsF64) {
  struct Case { const char* what; NcAttrValue value; std::optional<double> expected; };
  const Case cases[] = {
      {"empty doubles", std::vector<double>{}, std::nullopt},
      {"ubytes", std::vector<std::uint8_t>{200}, 200.0},
      {"bytes", std::vector<std::int8_t>{-56}, -56.0},
      {"uint64 max", std::vector<std::uint64_t>{~std::uint64_t{0}}, 18446744073709551616.0},
      {"int64", std::vector<std::int64_t>{(1ll << 53) + 1}, 9007199254740992.0},
      {"float widened", std::vector<float>{0.1f}, static_cast<double>(0.1f)},
      {"chars", std::string("12"), std::nullopt},
      {"strings", std::vector<std::string>{"1"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AttributeValue{c.value}.as_f64(), c.expected) << c.what;
}

TEST(AttributeValue, AsF64Vec) {
  EXPECT_EQ(AttributeValue{std::string("x")}.as_f64_vec(), std::nullopt);
  const AttributeValue empty_shorts{std::vector<std::int16_t>{}};
  // An empty numeric list converts to an empty vector, whereas as_f64 has no element to return and
  // gives nullopt.
  EXPECT_EQ(empty_shorts.as_f64_vec(), std::vector<double>{});
  const AttributeValue uints{std::vector<std::uint32_t>{1, 4294967295u}};
  EXPECT_EQ(uints.as_f64_vec(), (std::vector<double>{1.0, 4294967295.0}));
}

// A string list counts as a string only when it holds exactly one element. The extra parentheses
// keep the commas inside the braces from splitting the macro's arguments.
TEST(Attribute, AsString) {
  EXPECT_EQ((Attribute{"a", {std::string("text")}}.as_string()), "text");
  EXPECT_EQ((Attribute{"a", {std::vector<std::string>{"one"}}}.as_string()), "one");
  EXPECT_EQ((Attribute{"a", {std::vector<std::string>{"one", "two"}}}.as_string()), std::nullopt);
  EXPECT_EQ((Attribute{"a", {std::vector<std::string>{}}}.as_string()), std::nullopt);
  EXPECT_EQ((Attribute{"a", {std::vector<std::int32_t>{1}}}.as_string()), std::nullopt);
}

}  // namespace
