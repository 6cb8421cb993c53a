/*
 * Takes option values from the argument list and turns them into text, numbers or lists, throwing
 * a CliError that names the option when a value is missing or malformed. next_cli_value moves the
 * caller's index onto the value; parse_cli_value builds on it and passes the text to read_number,
 * which picks the integer or float reader by type. The readers report bad text through a Reading
 * with its reason filled in, and their callers turn that into the message. List pieces are trimmed
 * before reading but single values are not: " 5" is accepted in a list and refused alone.
 */
#include "ombrix_python/cli_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "ombrix_core/text.hpp"

namespace ombrix_python::cli {
namespace {

// These texts end up in user messages. They must not be empty, because an empty reason means
// success; as literals they outlive any Reading that views them.
constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kEmptyFloat = "cannot parse float from empty string";
constexpr std::string_view kInvalidFloat = "invalid float literal";

// A number, or the reason the text is not one.
template <typename T>
struct Reading {
  // Zero on failure as well as for a real "0", so reason has to be tested first.
  T value{};
  std::string_view reason;  // empty on success
};

// Compares directly instead of calling std::isdigit, which is undefined for negative char values
// such as bytes of UTF-8 text.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits with one optional leading "+"; no white space, no "-" sign.
// The first character that cannot be taken decides the reason.
template <typename T>
Reading<T> read_unsigned(std::string_view text) {
  if (text.empty()) return {0, kEmptyInteger};
  // Removes a single sign: "++5" fails on the second one, and "+" alone is reported as an invalid
  // digit, not as empty.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return {0, kInvalidDigit};
  T value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return {0, kInvalidDigit};
    const T digit = static_cast<T>(c - '0');
    // Tested before multiplying so that value cannot wrap. For std::uint8_t with value 25, digit 5
    // gives (255 - 5) / 10 = 25 and passes to 255, while digit 6 gives 24 and is refused.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return {0, kTooLarge};
    value = static_cast<T>(value * 10 + digit);
  }
  return {value, {}};
}

// Folds just the first argument, so the second must already be lower case. The size test comes
// first because std::equal reads as many characters from the second as the first has.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() && std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
         });
}

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t n = 0;
  while (from + n < text.size() && is_digit(text[from + n])) ++n;
  return n;
}

// The power of ten of the leading non-zero digit of a decimal literal that the
// grammar check has accepted; nothing when every mantissa digit is zero. Used
// only to tell an overflow to infinity from an underflow to zero.
std::optional<long long> leading_decimal_exponent(std::string_view literal) {
  // front() needs a non-empty literal, which the grammar check has ensured.
  std::size_t pos = (literal.front() == '+' || literal.front() == '-') ? 1 : 0;
  const std::size_t integer_digits = count_digits(literal, pos);
  std::optional<long long> exponent;
  for (std::size_t i = 0; i < integer_digits && !exponent; ++i) {
    // In "1200" the first digit gives 4 - 0 - 1 = 3; in "0012" the 1 at index 2 gives 4 - 2 - 1 =
    // 1.
    if (literal[pos + i] != '0') exponent = static_cast<long long>(integer_digits - i) - 1;
  }
  pos += integer_digits;
  if (pos < literal.size() && literal[pos] == '.') {
    ++pos;
    const std::size_t fraction_digits = count_digits(literal, pos);
    for (std::size_t i = 0; i < fraction_digits && !exponent; ++i) {
      // In "0.05" the 5 is at index 1 of the fraction, which gives -2.
      if (literal[pos + i] != '0') exponent = -static_cast<long long>(i) - 1;
    }
    pos += fraction_digits;
  }
  if (!exponent) return std::nullopt;
  if (pos < literal.size()) {  // "e" or "E", optional sign, digits; saturated far beyond any double
    ++pos;
    const bool negative = literal[pos] == '-';
    if (literal[pos] == '+' || literal[pos] == '-') ++pos;
    long long e = 0;
    // Capping at every step keeps a very long exponent from overflowing long long. "0.001e400"
    // ends as -3 + 400 = 397.
    for (; pos < literal.size(); ++pos) e = std::min<long long>(e * 10 + (literal[pos] - '0'), 1'000'000);
    *exponent += negative ? -e : e;
  }
  return exponent;
}

// An optional sign, digits with an optional point (digits on at least one
// side), an optional exponent with digits; or inf, infinity, nan in any case.
bool is_float_literal(std::string_view text) {
  // Calls front(), so the caller must have ruled out empty text, as read_f64 does.
  std::size_t pos = (text.front() == '+' || text.front() == '-') ? 1 : 0;
  const std::string_view word = text.substr(pos);
  if (equals_ignoring_ascii_case(word, "inf") || equals_ignoring_ascii_case(word, "infinity") ||
      equals_ignoring_ascii_case(word, "nan")) {
    return true;
  }
  std::size_t mantissa_digits = count_digits(text, pos);
  pos += mantissa_digits;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t fraction = count_digits(text, pos);
    mantissa_digits += fraction;
    pos += fraction;
  }
  // Refuses a lone sign, a lone point and "e5".
  if (mantissa_digits == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const std::size_t exponent_digits = count_digits(text, pos);
    if (exponent_digits == 0) return false;
    pos += exponent_digits;
  }
  return pos == text.size();
}

Reading<double> read_f64(std::string_view text) {
  if (text.empty()) return {0.0, kEmptyFloat};
  // Needed before from_chars, which would stop quietly at trailing characters, and which would
  // accept "+-5" once the plus is stripped.
  if (!is_float_literal(text)) return {0.0, kInvalidFloat};
  const bool negative = text.front() == '-';
  // from_chars takes no "+"; a "-" it reads itself.
  const std::string_view body = text.front() == '+' ? text.substr(1) : text;
  double value = 0.0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars reports overflow and underflow with the same error and leaves value unchanged, so
  // the decimal exponent decides: "1e400" has 400 and becomes infinity, "1e-400" has -400 and
  // becomes zero. Neither is an error, and the sign is put back.
  if (error == std::errc::result_out_of_range) {
    const auto exponent = leading_decimal_exponent(text);
    value = exponent && *exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return {negative ? -value : value, {}};
  }
  if (error != std::errc{} || end != body.data() + body.size()) return {0.0, kInvalidFloat};
  return {value, {}};
}

template <typename T>
Reading<T> read_number(std::string_view text) {
  if constexpr (std::is_same_v<T, double>) {
    return read_f64(text);
  } else {
    return read_unsigned<T>(text);
  }
}

// Splits at every comma; a text without one is one piece, an empty text one empty piece.
std::vector<std::string_view> split_commas(std::string_view value) {
  // The pieces are views into value, so they must not outlive its text.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    pieces.push_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

template <typename T>
std::vector<T> parse_comma_numbers(std::string_view value, std::string_view option) {
  std::vector<T> numbers;
  for (const std::string_view piece : split_commas(value)) {
    // An empty piece is an error here: "1,,2" fails, whereas extend_comma_values would skip the
    // gap.
    const auto reading = read_number<T>(ombrix_core::trim_unicode_whitespace(piece));
    if (!reading.reason.empty()) {
      throw CliError(fmt::format("invalid {} component '{}': {}", option, piece, reading.reason));
    }
    numbers.push_back(reading.value);
  }
  return numbers;
}

}  // namespace

// Leaves index on the value, so the caller's loop steps past it next. The value is returned
// unexamined: in `--label --width`, "--width" becomes the label.
std::string next_cli_value(std::span<const std::string> args, std::size_t& index, std::string_view option) {
  ++index;
  if (index >= args.size()) throw CliError(fmt::format("{} requires a value", option));
  return args[index];
}

template <typename T>
T parse_cli_value(std::span<const std::string> args, std::size_t& index, std::string_view option) {
  const std::string value = next_cli_value(args, index, option);
  const auto reading = read_number<T>(value);
  if (!reading.reason.empty()) {
    throw CliError(fmt::format("invalid {} value '{}': {}", option, value, reading.reason));
  }
  return reading.value;
}

// The template is defined in this source file, so every type used from other files needs an
// instantiation here or the program will not link.
template std::uint8_t parse_cli_value<std::uint8_t>(std::span<const std::string>, std::size_t&, std::string_view);
template std::uint16_t parse_cli_value<std::uint16_t>(std::span<const std::string>, std::size_t&, std::string_view);
template std::uint32_t parse_cli_value<std::uint32_t>(std::span<const std::string>, std::size_t&, std::string_view);
template std::uint64_t parse_cli_value<std::uint64_t>(std::span<const std::string>, std::size_t&, std::string_view);
template double parse_cli_value<double>(std::span<const std::string>, std::size_t&, std::string_view);

// Appends to what earlier options left, which lets a repeated option gather its items. They are
// copied into strings, so value may be a temporary.
void extend_comma_values(std::string_view value, std::vector<std::string>& accumulator) {
  for (const std::string_view piece : split_commas(value)) {
    const std::string_view item = ombrix_core::trim_unicode_whitespace(piece);
    if (!item.empty()) accumulator.emplace_back(item);
  }
}

// Errors name "--bounds" whatever option was typed. How many numbers were given is not checked
// here.
std::vector<double> parse_comma_f64s(std::string_view value) { return parse_comma_numbers<double>(value, "--bounds"); }

std::vector<std::uint16_t> parse_comma_u16s(std::string_view value, std::string_view option) {
  return parse_comma_numbers<std::uint16_t>(value, option);
}

}  // namespace ombrix_python::cli
