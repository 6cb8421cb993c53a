#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrix_python {

// How CPython calls a module function.
enum class CallKind { NoArguments, FastCall };

struct ParamSpec {
  std::string_view name;
  // The default as shown in the text signature ("None", "False", "True"); empty when required.
  std::string_view default_text = {};
  bool keyword_only = false;

  bool required() const { return default_text.empty(); }
};

// One module function: its Python name, parameters in order and calling kind.
struct FunctionSpec {
  std::string_view name;
  std::span<const ParamSpec> params;
  CallKind kind;

  // "name(a, b, c=None, *, d=False)\n--\n\n": the documentation CPython reads the
  // text signature from.
  std::string text_signature() const;
};

// The module's 29 functions in registration order. The binding registers an
// entry once its work exists.
std::span<const FunctionSpec> function_table();

// The table entry of a name.
const FunctionSpec* find_function(std::string_view name);

}  // namespace ombrix_python
