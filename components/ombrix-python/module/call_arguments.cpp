/*
 * Binds the raw arguments of a fast call to parameter positions once, in the constructor, and
 * converts them to C++ values on demand. The accessors read the borrowed pointers stored there, so
 * an absent argument is a null pointer and an explicit None is still Py_None until an accessor
 * folds the two together. Refusals leave as C++ exceptions: a PythonError carries a message built
 * here, while PythonErrorAlreadySet means the interpreter's exception is pending and must stay
 * untouched.
 */
#include "call_arguments.hpp"

#include <limits>

#include "boundary.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_module {

using ombrix_python::ArgumentSlot;
using ombrix_python::PythonError;

std::string_view utf8_view(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) throw PythonErrorAlreadySet{};
  return {data, static_cast<std::size_t>(size)};
}

namespace {

[[noreturn]] void refuse_type(std::string_view param, PyObject* value, std::string_view target) {
  throw PythonError::type_error(ombrix_python::argument_error_text(
      param, ombrix_python::conversion_message(Py_TYPE(value)->tp_name, target)));
}

// A TypeError of the interpreter's own conversion gets the argument's name in front; other errors pass.
[[noreturn]] void rethrow_with_argument_name(std::string_view param) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonErrorAlreadySet{};
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Fetching also clears the pending exception, which must not be set while PyObject_Str runs
  // below.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string message;
  if (PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) message.assign(data, static_cast<std::size_t>(size));
    Py_DECREF(text);
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  // Turning the value into text can itself fail and set a new exception; that one is dropped and
  // the message stays empty.
  PyErr_Clear();
  throw PythonError::type_error(ombrix_python::argument_error_text(param, message));
}

}  // namespace

CallArguments::CallArguments(const ombrix_python::FunctionSpec& function, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames)
    : function_(function), values_(function.params.size(), nullptr) {
  // The raw count may carry the vectorcall offset flag in its top bit, which the macro strips.
  const std::size_t positional = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
  std::vector<std::string_view> keywords;
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) keywords.push_back(utf8_view(PyTuple_GET_ITEM(kwnames, k)));
  const auto slots = ombrix_python::bind_arguments(function, positional, keywords);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].from == ArgumentSlot::From::Positional) values_[i] = args[slots[i].index];
    // Keyword values follow the positional ones in args, in kwnames order. For a call (kind,
    // limit=5), positional is 1 and the keyword's index is 0, so the value is args[1].
    if (slots[i].from == ArgumentSlot::From::Keyword) values_[i] = args[positional + slots[i].index];
  }
}

PyObject* CallArguments::object(std::size_t param) const {
  PyObject* value = values_[param];
  return value == Py_None ? nullptr : value;
}

// Binding has already refused missing required arguments; None is refused by the conversion.
PyObject* CallArguments::required(std::size_t param) const {
  PyObject* value = values_[param];
  return value != nullptr ? value : Py_None;
}

std::string_view CallArguments::text_of(std::size_t param, PyObject* value) const {
  if (!PyUnicode_Check(value)) refuse_type(name(param), value, "str");
  return utf8_view(value);
}

std::string_view CallArguments::text(std::size_t param) const { return text_of(param, required(param)); }

std::optional<std::string_view> CallArguments::optional_text(std::size_t param) const {
  PyObject* value = object(param);
  if (value == nullptr) return std::nullopt;
  return text_of(param, value);
}

std::uint64_t CallArguments::unsigned_in_range(std::size_t param, PyObject* value, std::uint64_t max) const {
  const long long number = PyLong_AsLongLong(value);
  // -1 is also a legitimate result, so only a pending exception marks failure. A real -1 falls
  // through to the range check, and an integer too large for long long keeps the interpreter's own
  // OverflowError.
  if (number == -1 && PyErr_Occurred() != nullptr) rethrow_with_argument_name(name(param));
  if (number < 0 || static_cast<unsigned long long>(number) > max) {
    throw PythonError::overflow_error(std::string(ombrix_python::kIntegerOutOfRange));
  }
  return static_cast<std::uint64_t>(number);
}

std::uint8_t CallArguments::u8(std::size_t param) const {
  return static_cast<std::uint8_t>(unsigned_in_range(param, required(param), std::numeric_limits<std::uint8_t>::max()));
}

std::uint16_t CallArguments::u16(std::size_t param) const {
  return static_cast<std::uint16_t>(
      unsigned_in_range(param, required(param), std::numeric_limits<std::uint16_t>::max()));
}

std::optional<std::uint64_t> CallArguments::optional_u64(std::size_t param) const {
  PyObject* value = object(param);
  if (value == nullptr) return std::nullopt;
  // Accepts any object with __index__ and yields a new reference, which is released before
  // anything below throws.
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) rethrow_with_argument_name(name(param));
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(index, &overflow);
  std::optional<std::uint64_t> number;
  if (overflow == 0 && small >= 0) number = static_cast<std::uint64_t>(small);
  // Values from 2^63 to 2^64-1 do not fit long long but are valid here, so they get a second,
  // unsigned conversion. Negative numbers of any size leave number empty and end in the
  // OverflowError below.
  if (overflow > 0) {
    const unsigned long long large = PyLong_AsUnsignedLongLong(index);  // beyond 64 bits: the interpreter's error
    if (PyErr_Occurred() == nullptr) number = large;
  }
  Py_DECREF(index);
  if (PyErr_Occurred() != nullptr) throw PythonErrorAlreadySet{};
  if (!number) throw PythonError::overflow_error(std::string(ombrix_python::kIntegerOutOfRange));
  return number;
}

std::optional<std::vector<std::string>> CallArguments::optional_text_list(std::size_t param) const {
  PyObject* value = object(param);
  if (value == nullptr) return std::nullopt;
  // The PySequence_Fast macros below are valid only on a list or tuple, so this check must come
  // first; it also keeps a str from being read as a list of characters. An empty list gives an
  // empty vector, distinct from nullopt.
  if (!PyList_Check(value) && !PyTuple_Check(value)) refuse_type(name(param), value, "list");
  std::vector<std::string> texts;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(value, i);
    texts.emplace_back(text_of(param, item));
  }
  return texts;
}

}  // namespace ombrix_module
