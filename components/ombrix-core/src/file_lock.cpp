#include "ombrix_core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace ombrix_core::files {

bool lock_exclusively(int fd, bool wait) {
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  // Opened for writing: NFS grants an exclusive lock only to a writable descriptor. Never through
  // a link, and never waiting for a reader should the name be a FIFO.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  // flock waits without a bound, so the wait is a series of tries, a millisecond apart at first
  // (a store's writes are short) and at most a tenth of a second apart later.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  while (!lock_exclusively(fd_, false)) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ombrix_core::files
