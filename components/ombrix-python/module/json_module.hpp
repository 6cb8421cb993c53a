#pragma once

// The passage of Python objects through Python's own json module, for the
// object forms of the JSON functions. The module is imported on each call;
// whatever it raises reaches the caller unchanged (PythonErrorAlreadySet).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

namespace ombrix_module {

// json.<function>(argument), a new reference.
PyObject* call_json_module(const char* function, PyObject* argument);
// A str's UTF-8 text as it stands (when it encodes), anything else through json.dumps.
std::string python_value_to_json(PyObject* value);
// json.loads of the document, a new reference.
PyObject* json_to_python(const std::string& document);

}  // namespace ombrix_module
