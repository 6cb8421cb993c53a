// cli_main and agent_capabilities_json: the agent command line writes to the
// process's own standard output and error, not through Python's sys.stdout. A
// command runs without the interpreter lock; sys.argv is read before it.
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/capabilities.hpp"
#include "ombrix_python/cli.hpp"
#include "ombrix_python/cli_values.hpp"

namespace ombrix_module {
namespace {

// sys.argv as texts. Anything but a sequence of str (a str included) raises
// the conversion error to the caller.
std::vector<std::string> read_sys_argv() {
  PyObject* argv = PySys_GetObject("argv");  // borrowed
  if (argv == nullptr) throw ombrix_python::PythonError::runtime_error("sys.argv is not set");
  if (PyUnicode_Check(argv)) throw ombrix_python::PythonError::type_error("sys.argv must be a list of str, not str");
  PyObject* items = PySequence_Fast(argv, "sys.argv must be a sequence of str");
  if (items == nullptr) throw PythonErrorAlreadySet{};
  std::vector<std::string> args;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items, i);
    if (!PyUnicode_Check(item)) {
      Py_DECREF(items);
      throw ombrix_python::PythonError::type_error(std::string("sys.argv items must be str, not ") +
                                                   Py_TYPE(item)->tp_name);
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    if (text == nullptr) {
      Py_DECREF(items);
      throw PythonErrorAlreadySet{};
    }
    args.emplace_back(text, static_cast<std::size_t>(size));
  }
  Py_DECREF(items);
  return args;
}

// Whatever Python code buffered for the same stream goes out first, so the
// texts never interleave. A stream that cannot be flushed is Python's own
// text, not the command's; its error is dropped.
void flush_python_stream(const char* name) {
  PyObject* stream = PySys_GetObject(name);  // borrowed
  if (stream == nullptr || stream == Py_None) return;
  PyObject* result = PyObject_CallMethod(stream, "flush", nullptr);
  if (result == nullptr) {
    PyErr_Clear();
    return;
  }
  Py_DECREF(result);
}

// Every byte, or the reason it could not be written.
std::optional<std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::generic_category().message(errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Called while the command runs without the interpreter lock: the lock is taken
// only for the flush.
void write_standard_output(std::string_view text) {
  {
    const InterpreterLockRetaken locked;
    flush_python_stream("stdout");
  }
  if (const auto failure = write_all(STDOUT_FILENO, text)) {
    throw ombrix_python::cli::CliError("failed to write standard output: " + *failure);
  }
}

}  // namespace

PyObject* agent_capabilities_json_body() { return to_python_str(ombrix_python::agent_capabilities_json_impl()); }

PyObject* cli_main_body() {
  const std::vector<std::string> args = read_sys_argv();
  const auto outcome =
      without_interpreter_lock([&] { return ombrix_python::cli::run_agent_cli(args, &write_standard_output); });
  if (outcome.error) {
    flush_python_stream("stdout");
    flush_python_stream("stderr");
    // Nothing is left to report a failed write of the error itself to.
    (void)write_all(STDERR_FILENO, "ombrix: " + *outcome.error + "\n");
    return PyLong_FromLong(ombrix_python::cli::kFailureStatus);
  }
  return PyLong_FromLong(outcome.status);
}

}  // namespace ombrix_module
