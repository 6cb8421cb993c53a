#include "ombrix_core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "ombrix_core/regular_file.hpp"
#include "ombrix_core/text.hpp"
#include "temporary_files.hpp"

namespace ombrix_core::files {
namespace fs = std::filesystem;
namespace {

// Shared by every thread of the process; only unique_wall_nanos touches it.
// Threads of one process share the process id, so two of them writing the same
// target in the same clock tick must still get different temporary names.
std::atomic<std::uint64_t> last_nanos{0};

std::error_code last_error() { return {errno, std::system_category()}; }

// Writes everything, retrying interrupted writes; a write that takes nothing fails.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

// A rename is durable only once the folder holding the new name is synced too.
std::error_code sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec = sync_file(fd);
  // Some file systems cannot sync a folder; the rename itself has happened.
  if (ec == std::errc::invalid_argument) ec.clear();
  ::close(fd);
  return ec;
}

}  // namespace

std::uint64_t unique_wall_nanos() {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::uint64_t candidate = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  std::uint64_t previous = last_nanos.load();
  do {
    if (candidate <= previous) candidate = previous + 1;
  } while (!last_nanos.compare_exchange_weak(previous, candidate));
  return candidate;
}

std::string file_name_or(const fs::path& path, std::string_view fallback) {
  auto name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(fallback);
  return name;
}

AtomicFileWriter::AtomicFileWriter(fs::path target, FolderCreation folders) : target_(std::move(target)) {
  if (folders == FolderCreation::CreateMissing && target_.has_parent_path()) {
    fs::create_directories(target_.parent_path(), error_);
    if (error_) return;
  }
  sweep_abandoned_temporaries(target_.parent_path());
  // The temporary stays locked until it has been renamed into place, which tells every later
  // sweep that its writer is alive. A sweep may take a name in the instant before it is locked,
  // and then the next name is tried; losing three would take three sweeps at that very instant.
  for (int attempt = 0; attempt < 3; ++attempt) {
    temp_ = target_.parent_path() / fmt::format(".{}.tmp-{}-{}", file_name_or(target_, "artifact"),
                                                static_cast<std::uint32_t>(::getpid()), unique_wall_nanos());
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = last_error();
      temp_.clear();
      return;
    }
    if (claim_temporary(fd_)) return;
    ::close(fd_);
    fd_ = -1;
  }
  error_ = std::make_error_code(std::errc::resource_unavailable_try_again);
  temp_.clear();
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
    temp_.clear();
  }
}

std::error_code AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
  if (error_) return error_;
  error_ = write_all(fd_, bytes);
  if (!error_) size_ += bytes.size();
  return error_;
}

std::error_code AtomicFileWriter::restart() {
  if (error_) return error_;
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) error_ = last_error();
  size_ = 0;
  return error_;
}

std::error_code AtomicFileWriter::commit() {
  if (error_) return error_;
  error_ = sync_file(fd_);
  // Renaming over the old file, never removing it first: a reader finds either
  // the old or the new contents under the name, and a failed write keeps the old.
  // The descriptor, and with it the temporary's lock, is kept until the rename is
  // done, so that no sweep takes the file in between.
  // Only a regular file is renamed over: the rename would swap a device node, a
  // FIFO or a link at the name for the new file.
  if (!error_) error_ = check_replaceable(target_);
  if (!error_) fs::rename(temp_, target_, error_);
  if (error_) {
    discard();
    return error_;
  }
  temp_.clear();
  // The contents are synced and in place: a failing close loses nothing.
  ::close(fd_);
  fd_ = -1;
  return sync_folder(target_.parent_path());
}

std::error_code write_file_atomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                                      FolderCreation folders) {
  AtomicFileWriter writer(target, folders);
  writer.write(bytes);
  return writer.commit();
}

}  // namespace ombrix_core::files
