#pragma once

// Which source tree built the running program: commit, branch and dirtiness of
// the workspace repository and of its sibling libraries, the lock-file digest
// and the toolchain. Also the attempt identifiers of run manifests.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix_products::publication_provenance {

namespace fs = std::filesystem;

struct GitRepoProvenance {
  std::string name;
  fs::path path;
  std::optional<std::string> git_sha;
  std::optional<std::string> git_ref;  // absent for a detached HEAD
  std::optional<bool> dirty;           // absent when git gave no answer
};

struct ToolchainProvenance {
  std::string profile;
  std::string target_triple;
  std::optional<std::string> compiler_version;
};

struct BuildProvenance {
  GitRepoProvenance ombrix;
  std::vector<GitRepoProvenance> siblings;
  std::optional<std::string> lockfile_sha256;
  ToolchainProvenance toolchain;
};

struct SiblingRepository {
  std::string_view name;
  std::string_view folder;  // relative to the workspace root
};

inline constexpr std::array<SiblingRepository, 8> SIBLING_REPOSITORIES{{
    {"calcora", "vendor/calcora"},
    {"aero-core", "vendor/aero-core"},
    {"aero-field", "vendor/aero-field"},
    {"aero-math", "vendor/aero-math"},
    {"aero-radar", "vendor/aero-radar"},
    {"fieldcodec", "vendor/fieldcodec"},
    {"sondrix", "vendor/sondrix"},
    {"varcask", "vendor/varcask"},
}};

inline constexpr std::string_view kWorkspaceLockFile = "workspace.lock";

// 16 lower-case hexadecimal digits, different on every call.
std::string new_attempt_id();

// The first folder upward from `folder` that holds "workspace.lock"; `folder`
// itself when none does.
fs::path workspace_root_from_manifest_dir(const fs::path& folder);

// Reads .git data directly (HEAD, loose refs, packed-refs, gitdir files) and asks
// `git status --porcelain` whether the tree is dirty. Never fails: what cannot be
// read is absent.
GitRepoProvenance capture_git_repo_provenance(std::string_view name, const fs::path& path);

// Never fails.
BuildProvenance capture_build_provenance(const fs::path& workspace_root);

// The provenance of the workspace this program was built from, captured on the
// first call and shared read-only for the life of the process.
const BuildProvenance& build_provenance_of_this_process();

// The identity of the code running this library: the build-id the linker wrote into the loaded
// object holding it (the program, or the Python extension module), as lower-case hexadecimal.
// Unlike the commit of the provenance above, which is read from the source tree when the program
// runs and says nothing of a tree changed since the build or never committed, it is a digest of
// the very code linked. Nothing when the object carries none. Cheap: read from memory.
std::optional<std::string> build_identity_of_this_process();

void to_json(nlohmann::ordered_json& j, const GitRepoProvenance& repo);
void to_json(nlohmann::ordered_json& j, const ToolchainProvenance& toolchain);
void to_json(nlohmann::ordered_json& j, const BuildProvenance& provenance);

}  // namespace ombrix_products::publication_provenance
