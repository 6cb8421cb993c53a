// The build as a whole: workspace root, sibling repositories, lock-file digest
// and toolchain. The folder, profile, target and compiler are fixed by the build
// (see this library's CMakeLists.txt).

#include <system_error>

#include "ombrix_core/text.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_products/publication_provenance.hpp"
#include "publication/files.hpp"
#include "publication_provenance/child_process.hpp"

namespace ombrix_products::publication_provenance {
namespace {

// Undecodable bytes become U+FFFD, so the text always has a JSON form.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (const auto c = ombrix_core::decode_utf8_at(bytes, pos)) {
      out.append(bytes.substr(pos, c->length));
      pos += c->length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++pos;
    }
  }
  return out;
}

std::optional<std::string> compiler_version() {
  const auto output = run_capturing_stdout({OMBRIX_PRODUCTS_COMPILER, "--version"}, 1 << 16);
  if (!output) return std::nullopt;
  auto text = std::string(ombrix_core::trim_unicode_whitespace(utf8_lossy(*output)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> file_sha256(const fs::path& path) {
  try {
    return ombrix_io::cache::sha256_hex(publication::read_whole_file(path));
  } catch (const ProductsError&) {
    return std::nullopt;
  }
}

}  // namespace

fs::path workspace_root_from_manifest_dir(const fs::path& folder) {
  std::error_code ec;
  for (fs::path current = folder;;) {
    if (fs::exists(current / kWorkspaceLockFile, ec)) return current;
    const auto parent = current.parent_path();
    if (parent.empty() || parent == current) return folder;
    current = parent;
  }
}

BuildProvenance capture_build_provenance(const fs::path& workspace_root) {
  BuildProvenance out;
  out.ombrix = capture_git_repo_provenance("ombrix", workspace_root);
  for (const auto& sibling : SIBLING_REPOSITORIES) {
    const auto folder = workspace_root / sibling.folder;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) out.siblings.push_back(capture_git_repo_provenance(sibling.name, folder));
  }
  out.lockfile_sha256 = file_sha256(workspace_root / kWorkspaceLockFile);
  out.toolchain.profile = OMBRIX_PRODUCTS_PROFILE;
  out.toolchain.target_triple = OMBRIX_PRODUCTS_TARGET;
  out.toolchain.compiler_version = compiler_version();
  return out;
}

const BuildProvenance& build_provenance_of_this_process() {
  // Process-wide and read-only once made: the build does not change while the
  // program runs, and every capture starts up to ten child processes.
  static const BuildProvenance provenance =
      capture_build_provenance(workspace_root_from_manifest_dir(OMBRIX_PRODUCTS_WORKSPACE_DIR));
  return provenance;
}

}  // namespace ombrix_products::publication_provenance
