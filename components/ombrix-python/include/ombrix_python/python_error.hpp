#pragma once

#include <exception>
#include <new>
#include <string>

namespace ombrix_python {

// The Python exception a call ends with, carried out of the C++ work to the
// call boundary, which raises it with exactly this text.
class PythonError : public std::exception {
 public:
  enum class Kind { ValueError, RuntimeError, TypeError, OverflowError };

  PythonError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static PythonError value_error(std::string message) { return {Kind::ValueError, std::move(message)}; }
  static PythonError runtime_error(std::string message) { return {Kind::RuntimeError, std::move(message)}; }
  static PythonError type_error(std::string message) { return {Kind::TypeError, std::move(message)}; }
  static PythonError overflow_error(std::string message) { return {Kind::OverflowError, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  std::string message_;
};

// A failure of the work: RuntimeError with its display text (Python errors and
// memory exhaustion pass unchanged).
template <typename Work>
auto as_runtime_error(Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const PythonError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw PythonError::runtime_error(e.what());
  }
}

}  // namespace ombrix_python
