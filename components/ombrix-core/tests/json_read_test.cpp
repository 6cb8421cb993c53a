/*
 * Pins the JSON parser, the typed readers and the record reader, chiefly through the exact wording
 * and position of their errors. Text is first parsed into a Value, which the readers then convert
 * to numbers, strings or lists. RecordReader looks up an object's members through a table of field
 * names and aliases. Faults in syntax, type, range and structure all arrive as ReadError, which
 * the helpers turn into text for comparison.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ombrix_core/json_read.hpp"

namespace ombrix_core::json {
namespace {

std::string read_error(std::string_view text) {
  try {
    parse(text);
  } catch (const ReadError& e) {
    return e.display();
  }
  return "no error";
}

TEST(JsonParse, SyntaxErrorsWithPositions) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{} \n x", "trailing characters at line 2 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1, ]", "trailing comma at line 1 column 5"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trve", "expected ident at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\uD800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(JsonParse, NestingDepthIsBounded) {
  const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  // The deepest document allowed reads as that many nested arrays around an empty one.
  const Value outer = parse(ok);
  const Value* level = &outer;
  // The outermost array counts as 1 and each step inward adds one, so "[[]]" would give 2. The
  // walk stops at the empty array in the middle.
  std::size_t depth = 1;
  while (level->kind == Value::Kind::Array && level->items.size() == 1) {
    level = &level->items.front();
    ++depth;
  }
  EXPECT_EQ(level->kind, Value::Kind::Array);
  EXPECT_TRUE(level->items.empty());
  EXPECT_EQ(depth, kMaxDepth);
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  // The column is written out as a number, so a change of kMaxDepth has to be matched here.
  EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 128");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(read_error(std::string(1000000, '[')).substr(0, 24), "recursion limit exceeded");
}

TEST(JsonParse, ValuesNumbersAndStrings) {
  const Value v = parse(R"( {"a": [1, -2, 2.5, 1e-400, 18446744073709551616, true, null], "b": "x\u00e9\ud83d\ude00\n"} )");
  ASSERT_EQ(v.kind, Value::Kind::Object);
  const auto& a = v.members[0].value.items;
  // Integers without a minus sign are stored as Unsigned; the -2 that follows is read from the
  // signed member instead.
  EXPECT_EQ(a[0].kind, Value::Kind::Unsigned);
  EXPECT_EQ(a[1].signed_number, -2);
  EXPECT_EQ(a[2].float_number, 2.5);
  // A number too small for a double becomes 0 without an error, whereas 1e400, too large for one,
  // is refused.
  EXPECT_EQ(a[3].float_number, 0.0);
  EXPECT_EQ(a[4].kind, Value::Kind::Float);  // beyond 64 bits: read as a float
  EXPECT_TRUE(a[5].boolean);
  EXPECT_TRUE(a[6].is_null());
  EXPECT_EQ(v.members[1].value.text, "x\xc3\xa9\xf0\x9f\x98\x80\n");
}

TEST(JsonConvert, TypeAndRangeMessages) {
  auto message = [](std::string_view text, auto read) {
    try {
      read(parse(text));
    } catch (const ReadError& e) {
      return e.display();
    }
    return std::string("no error");
  };
  // An integer outside the target's range is an invalid value, while a number of the wrong sort is
  // an invalid type. That is why -1 and 1.5 get different messages for u16. The position is the
  // end of the offending value.
  EXPECT_EQ(message("300", read_u8), "invalid value: integer `300`, expected u8 at line 1 column 3");
  EXPECT_EQ(message("-1", read_u16), "invalid value: integer `-1`, expected u16 at line 1 column 2");
  EXPECT_EQ(message("1.5", read_u16), "invalid type: floating point `1.5`, expected u16 at line 1 column 3");
  // A number written with a fraction is refused for integer types even when it is whole.
  EXPECT_EQ(message("2.0", read_u16), "invalid type: floating point `2.0`, expected u16 at line 1 column 3");
  EXPECT_EQ(message("\"ab\"", read_u8), "invalid type: string \"ab\", expected u8 at line 1 column 4");
  EXPECT_EQ(message("7", read_string), "invalid type: integer `7`, expected a string at line 1 column 1");
  EXPECT_EQ(message("null", read_string), "invalid type: null, expected a string at line 1 column 4");
  EXPECT_EQ(message("{}", read_bool), "invalid type: map, expected a boolean at line 1 column 2");
  // The error points at the element, not at the list: column 7 is the 1 inside the brackets.
  EXPECT_EQ(message("[\"a\", 1]", read_string_list),
            "invalid type: integer `1`, expected a string at line 1 column 7");
  EXPECT_EQ(message("\"a\"", read_string_list), "invalid type: string \"a\", expected a sequence at line 1 column 3");
  EXPECT_EQ(message("false", read_f64), "invalid type: boolean `false`, expected f64 at line 1 column 5");
  // The float reader takes integers too, but not booleans.
  EXPECT_EQ(read_f64(parse("-3")), -3.0);
  EXPECT_EQ(read_u16_list(parse("[0, 65535]")), (std::vector<std::uint16_t>{0, 65535}));
}

// A field's place in this table is the index passed to get and require, and its place in the array
// form, so reordering entries changes what those calls return. The first name is the one used in
// errors; the nested list holds aliases.
constexpr std::array<FieldSpec, 3> kFields = {{
    {"forecast_hour_start", {"fhour_start", "forecastHourStart"}},
    {"store_id"},
    {"method"},
}};

std::string record_error(std::string_view text) {
  try {
    RecordReader record(parse(text), "Request", kFields);
    // Only store_id is required here, so records without the other two fields raise no error.
    record.require(1);
  } catch (const ReadError& e) {
    return e.display();
  }
  return "no error";
}

TEST(RecordReader, MembersAliasesDuplicatesAndMissing) {
  // A repeated member is refused only when the table knows it: "other" appears twice without harm.
  // The start hour is found at index 0 through its alias.
  const Value v = parse(R"({"fhour_start": 3, "store_id": "s", "other": 1, "other": 2})");
  const RecordReader record(v, "Request", kFields);
  EXPECT_EQ(read_u16(*record.get(0)), 3);
  EXPECT_EQ(read_string(record.require(1)), "s");
  // An absent optional member gives a null pointer, which callers must test before reading;
  // require throws instead.
  EXPECT_EQ(record.get(2), nullptr);

  EXPECT_EQ(record_error(R"({"store_id": "a", "store_id": "b"})"), "duplicate field `store_id` at line 1 column 28");
  // Two different aliases of one field count as a duplicate, and the message uses the table's main
  // name, which the input never contained.
  EXPECT_EQ(record_error(R"({"fhour_start": 1, "forecastHourStart": 2, "store_id": "a"})"),
            "duplicate field `forecast_hour_start` at line 1 column 38");
  // A missing field is reported at the closing brace, here on the third line.
  EXPECT_EQ(record_error("{\n  \"method\": \"nearest\"\n}"), "missing field `store_id` at line 3 column 1");
  EXPECT_EQ(record_error("[1]"), "invalid type: sequence, expected struct Request at line 1 column 3");
  EXPECT_EQ(record_error("\"x\""), "invalid type: string \"x\", expected struct Request at line 1 column 3");
}

TEST(RecordReader, ArrayFormNeedsEveryMemberInOrder) {
  const Value v = parse(R"([1, "s", "nearest"])");
  // The last argument allows the array form. Without it, as in record_error, an array is refused
  // as the wrong type.
  const RecordReader record(v, "Request", kFields, true);
  EXPECT_EQ(read_string(record.require(2)), "nearest");
  auto error = [](std::string_view text) {
    try {
      RecordReader(parse(text), "Request", kFields, true);
    } catch (const ReadError& e) {
      return e.display();
    }
    return std::string("no error");
  };
  // Too few elements are reported at the closing bracket with the expected count. Too many are
  // reported as trailing characters at the first extra element, the 4 in column 11.
  EXPECT_EQ(error("[1]"), "invalid length 1, expected struct Request with 3 elements at line 1 column 3");
  EXPECT_EQ(error("[1, 2, 3, 4]"), "trailing characters at line 1 column 11");
}

}  // namespace
}  // namespace ombrix_core::json
