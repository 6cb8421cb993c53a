/*
 * Holds the one exception type used for internal faults and turns a thrown PythonError into the
 * pending Python exception of the same kind.
 */
#include "boundary.hpp"

namespace ombrix_module {
namespace {

// Set once by the module initialiser; shared read-only by every call.
PyObject* g_panic_exception = nullptr;

}  // namespace

PyObject* panic_exception_type() { return g_panic_exception; }

bool create_panic_exception_type() {
  // A repeated call keeps the type already created, so handlers holding it still match. On failure
  // the pointer stays null and Python's own exception is left set.
  if (g_panic_exception != nullptr) return true;
  g_panic_exception = PyErr_NewException("ombrix.PanicException", PyExc_BaseException, nullptr);
  return g_panic_exception != nullptr;
}

void set_python_error(const ombrix_python::PythonError& error) {
  PyObject* type = PyExc_RuntimeError;
  switch (error.kind()) {
    case ombrix_python::PythonError::Kind::ValueError: type = PyExc_ValueError; break;
    case ombrix_python::PythonError::Kind::RuntimeError: type = PyExc_RuntimeError; break;
    case ombrix_python::PythonError::Kind::TypeError: type = PyExc_TypeError; break;
    case ombrix_python::PythonError::Kind::OverflowError: type = PyExc_OverflowError; break;
  }
  PyErr_SetString(type, error.message().c_str());
}

}  // namespace ombrix_module
