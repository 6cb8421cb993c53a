#include "cli_command.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

#include "ombrix_core/regular_file.hpp"
#include "ombrix_core/text.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python::cli {
namespace {

// A request is a few kilobytes; the cap keeps a mistaken path (a device, a
// huge log) from filling memory.
constexpr std::size_t kMaxRequestFileBytes = 16u << 20;

std::string_view python_type_name(PythonError::Kind kind) {
  switch (kind) {
    case PythonError::Kind::ValueError: return "ValueError";
    case PythonError::Kind::RuntimeError: return "RuntimeError";
    case PythonError::Kind::TypeError: return "TypeError";
    case PythonError::Kind::OverflowError: return "OverflowError";
  }
  return "RuntimeError";
}

[[noreturn]] void fail_request_file(const std::string& path, std::string_view reason) {
  throw CliError("failed to read request file '" + path + "': " + std::string(reason));
}

// Closes the descriptor on every way out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool has_help_flag(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// The module call boundary raises these same exceptions for the Python
// functions; the command line shows them by type name and text instead.
std::string current_exception_text() {
  try {
    throw;
  } catch (const PythonError& e) {
    return std::string(python_type_name(e.kind())) + ": " + e.message();
  } catch (const std::bad_alloc&) {
    return "MemoryError: ";
  } catch (const std::exception& e) {
    return std::string("PanicException: ") + e.what();
  } catch (...) {
    return "PanicException: unknown panic";
  }
}

std::string read_request_file(const std::string& path) {
  std::error_code error;
  const FileDescriptor file{ombrix_core::files::open_regular_file(path, error)};
  if (file.fd < 0) fail_request_file(path, error.message());
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_request_file(path, std::generic_category().message(errno));
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxRequestFileBytes) {
      fail_request_file(path, "file is larger than " + std::to_string(kMaxRequestFileBytes) + " bytes");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!ombrix_core::is_valid_utf8(text)) fail_request_file(path, "stream did not contain valid UTF-8");
  return text;
}

}  // namespace ombrix_python::cli
