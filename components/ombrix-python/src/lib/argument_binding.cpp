/*
 * Matches the arguments of a call to a function's parameters and words the errors in the style of
 * Python's own. bind_arguments works on counts and names alone and returns one slot per parameter,
 * which says where its value is found: by position, by keyword or nowhere. Values are not looked
 * at here; the text helpers at the end word the errors for those who convert them.
 */
#include "ombrix_python/argument_binding.hpp"

#include <fmt/format.h>

#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string english_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

std::string call_name(const FunctionSpec& f) { return fmt::format("{}()", f.name); }

// Keyword-only parameters do not count as places for positional values. With four required
// parameters and one optional, six values give "takes from 4 to 5 positional arguments but 6 were
// given".
void refuse_extra_positional(const FunctionSpec& f, std::size_t given) {
  std::size_t positional = 0;
  std::size_t required = 0;
  for (const ParamSpec& p : f.params) {
    if (p.keyword_only) continue;
    ++positional;
    if (p.required()) ++required;
  }
  // Too few values are no error yet, as keywords may still fill the rest; refuse_missing decides
  // that later.
  if (given <= positional) return;
  const std::string_view verb = given == 1 ? "was" : "were";
  if (required == positional) {
    throw PythonError::type_error(fmt::format("{} takes {} positional arguments but {} {} given", call_name(f),
                                              positional, given, verb));
  }
  throw PythonError::type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                            call_name(f), required, positional, given, verb));
}

void refuse_missing(const FunctionSpec& f, const std::vector<ArgumentSlot>& slots, bool keyword_only) {
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < f.params.size(); ++i) {
    const ParamSpec& p = f.params[i];
    if (p.keyword_only == keyword_only && p.required() && slots[i].from == ArgumentSlot::From::Absent) {
      missing.push_back(p.name);
    }
  }
  if (missing.empty()) return;
  throw PythonError::type_error(fmt::format("{} missing {} required {} {}: {}", call_name(f), missing.size(),
                                            keyword_only ? "keyword" : "positional",
                                            missing.size() == 1 ? "argument" : "arguments", english_list(missing)));
}

}  // namespace

std::vector<ArgumentSlot> bind_arguments(const FunctionSpec& function, std::size_t positional_count,
                                         std::span<const std::string_view> keyword_names) {
  // This check comes first because it keeps the index of the filling loop below within slots.
  refuse_extra_positional(function, positional_count);
  std::vector<ArgumentSlot> slots(function.params.size());
  // Value i goes to parameter i, which relies on keyword-only parameters standing last in the
  // list.
  for (std::size_t i = 0; i < positional_count; ++i) slots[i] = {ArgumentSlot::From::Positional, i};
  for (std::size_t k = 0; k < keyword_names.size(); ++k) {
    // The parameter count serves as the mark for a name that was not found.
    std::size_t target = function.params.size();
    for (std::size_t i = 0; i < function.params.size(); ++i) {
      if (function.params[i].name == keyword_names[k]) target = i;
    }
    if (target == function.params.size()) {
      throw PythonError::type_error(
          fmt::format("{} got an unexpected keyword argument '{}'", call_name(function), keyword_names[k]));
    }
    // This catches a parameter already filled by position as well as a keyword given twice.
    if (slots[target].from != ArgumentSlot::From::Absent) {
      throw PythonError::type_error(
          fmt::format("{} got multiple values for argument '{}'", call_name(function), keyword_names[k]));
    }
    // The slot stores the position among the keywords, not the parameter's index.
    slots[target] = {ArgumentSlot::From::Keyword, k};
  }
  // Missing positional parameters are reported before keyword-only ones, so a call lacking both
  // names just the positional ones.
  refuse_missing(function, slots, false);
  refuse_missing(function, slots, true);
  return slots;
}

std::string argument_error_text(std::string_view parameter, std::string_view message) {
  return fmt::format("argument '{}': {}", parameter, message);
}

std::string conversion_message(std::string_view received_type, std::string_view target_type) {
  return fmt::format("'{}' object cannot be converted to '{}'", received_type, target_type);
}

// The first two elements are skipped: "ombrix", "render-maps", "-h" gives true, while "ombrix",
// "--help" gives false.
bool has_help_flag_after_command(std::span<const std::string> args) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
  }
  return false;
}

}  // namespace ombrix_python
