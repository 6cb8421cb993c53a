#include "ombrix_core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace ombrix_core::files {

bool lock_exclusively(int fd, bool wait) {
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

FileLock::FileLock(const std::filesystem::path& path) {
  // Opened for writing: NFS grants an exclusive lock only to a writable descriptor. Never through
  // a link, and never waiting for a reader should the name be a FIFO.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ >= 0 && !lock_exclusively(fd_, true)) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ombrix_core::files
