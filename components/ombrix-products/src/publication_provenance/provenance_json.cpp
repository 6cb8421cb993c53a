/*
 * Turns build provenance into ordered JSON, the form for the whole build calling those for
 * repositories and toolchain to fill its nested objects; absent optional facts leave their keys
 * out.
 */
#include "ombrix_products/publication.hpp"
#include "ombrix_products/publication_provenance.hpp"

namespace ombrix_products::publication_provenance {

using Json = nlohmann::ordered_json;

void to_json(Json& j, const GitRepoProvenance& repo) {
  j = Json::object();
  j["name"] = repo.name;
  j["path"] = publication::path_json_text(repo.path);
  if (repo.git_sha) j["git_sha"] = *repo.git_sha;
  if (repo.git_ref) j["git_ref"] = *repo.git_ref;
  // Three outcomes: true, false for a tree known to be unchanged, and no key when the status is
  // unknown.
  if (repo.dirty) j["dirty"] = *repo.dirty;
}

void to_json(Json& j, const ToolchainProvenance& toolchain) {
  j = Json::object();
  j["profile"] = toolchain.profile;
  j["target_triple"] = toolchain.target_triple;
  if (toolchain.compiler_version) j["compiler_version"] = *toolchain.compiler_version;
}

void to_json(Json& j, const BuildProvenance& provenance) {
  j = Json::object();
  to_json(j["ombrix"], provenance.ombrix);
  if (!provenance.siblings.empty()) {
    // Filled before the next key is added, since growing j may move the list this refers to.
    auto& list = j["siblings"] = Json::array();
    for (const auto& s : provenance.siblings) to_json(list.emplace_back(), s);
  }
  if (provenance.lockfile_sha256) j["lockfile_sha256"] = *provenance.lockfile_sha256;
  to_json(j["toolchain"], provenance.toolchain);
}

}  // namespace ombrix_products::publication_provenance
