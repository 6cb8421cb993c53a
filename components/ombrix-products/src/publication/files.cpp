/*
 * Reads files through one descriptor loop that passes chunks of up to 64 KiB to a callback;
 * reading a whole file is the same loop with a callback that appends to a vector. Open and read
 * failures are thrown as errors naming the path.
 */
#include "publication/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "ombrix_core/regular_file.hpp"

namespace ombrix_products::publication {

namespace fs = std::filesystem;

ProductsError os_error(const fs::path& path, const std::error_code& error) {
  return ProductsError::io(fmt::format("{}: {}", path.string(), error.message()));
}

namespace {

// As below; `size_hint`, when given, learns the file's length before the first piece.
void read_pieces(const fs::path& path, const std::function<void(std::span<const std::uint8_t>)>& take,
                 std::uint64_t* size_hint) {
  std::error_code error;
  const int fd = ombrix_core::files::open_regular_file(path, error);
  if (fd < 0) throw os_error(path, error);
  struct stat st {};
  // Only a hint: if fstat fails or reports zero, it stays unset and the loop still reads to the
  // end.
  if (size_hint != nullptr && ::fstat(fd, &st) == 0 && st.st_size > 0) *size_hint = static_cast<std::uint64_t>(st.st_size);
  // Reused for every read, so a piece is valid only during its call and `take` must copy what it
  // keeps.
  std::uint8_t chunk[1 << 16];
  try {
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw os_error(path, std::error_code(errno, std::system_category()));
      }
      if (n == 0) break;
      take(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
    }
  } catch (...) {
    ::close(fd);
    // Reached for read errors and for exceptions from `take` alike, so the descriptor is closed
    // either way.
    throw;
  }
  ::close(fd);
}

}  // namespace

void read_file_in_pieces(const fs::path& path, const std::function<void(std::span<const std::uint8_t>)>& take) {
  read_pieces(path, take, nullptr);
}

std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  // Sized once from the file's length: entries can be hundreds of megabytes.
  std::uint64_t size = 0;
  read_pieces(
      path,
      [&](std::span<const std::uint8_t> piece) {
        // The size is known only once the file is open, so space is reserved on the first piece.
        if (bytes.capacity() == 0 && size > 0) bytes.reserve(static_cast<std::size_t>(size));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
      },
      &size);
  return bytes;
}

}  // namespace ombrix_products::publication
