#include "aero_core/download/cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace aero_core::download::cache {

namespace {

// A path as a double-quoted text with quotes, backslashes and control characters escaped, the
// way the cache's failure lines show it.
std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (unsigned char c : path.native()) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

// 0, or the error of the first write that failed; a write that takes nothing would loop forever.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_descriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A rename reaches the disk only once the folder holding the new name is synced too. Some file
// systems cannot sync a folder; the rename has happened all the same.
int sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = sync_descriptor(fd);
  if (err == EINVAL) err = 0;
  ::close(fd);
  return err;
}

// Threads of one process share the process id and may write one key in the same clock tick.
std::atomic<std::uint64_t> temp_counter{0};

// Writes through a temporary file in the same folder, synced before it is renamed into place and
// the folder synced after, so that neither a reader (another thread of the same multi-range
// download, or another process) nor the cache after a crash or power cut finds a partial file
// under the final name. On failure the temporary file is removed and the old file, if any, stays.
int write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
  const std::filesystem::path tmp = path.parent_path() / fmt::format(".{}.tmp-{}-{}-{}", path.filename().string(),
                                                                     ::getpid(), stamp, temp_counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = write_all(fd, bytes);
  if (err == 0) err = sync_descriptor(fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  return sync_folder(path.parent_path());
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::filesystem::path DiskCache::cache_path(std::string_view key) const {
  const std::string hex = fmt::format("{:016x}", fnv1a64(key));
  return root_ / hex.substr(0, 2) / (hex + ".grib2");
}

std::string DiskCache::cache_key_ranges(std::string_view url,
                                        std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges) {
  std::string key = fmt::format("{}|ranges:", url);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) key += ',';
    key += fmt::format("{}-{}", ranges[i].first, ranges[i].second);
  }
  return key;
}

std::optional<std::vector<std::uint8_t>> DiskCache::get(std::string_view key) const {
  std::ifstream in(cache_path(key), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void DiskCache::put(std::string_view key, std::span<const std::uint8_t> bytes) const {
  const std::filesystem::path path = cache_path(key);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    fmt::print(stderr, "calcora cache: failed to create dir {}: {}\n", quoted_path(path.parent_path()),
               os_error_text(ec.value()));
    return;
  }
  if (const int err = write_file_atomically(path, bytes); err != 0) {
    fmt::print(stderr, "calcora cache: failed to write {}: {}\n", quoted_path(path), os_error_text(err));
  }
}

}  // namespace aero_core::download::cache
