/*
 * Checks the JSON boundary of the Python interface in both directions. On the way in, a small
 * record is read through read_request, which turns each refusal into a ValueError with a prefix
 * and a position. On the way out, pretty_json must produce text that a JSON reader takes back, or
 * raise a RuntimeError.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "ombrix_core/json_forms.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

namespace core_json = ombrix_core::json;

// A request record shaped like the point-store requests: all members optional,
// one with alternative names.
struct StoreRequest {
  std::optional<std::string> store_id;
  std::optional<ombrix_core::GeoPoint> point;
  std::optional<std::uint16_t> forecast_hour_start;
};

StoreRequest read_store_request(const core_json::Value& value) {
  // The place in this table is the index passed to record.get below, so both must change together.
  // Alternative names share the slot of the main one: get(2) finds fhour_start too.
  static constexpr std::array<core_json::FieldSpec, 3> kFields = {
      {{"store_id"}, {"point"}, {"forecast_hour_start", {"fhour_start", "forecastHourStart"}}}};
  const core_json::RecordReader record(value, "StoreRequest", kFields);
  StoreRequest r;
  r.store_id = core_json::read_optional(record.get(0), core_json::read_string);
  r.point = core_json::read_optional(record.get(1), ombrix_core::read_geo_point);
  r.forecast_hour_start = core_json::read_optional(record.get(2), core_json::read_u16);
  return r;
}

constexpr std::string_view kPrefix = "Invalid sample-point-timeseries-store request: ";

std::string request_error(std::string_view text) {
  try {
    read_request(text, kPrefix, read_store_request);
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::ValueError);
    return e.message();
  }
  return "read";
}

TEST(ReadRequest, MessagesCarryThePrefixAndPosition) {
  // The position is where the reader stood when it noticed the problem. For 70000 that is column
  // 21, its last digit. The duplicate is noticed at column 40, the closing quote of the second
  // name, before its value is read, and is reported under the main name although the first
  // spelling differed. A missing field shows only at the closing brace of its object, column 24.
  // The 128th open bracket already exceeds the nesting limit.
  const std::pair<std::string, std::string> cases[] = {
      {"{}x", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"store_id": 5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"fhour_start": 1, "forecast_hour_start": 2})", "duplicate field `forecast_hour_start` at line 1 column 40"},
      {R"({"fhour_start": 70000})", "invalid value: integer `70000`, expected u16 at line 1 column 21"},
      {R"({"point": {"lat_deg": 1}})", "missing field `lon_deg` at line 1 column 24"},
      {"[1, 2]", "invalid type: sequence, expected struct StoreRequest at line 1 column 6"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 128"},
      {"{\n  \"store_id\": \"a\",\n}", "trailing comma at line 3 column 1"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(request_error(text), std::string(kPrefix) + message) << text;
}

TEST(ReadRequest, NullIsAbsentAndUndeclaredMembersAreIgnored) {
  // `extra` appears twice without complaint: only a declared member may not be repeated. The hour
  // comes in under its third spelling.
  const StoreRequest r =
      read_request(R"( {"store_id": null, "extra": {"deep": [1]}, "forecastHourStart": 7, "extra": 1} )", kPrefix,
                   read_store_request);
  EXPECT_FALSE(r.store_id);
  EXPECT_FALSE(r.point);
  EXPECT_EQ(r.forecast_hour_start, 7);
}

TEST(PrettyJson, WriterFailureIsARuntimeError) {
  // The byte ff cannot occur in UTF-8, so the JSON library throws while writing the string. The
  // caller's request is not at fault, hence RuntimeError and not ValueError.
  nlohmann::ordered_json bad = std::string("\xff");
  try {
    pretty_json(bad);
    ADD_FAILURE();
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::RuntimeError);
    EXPECT_NE(e.message().find("invalid UTF-8"), std::string::npos);
  }
  EXPECT_EQ(pretty_json(nlohmann::ordered_json::array()), "[]");
  EXPECT_EQ(pretty_json(nlohmann::ordered_json{1, 2}), "[\n  1,\n  2\n]");
}

// Every reply is written by pretty_json: a value no JSON number can carry
// comes out as null, never as a bare word a JSON reader refuses, and the
// largest finite magnitudes read back exactly.
TEST(PrettyJson, NonFiniteNumbersAreNullAndHugeOnesReadBack) {
  struct Case {
    double value;
    const char* text;
  };
  // Negative zero keeps its sign. The last two values are 2^63 and the double just below it, 1024
  // less; they are written as floating point with an exponent, and 16 digits are enough to tell
  // them apart.
  const Case cases[] = {
      {NAN, "null"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
      {-0.0, "-0.0"},
      {1e300, "1e+300"},
      {-1e300, "-1e+300"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {9223372036854774784.0, "9.223372036854775e+18"},
  };
  for (const auto& c : cases) {
    // The nested braces make an object, because the inner list is a pair that starts with a
    // string. The flat {1, 2} above makes an array.
    const std::string text = pretty_json(nlohmann::ordered_json{{"v", c.value}});
    EXPECT_EQ(text, std::string("{\n  \"v\": ") + c.text + "\n}") << c.value;
    const auto back = nlohmann::json::parse(text);
    if (std::isfinite(c.value)) {
      // Compares numerically, and -0.0 equals 0.0, so the sign of zero is held by the text
      // comparison above alone.
      EXPECT_EQ(back["v"].get<double>(), c.value);
    } else {
      EXPECT_TRUE(back["v"].is_null());
    }
  }
}

}  // namespace
}  // namespace ombrix_python
