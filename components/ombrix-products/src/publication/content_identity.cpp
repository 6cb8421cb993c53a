#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "ombrix_io/cache.hpp"
#include "ombrix_products/publication.hpp"
#include "publication/os_error.hpp"

namespace ombrix_products::publication {
namespace {

// The whole file, or the system's error.
std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(path, std::error_code(errno, std::system_category()));
  std::vector<std::uint8_t> bytes;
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

}  // namespace

ProductsError os_error(const fs::path& path, const std::error_code& error) {
  return ProductsError::io(fmt::format("{}: {}", path.string(), error.message()));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return ombrix_io::cache::sha256_hex(bytes); }

ArtifactContentIdentity artifact_identity_from_path(const fs::path& path) {
  const auto bytes = read_whole_file(path);
  return {bytes.size(), sha256_hex(bytes)};
}

void to_json(nlohmann::ordered_json& j, const ArtifactContentIdentity& identity) {
  j = nlohmann::ordered_json::object();
  j["bytes_len"] = identity.bytes_len;
  j["sha256"] = identity.sha256;
}

}  // namespace ombrix_products::publication
