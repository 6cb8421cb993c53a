#pragma once

// The step around every module function: whatever the body throws becomes a
// Python exception here, never an unwinding into the interpreter; and the
// scopes in which a body lets other Python threads run while it works.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <utility>

#include "ombrix_python/python_error.hpp"

namespace ombrix_module {

// Thrown after a CPython call failed and left its exception set.
struct PythonErrorAlreadySet {};

// The dedicated exception type of internal faults, derived from BaseException
// so that `except Exception` does not swallow them. Created once at import.
PyObject* panic_exception_type();
bool create_panic_exception_type();

void set_python_error(const ombrix_python::PythonError& error);

// The interpreter lock given up for the life of the scope, so that other Python
// threads run while this one downloads, decodes or draws. Taken back when the
// scope ends, by return or by exception, so a failure of the work is turned into
// a Python exception with the lock held. Nothing inside touches a Python object:
// arguments are read before, the reply is built after.
class InterpreterLockReleased {
 public:
  InterpreterLockReleased() : saved_(PyEval_SaveThread()) {}
  ~InterpreterLockReleased() { PyEval_RestoreThread(saved_); }
  InterpreterLockReleased(const InterpreterLockReleased&) = delete;
  InterpreterLockReleased& operator=(const InterpreterLockReleased&) = delete;

 private:
  PyThreadState* saved_;
};

// The lock taken again for a step inside an InterpreterLockReleased scope that
// must touch Python (flushing sys.stdout before the command line writes).
class InterpreterLockRetaken {
 public:
  InterpreterLockRetaken() : state_(PyGILState_Ensure()) {}
  ~InterpreterLockRetaken() { PyGILState_Release(state_); }
  InterpreterLockRetaken(const InterpreterLockRetaken&) = delete;
  InterpreterLockRetaken& operator=(const InterpreterLockRetaken&) = delete;

 private:
  PyGILState_STATE state_;
};

// The result of `work()`, which runs without the interpreter lock.
template <typename Work>
decltype(auto) without_interpreter_lock(Work&& work) {
  const InterpreterLockReleased released;
  return std::forward<Work>(work)();
}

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
