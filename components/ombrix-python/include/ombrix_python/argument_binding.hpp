#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_python/function_table.hpp"

namespace ombrix_python {

// Where each parameter's argument came from.
struct ArgumentSlot {
  enum class From { Absent, Positional, Keyword };
  From from = From::Absent;
  std::size_t index = 0;  // into the positional arguments or the keyword names
};

// Fills the parameters of `function` from `positional_count` positional
// arguments and the keyword names of a call, as CPython would, and refuses
// calls that do not fit with the binding layer's TypeError texts:
// too many positional arguments, an unexpected keyword, a parameter given
// twice, missing required arguments. Throws PythonError.
std::vector<ArgumentSlot> bind_arguments(const FunctionSpec& function, std::size_t positional_count,
                                         std::span<const std::string_view> keyword_names);

// "argument '{}': {}": a conversion failure of one parameter.
std::string argument_error_text(std::string_view parameter, std::string_view message);

// "'{}' object cannot be converted to '{}'".
std::string conversion_message(std::string_view received_type, std::string_view target_type);

// The OverflowError text of an integer outside its parameter's unsigned width.
inline constexpr std::string_view kIntegerOutOfRange = "out of range integral type conversion attempted";

// True when any argument after the command word (from the third element on)
// is exactly "--help" or "-h".
bool has_help_flag_after_command(std::span<const std::string> args);

}  // namespace ombrix_python
