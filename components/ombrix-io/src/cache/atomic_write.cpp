#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "files.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_io/record_codec.hpp"

namespace ombrix_io::cache {
namespace {

// The final component when it is an ordinary name in valid UTF-8, else the fallback word.
std::string file_name_text(const fs::path& path, std::string_view fallback) {
  auto name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !record::is_utf8(name)) return std::string(fallback);
  return name;
}

// Nanoseconds since the Unix epoch (0 before it), strictly increasing within the
// process: threads of one process share the process id, so two of them writing the
// same target in the same clock tick must still get different temporary names.
// Shared by every thread of the process; only this function touches it.
std::atomic<std::uint64_t> last_nanos{0};

std::string wall_nanos() {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::uint64_t candidate = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  std::uint64_t previous = last_nanos.load();
  do {
    if (candidate <= previous) candidate = previous + 1;
  } while (!last_nanos.compare_exchange_weak(previous, candidate));
  return fmt::format("{}", candidate);
}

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

bool status_ok(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

IoError cache_error(const std::error_code& error) { return IoError::cache(error.message()); }

std::error_code write_file_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return ec;
  }
  const auto temp = target.parent_path() / fmt::format(".{}.tmp-{}-{}", file_name_text(target, "artifact"),
                                                       static_cast<std::uint32_t>(::getpid()), wall_nanos());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  ec = write_all(fd, bytes);
  if (!ec) ec = sync_file(fd);
  if (::close(fd) != 0 && !ec) ec = last_error();
  // Renaming over the old file, never removing it first: a reader finds either
  // the old or the new contents under the name, and a failed write keeps the old.
  if (!ec) fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec;
  }
  return sync_folder(target.parent_path());
}

void atomic_write_bytes(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (const auto ec = write_file_atomically(target, bytes)) throw cache_error(ec);
}

void quarantine_cache_paths(const std::vector<fs::path>& paths, std::string_view reason) {
  for (const auto& path : paths) {
    if (!status_ok(path)) continue;
    std::error_code ec;
    const auto moved = path.parent_path() / fmt::format("{}.corrupt-{}-{}-{}", file_name_text(path, "cache"), reason,
                                                        static_cast<std::uint32_t>(::getpid()), wall_nanos());
    fs::create_directories(moved.parent_path(), ec);
    fs::rename(path, moved, ec);
    if (ec) fs::remove(path, ec);
  }
}

}  // namespace ombrix_io::cache
