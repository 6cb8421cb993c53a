#include "publication/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace ombrix_products::publication {

namespace fs = std::filesystem;

ProductsError os_error(const fs::path& path, const std::error_code& error) {
  return ProductsError::io(fmt::format("{}: {}", path.string(), error.message()));
}

std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(path, std::error_code(errno, std::system_category()));
  std::vector<std::uint8_t> bytes;
  // Sized once from the file's length: entries can be hundreds of megabytes.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec(errno, std::system_category());
      ::close(fd);
      throw os_error(path, ec);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace ombrix_products::publication
