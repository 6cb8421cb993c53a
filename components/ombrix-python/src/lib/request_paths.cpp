/*
 * Refuses caller paths with an embedded NUL, because system calls take C strings and would stop
 * there, reaching a shorter path.
 */
#include "ombrix_python/request_paths.hpp"

#include <fmt/format.h>

#include "ombrix_python/python_error.hpp"

namespace ombrix_python {

void check_caller_path(std::string_view member, const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    throw PythonError::value_error(fmt::format("{} must not contain a NUL character", member));
  }
}

// An absent path passes.
void check_caller_path(std::string_view member, const std::optional<std::string>& path) {
  if (path) check_caller_path(member, *path);
}

}  // namespace ombrix_python
