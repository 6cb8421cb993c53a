#include "ombrix_io/cache.hpp"
#include "ombrix_products/publication.hpp"
#include "publication/files.hpp"

namespace ombrix_products::publication {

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
