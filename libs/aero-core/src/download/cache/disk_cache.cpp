#include "aero_core/download/cache.hpp"

#include <fcntl.h>
#include <unistd.h>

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

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // a write that takes nothing would loop forever
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes through a temporary file in the same folder and renames it into place, so a reader
// (another thread of the same multi-range download, or another process) never sees a partial file.
int write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
  const std::filesystem::path tmp =
      path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), stamp);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  if (!write_all(fd, bytes)) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return err;
  }
  return 0;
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
