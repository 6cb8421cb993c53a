#include "ombrix_io/cache.hpp"
#include "ombrix_products/publication.hpp"
#include "publication/files.hpp"

namespace ombrix_products::publication {

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return ombrix_io::cache::sha256_hex(bytes); }

ArtifactContentIdentity artifact_identity_from_path(const fs::path& path) {
  // Digested as it is read: a map is megabytes, and holding it whole only to digest it cost a
  // fresh buffer per map.
  ombrix_io::cache::Sha256Stream digest;
  std::uint64_t length = 0;
  read_file_in_pieces(path, [&](std::span<const std::uint8_t> piece) {
    digest.add(piece);
    length += piece.size();
  });
  return {length, digest.hex()};
}

void to_json(nlohmann::ordered_json& j, const ArtifactContentIdentity& identity) {
  j = nlohmann::ordered_json::object();
  j["bytes_len"] = identity.bytes_len;
  j["sha256"] = identity.sha256;
}

}  // namespace ombrix_products::publication
