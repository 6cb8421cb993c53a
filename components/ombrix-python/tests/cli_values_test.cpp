/*
 * Pins down how command-line text becomes numbers and lists, and the exact wording of each
 * refusal. The scalar tests go through read_value, which puts an option and its value in a
 * two-element argument vector and turns the outcome into a variant: the parsed number, or the
 * CliError text. That lets accepted and refused inputs sit in the same table and be compared with
 * one EXPECT_EQ. The later tests call the functions directly, because there the cursor position,
 * the accumulated vector or the component named in the message is what matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "ombrix_python/cli_values.hpp"

namespace ombrix_python::cli {
namespace {

// Reads `value` as the argument after `option`; the number, or the error text.
template <typename T>
std::variant<T, std::string> read_value(const std::string& option, const std::string& value) {
  // The cursor starts on the option itself, at index 0, so the parser has to step forward to find
  // the value.
  const std::vector<std::string> args = {option, value};
  std::size_t index = 0;
  try {
    const T result = parse_cli_value<T>(args, index, option);
    // After a successful read the cursor must rest on the value just consumed, not past it. The
    // check is non-fatal, so the number is still returned and compared by the caller.
    EXPECT_EQ(index, 1u) << option << " " << value;
    return result;
  } catch (const CliError& e) {
    // The refusal becomes an ordinary value, so a test can compare its full text. The cursor is
    // not checked on this path.
    return std::string(e.what());
  }
}

template <typename T>
struct Case {
  const char* option;
  const char* value;
  // Holds either the number or the whole error message; a refusal expected as a number fails
  // because the variants hold different alternatives.
  std::variant<T, std::string> expected;
};

using Widened = std::variant<std::uint64_t, std::string>;

// The reading at width T, widened so one table holds every width.
template <typename T>
Widened read_unsigned(const std::string& option, const std::string& value) {
  const auto r = read_value<T>(option, value);
  // get_if yields null when the variant holds the error text, which is then passed on unchanged
  // below. The braces permit only a widening conversion, so no digits can be lost here.
  if (const T* number = std::get_if<T>(&r)) return std::uint64_t{*number};
  return std::get<std::string>(r);
}

TEST(CliValues, UnsignedIntegers) {
  struct UnsignedCase {
    // The width is a template argument, fixed at compile time, so each row carries a pointer to
    // the instantiation it wants to run.
    Widened (*read)(const std::string&, const std::string&);
    const char* option;
    const char* value;
    Widened expected;
  };
  constexpr auto u8 = read_unsigned<std::uint8_t>;
  constexpr auto u16 = read_unsigned<std::uint16_t>;
  constexpr auto u32 = read_unsigned<std::uint32_t>;
  constexpr auto u64 = read_unsigned<std::uint64_t>;
  // Signs and leading zeros: '+' and extra zeros are accepted, while '-' is refused as an invalid
  // digit even before a number. Each width is tried at its maximum and one above it, for example
  // 255 and 256 for the 8-bit type. In '99999999999x' the value outgrows 32 bits before the 'x' is
  // reached, so the size is reported; in '12x99999999999' the 'x' comes first.
  const UnsignedCase cases[] = {
      {u32, "--width", "+800", 800u},
      {u32, "--width", "0800", 800u},
      {u32, "--width", "-800", "invalid --width value '-800': invalid digit found in string"},
      {u32, "--width", " 800", "invalid --width value ' 800': invalid digit found in string"},
      {u32, "--width", "800 ", "invalid --width value '800 ': invalid digit found in string"},
      {u32, "--width", "", "invalid --width value '': cannot parse integer from empty string"},
      {u32, "--width", "+", "invalid --width value '+': invalid digit found in string"},
      {u32, "--width", "-", "invalid --width value '-': invalid digit found in string"},
      {u32, "--width", "++1", "invalid --width value '++1': invalid digit found in string"},
      {u32, "--width", "4294967295", 4294967295u},
      {u32, "--width", "4294967296", "invalid --width value '4294967296': number too large to fit in target type"},
      // The first character that cannot be taken decides the reason.
      {u32, "--width", "99999999999x",
       "invalid --width value '99999999999x': number too large to fit in target type"},
      {u32, "--width", "12x99999999999", "invalid --width value '12x99999999999': invalid digit found in string"},
      {u8, "--cycle", "255", 255u},
      {u8, "--cycle", "256", "invalid --cycle value '256': number too large to fit in target type"},
      {u16, "--hour", "65535", 65535u},
      {u16, "--hour", "65536", "invalid --hour value '65536': number too large to fit in target type"},
      {u64, "--limit", "18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {u64, "--limit", "18446744073709551616",
       "invalid --limit value '18446744073709551616': number too large to fit in target type"},
  };
  // The value is quoted in the failure output because several rows differ only by a blank or are
  // empty.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.option, c.value), c.expected) << c.option << " '" << c.value << "'";
}

TEST(CliValues, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  // Magnitudes beyond the range of double are not errors: 1e400 becomes infinity and 1e-400
  // becomes zero. A zero mantissa stays zero however large the exponent is. A point needs a digit
  // on at least one side, and an exponent needs digits both before and after the 'e'.
  const Case<double> cases[] = {
      {"--lat", "1e1", 10.0},
      {"--lat", ".5", 0.5},
      {"--lat", "5.", 5.0},
      {"--lon", "-97.5", -97.5},
      {"--lon", "+3", 3.0},
      {"--lon", "1.5E+3", 1500.0},
      {"--lon", "0.1", 0.1},  // correctly rounded, not accumulated digit by digit
      {"--lat", "inf", inf},
      {"--lat", "-Infinity", -inf},
      {"--lat", "1e400", inf},
      {"--lat", "-1e400", -inf},
      {"--lat", "1e-400", 0.0},
      {"--lat", "0.000e999999999999", 0.0},
      {"--lat", "1,5", "invalid --lat value '1,5': invalid float literal"},
      {"--lat", "", "invalid --lat value '': cannot parse float from empty string"},
      {"--lat", " 1", "invalid --lat value ' 1': invalid float literal"},
      {"--lat", ".", "invalid --lat value '.': invalid float literal"},
      {"--lat", "+", "invalid --lat value '+': invalid float literal"},
      {"--lat", "1e", "invalid --lat value '1e': invalid float literal"},
      {"--lat", "e5", "invalid --lat value 'e5': invalid float literal"},
      {"--lat", "0x10", "invalid --lat value '0x10': invalid float literal"},
      {"--lat", "nan(1)", "invalid --lat value 'nan(1)': invalid float literal"},
      {"--lat", "infinit", "invalid --lat value 'infinit': invalid float literal"},
      {"--lat", "1_0", "invalid --lat value '1_0': invalid float literal"},
  };
  // Variant equality compares the doubles exactly, with no tolerance, so 0.1 must be the very
  // value the compiler gives the literal.
  for (const auto& c : cases) EXPECT_EQ(read_value<double>(c.option, c.value), c.expected) << c.value;
  // NaN is unequal to itself, so it cannot be a row in the table above and is tested with isnan
  // instead.
  const auto nan = read_value<double>("--lat", "NaN");
  // This has to stop the test on failure: std::get<0> below would throw if the variant held an
  // error text.
  ASSERT_EQ(nan.index(), 0u);
  EXPECT_TRUE(std::isnan(std::get<0>(nan)));
}

TEST(CliValues, NextValueIsTakenAsItIs) {
  const std::vector<std::string> args = {"--out-dir", "--help", "--out-dir", "", "--width"};
  std::size_t index = 0;
  // A value that looks like an option is still taken as the value; nothing is skipped or
  // reinterpreted.
  EXPECT_EQ(next_cli_value(args, index, "--out-dir"), "--help");
  EXPECT_EQ(index, 1u);
  index = 2;
  // An empty argument counts as present, which is different from having no argument at all.
  EXPECT_EQ(next_cli_value(args, index, "--out-dir"), "");
  // Index 4 is the last of the five arguments, so no value follows the option.
  index = 4;
  try {
    parse_cli_value<std::uint32_t>(args, index, "--width");
    ADD_FAILURE() << "a missing value was read";
  } catch (const CliError& e) {
    EXPECT_STREQ(e.what(), "--width requires a value");
  }
}

TEST(CliValues, TextLists) {
  // Empty items are dropped and the rest trimmed, while inner blanks stay. The no-break space
  // literal is split in two because 'a' is a hex digit and would otherwise be read as part of the
  // escape.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {",,", {}},
      {"", {}},
      {" a , b ", {"a", "b"}},
      {"conus,,texas,", {"conus", "texas"}},
      {"\xc2\xa0" "a\t", {"a"}},  // Unicode white space is trimmed too
      {"a b", {"a b"}},
  };
  for (const auto& [value, items] : cases) {
    // Starting with one item shows that the call appends and leaves earlier entries in place.
    std::vector<std::string> accumulator = {"first"};
    extend_comma_values(value, accumulator);
    std::vector<std::string> expected = {"first"};
    expected.insert(expected.end(), items.begin(), items.end());
    EXPECT_EQ(accumulator, expected) << value;
  }
}

TEST(CliValues, NumberLists) {
  using Bounds = std::vector<double>;
  EXPECT_EQ(parse_comma_f64s("-125,-66,24,50"), (Bounds{-125, -66, 24, 50}));
  EXPECT_EQ(parse_comma_f64s(" -125 , -66,\t24 , 50 "), (Bounds{-125, -66, 24, 50}));
  EXPECT_EQ(parse_comma_f64s("7"), (Bounds{7}));  // the length is the bounds check's business
  EXPECT_EQ(parse_comma_u16s("0,3,6", "--fhours"), (std::vector<std::uint16_t>{0, 3, 6}));
  EXPECT_EQ(parse_comma_u16s("0, +3", "--fhours"), (std::vector<std::uint16_t>{0, 3}));

  // Each call is wrapped in a lambda so that it throws inside the try below, not while the table
  // is being built. Unlike text lists, number lists refuse an empty component, including one left
  // by a leading or trailing comma. The message quotes the component before trimming, as ' x'
  // shows.
  const std::pair<std::function<void()>, const char*> refused[] = {
      {[] { parse_comma_f64s("-125,-66,24,"); }, "invalid --bounds component '': cannot parse float from empty string"},
      {[] { parse_comma_f64s(",-66,24,50"); }, "invalid --bounds component '': cannot parse float from empty string"},
      {[] { parse_comma_f64s("1,,2,3"); }, "invalid --bounds component '': cannot parse float from empty string"},
      {[] { parse_comma_f64s(""); }, "invalid --bounds component '': cannot parse float from empty string"},
      {[] { parse_comma_f64s("1, x"); }, "invalid --bounds component ' x': invalid float literal"},
      {[] { parse_comma_u16s("0,70000", "--forecast-hours"); },
       "invalid --forecast-hours component '70000': number too large to fit in target type"},
      {[] { parse_comma_u16s("0,-3", "--fhours"); }, "invalid --fhours component '-3': invalid digit found in string"},
      {[] { parse_comma_u16s("0,3,", "--fhours"); },
       "invalid --fhours component '': cannot parse integer from empty string"},
  };
  for (const auto& [call, message] : refused) {
    try {
      call();
      ADD_FAILURE() << "accepted; expected " << message;
    } catch (const CliError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace ombrix_python::cli
