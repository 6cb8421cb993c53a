#include "json_module.hpp"

#include "boundary.hpp"
#include "call_arguments.hpp"
#include "entries.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_module {

using ombrix_python::PythonError;

// Calls json.<function>(argument), looking the module up at every call.
PyObject* call_json_module(const char* function, PyObject* argument) {
  PyObject* module = PyImport_ImportModule("json");
  if (module == nullptr) throw PythonErrorAlreadySet{};
  PyObject* callable = PyObject_GetAttrString(module, function);
  Py_DECREF(module);
  if (callable == nullptr) throw PythonErrorAlreadySet{};
  PyObject* result = PyObject_CallOneArg(callable, argument);
  Py_DECREF(callable);
  if (result == nullptr) throw PythonErrorAlreadySet{};
  return result;
}

// The object form's specification text: a str as it stands when it encodes as
// UTF-8, anything else (a lone surrogate included) through json.dumps.
std::string python_value_to_json(PyObject* spec) {
  if (spec == nullptr) spec = Py_None;
  if (PyUnicode_Check(spec)) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(spec, &size)) return {data, static_cast<std::size_t>(size)};
    PyErr_Clear();
  }
  PyObject* text = call_json_module("dumps", spec);
  if (!PyUnicode_Check(text)) {
    Py_DECREF(text);
    throw PythonError::type_error("json.dumps did not return a str");
  }
  std::string out;
  try {
    out = std::string(utf8_view(text));
  } catch (...) {
    Py_DECREF(text);
    throw;
  }
  Py_DECREF(text);
  return out;
}

PyObject* json_to_python(const std::string& document) {
  PyObject* text = to_python_str(document);
  PyObject* result = nullptr;
  try {
    result = call_json_module("loads", text);
  } catch (...) {
    Py_DECREF(text);
    throw;
  }
  Py_DECREF(text);
  return result;
}

}  // namespace ombrix_module
