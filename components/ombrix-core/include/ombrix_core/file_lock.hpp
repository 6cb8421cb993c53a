#pragma once

// Advisory locks that processes sharing a folder take on its files. They are flock locks: a lock
// belongs to the open file description, so two threads of one process that each open the file
// exclude each other as two processes do; the kernel drops a lock when its holder dies, kill -9
// included, so a lock never outlives a crashed writer; and they bind across pid namespaces
// sharing one file system (and, emulated by byte-range locks, across NFS clients), where process
// ids mean nothing.

#include <chrono>
#include <filesystem>

namespace ombrix_core::files {

// Takes the exclusive lock of an open file, waiting for it or only trying. False when another
// description holds it (only when not waiting) or the file system refuses locks.
bool lock_exclusively(int fd, bool wait);

// An exclusive lock on a lock file (created when missing, left in place afterwards: removing a
// lock file would let a waiter lock a name another process has already replaced), held from
// construction to destruction. The holder is waited for up to `patience`: a process forked while
// its parent held the lock holds it too, for as long as it lives, and a stopped process holds it
// for ever. A lock not had by then, or a lock file that cannot be opened or locked, gives an
// unheld lock, and the caller goes on without it, as it did before locks existed.
class FileLock {
 public:
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds patience);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace ombrix_core::files
