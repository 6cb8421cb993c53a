#pragma once

// The step around every module function: the interpreter lock is held for the
// whole call, and whatever the body throws becomes a Python exception here,
// never an unwinding into the interpreter.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>

#include "ombrix_python/python_error.hpp"

namespace ombrix_module {

// Thrown after a CPython call failed and left its exception set.
struct PythonErrorAlreadySet {};

// The dedicated exception type of internal faults, derived from BaseException
// so that `except Exception` does not swallow them. Created once at import.
PyObject* panic_exception_type();
bool create_panic_exception_type();

void set_python_error(const ombrix_python::PythonError& error);

template <typename Body>
PyObject* run_boundary(Body&& body) {
  const PyGILState_STATE held = PyGILState_Ensure();
  PyObject* result = nullptr;
  try {
    result = body();
  } catch (const ombrix_python::PythonError& e) {
    set_python_error(e);
  } catch (const PythonErrorAlreadySet&) {
    // The CPython call that failed has set its exception already.
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(panic_exception_type(), e.what());
  } catch (...) {
    PyErr_SetString(panic_exception_type(), "unknown panic");
  }
  PyGILState_Release(held);
  return result;
}

}  // namespace ombrix_module
