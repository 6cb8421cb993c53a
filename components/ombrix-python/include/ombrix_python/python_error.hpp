#pragma once

#include <exception>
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

}  // namespace ombrix_python
