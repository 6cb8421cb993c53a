#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_python/argument_binding.hpp"
#include "ombrix_python/function_table.hpp"

namespace ombrix_module {

// The UTF-8 text of a str, valid while the str lives; a str that does not
// encode leaves its exception set (PythonErrorAlreadySet).
std::string_view utf8_view(PyObject* text);

// The arguments of one fast call, bound to the function's parameters, with the
// conversions of the binding layer. Views and borrowed objects stay valid for
// the duration of the call, also while its work runs without the interpreter
// lock: the caller holds every argument until the call returns, and the text of
// a str never changes. Every refusal throws (PythonError or PythonErrorAlreadySet).
class CallArguments {
 public:
  CallArguments(const ombrix_python::FunctionSpec& function, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames);

  // A parameter's object, or nullptr when absent or None.
  PyObject* object(std::size_t param) const;
  // A parameter's object as given (None included), or nullptr when absent.
  PyObject* given(std::size_t param) const { return values_[param]; }
  std::string_view name(std::size_t param) const { return function_.params[param].name; }

  std::string_view text(std::size_t param) const;
  std::optional<std::string_view> optional_text(std::size_t param) const;
  std::uint8_t u8(std::size_t param) const;
  std::uint16_t u16(std::size_t param) const;
  std::optional<std::uint64_t> optional_u64(std::size_t param) const;
  std::optional<std::vector<std::string>> optional_text_list(std::size_t param) const;

 private:
  PyObject* required(std::size_t param) const;
  std::string_view text_of(std::size_t param, PyObject* value) const;
  std::uint64_t unsigned_in_range(std::size_t param, PyObject* value, std::uint64_t max) const;

  const ombrix_python::FunctionSpec& function_;
  std::vector<PyObject*> values_;  // borrowed; nullptr where absent
};

}  // namespace ombrix_module
