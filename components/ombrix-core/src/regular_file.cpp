#include "ombrix_core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ombrix_core::files {
namespace {

enum class Refusal { NotRegularInput = 1, NotReplaceable = 2 };

class RefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ombrix files"; }
  std::string message(int value) const override {
    switch (static_cast<Refusal>(value)) {
      case Refusal::NotRegularInput: return "not a regular file";
      case Refusal::NotReplaceable: return "not a regular file, so it is not replaced";
    }
    return "refused file";
  }
};

// Shared by every thread: an error category is one immutable object per process.
const RefusalCategory refusal_category;

std::error_code last_error() { return {errno, std::system_category()}; }

// What the kind of a file refuses, or nothing for a regular file: a folder is "Is a directory",
// anything else `other`.
std::error_code refusal_of_kind(mode_t mode, std::error_code other) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
  return other;
}

}  // namespace

std::error_code not_regular_input_error() {
  return {static_cast<int>(Refusal::NotRegularInput), refusal_category};
}

std::error_code not_replaceable_error() { return {static_cast<int>(Refusal::NotReplaceable), refusal_category}; }

int open_regular_file(const std::filesystem::path& path, std::error_code& error) {
  // Looked at before it is opened, so a FIFO or a device at the name is never
  // opened at all (opening one is not free of effects: it meets a FIFO's writer,
  // rewinds a tape). A name that cannot be looked at is left to the open to report.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0) {
    error = refusal_of_kind(named.st_mode, not_regular_input_error());
    if (error) return -1;
  }
  // Something else may be renamed to the name in between: O_NONBLOCK keeps the
  // open of a FIFO from waiting for a writer (on a regular file it changes
  // nothing), and the kind is checked again on the open descriptor.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = last_error();
    return -1;
  }
  struct stat st {};
  error = ::fstat(fd, &st) != 0 ? last_error() : refusal_of_kind(st.st_mode, not_regular_input_error());
  if (!error) return fd;
  ::close(fd);
  return -1;
}

std::error_code check_replaceable(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Nothing there is the usual case; any other failure is left to the rename to report.
    return {};
  }
  return refusal_of_kind(st.st_mode, not_replaceable_error());
}

}  // namespace ombrix_core::files
