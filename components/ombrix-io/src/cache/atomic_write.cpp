#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "files.hpp"
#include "ombrix_io/cache.hpp"

namespace ombrix_io::cache {
namespace {

// The final component as text, "cache" when there is none.
std::string file_name_text(const fs::path& path) {
  auto name = path.filename().string();
  return name.empty() ? std::string("cache") : name;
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

}  // namespace

bool status_ok(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

IoError cache_error(const std::error_code& error) { return IoError::cache(error.message()); }

void atomic_write_bytes(const fs::path& target, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw cache_error(ec);
  }
  const auto temp = target.parent_path() /
                    fmt::format(".{}.tmp-{}-{}", file_name_text(target), static_cast<std::uint32_t>(::getpid()), wall_nanos());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw cache_error(last_error());
  ec = write_all(fd, bytes);
  if (!ec) ec = sync_file(fd);
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw cache_error(ec);
  }
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw cache_error(ec);
  }
}

void quarantine_cache_paths(const std::vector<fs::path>& paths, std::string_view reason) {
  for (const auto& path : paths) {
    if (!status_ok(path)) continue;
    std::error_code ec;
    const auto moved = path.parent_path() / fmt::format("{}.corrupt-{}-{}-{}", file_name_text(path), reason,
                                                        static_cast<std::uint32_t>(::getpid()), wall_nanos());
    fs::create_directories(moved.parent_path(), ec);
    fs::rename(path, moved, ec);
    if (ec) fs::remove(path, ec);
  }
}

}  // namespace ombrix_io::cache
