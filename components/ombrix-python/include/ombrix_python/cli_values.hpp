#pragma once

// How the agent command line reads option values: the next argument as text,
// as an unsigned integer of a given width or as a 64-bit float, and the three
// comma-list forms. Every value error the command line can report is worded
// here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix_python::cli {

// A value the command line cannot take; the message is the whole error text.
class CliError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The argument after args[index] (index then points at it), unchanged, even
// when it begins with "-" or is empty. CliError "{option} requires a value"
// when there is none.
std::string next_cli_value(std::span<const std::string> args, std::size_t& index, std::string_view option);

// The next argument read as T (std::uint8_t, std::uint16_t, std::uint32_t,
// std::uint64_t or double). CliError "invalid {option} value '{value}': {reason}".
template <typename T>
T parse_cli_value(std::span<const std::string> args, std::size_t& index, std::string_view option);

// Splits at commas, trims each item of white space and appends the non-empty
// ones to `accumulator`, in order. Never fails.
void extend_comma_values(std::string_view value, std::vector<std::string>& accumulator);

// Every comma-separated piece (empty ones too) trimmed and read as a float.
// CliError "invalid --bounds component '{piece}': {reason}" at the first failure.
std::vector<double> parse_comma_f64s(std::string_view value);

// Every comma-separated piece trimmed and read as an unsigned 16-bit integer.
// CliError "invalid {option} component '{piece}': {reason}" at the first failure.
std::vector<std::uint16_t> parse_comma_u16s(std::string_view value, std::string_view option);

}  // namespace ombrix_python::cli
