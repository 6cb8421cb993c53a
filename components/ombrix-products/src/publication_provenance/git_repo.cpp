// The commit and branch of a repository, read from its .git data directly (no
// git process for that), and its dirtiness from `git status --porcelain`.

#include <fstream>
#include <sstream>
#include <system_error>

#include "ombrix_core/text.hpp"
#include "ombrix_products/publication_provenance.hpp"
#include "publication_provenance/child_process.hpp"

namespace ombrix_products::publication_provenance {
namespace {

std::optional<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

std::string trimmed(std::string_view text) { return std::string(ombrix_core::trim_unicode_whitespace(text)); }

// The git folder named by the ".git" marker: the marker itself when it is a
// folder, the target of its "gitdir:" line when it is a file (linked working
// trees and submodules).
std::optional<fs::path> git_folder(const fs::path& repo) {
  const auto marker = repo / ".git";
  std::error_code ec;
  const auto status = fs::status(marker, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status)) return marker;
  if (!fs::is_regular_file(status)) return std::nullopt;
  const auto text = read_text(marker);
  if (!text) return std::nullopt;
  const auto line = trimmed(*text);
  if (!line.starts_with("gitdir:")) return std::nullopt;
  const fs::path target = trimmed(std::string_view(line).substr(7));
  return target.is_absolute() ? target : repo / target;
}

// A reference name that stays inside the git folder.
bool is_safe_reference(const fs::path& ref) {
  if (ref.empty() || ref.is_absolute()) return false;
  for (const auto& part : ref) {
    if (part == "..") return false;
  }
  return true;
}

std::optional<std::string> packed_reference(const fs::path& folder, std::string_view ref) {
  const auto text = read_text(folder / "packed-refs");
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('#') || line.starts_with('^') || trimmed(line).empty()) continue;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    if (trimmed(line.substr(space + 1)) == ref) return trimmed(line.substr(0, space));
  }
  return std::nullopt;
}

// The commit a branch reference names: a loose reference file, else a line of
// packed-refs. A linked working tree keeps only HEAD in its own git folder and
// shares the references of the main one (named by its "commondir" file), so the
// common folder is searched after the own one.
std::optional<std::string> resolve_reference(const fs::path& git_dir, const std::string& ref) {
  if (!is_safe_reference(ref)) return std::nullopt;
  std::vector<fs::path> folders{git_dir};
  if (const auto common = read_text(git_dir / "commondir")) {
    const fs::path dir = trimmed(*common);
    if (!dir.empty()) folders.push_back(dir.is_absolute() ? dir : git_dir / dir);
  }
  for (const auto& folder : folders) {
    if (const auto loose = read_text(folder / ref)) return trimmed(*loose);
    if (auto packed = packed_reference(folder, ref)) return packed;
  }
  return std::nullopt;
}

void read_head(const fs::path& git_dir, GitRepoProvenance& out) {
  const auto head_text = read_text(git_dir / "HEAD");
  if (!head_text) return;
  const auto head = trimmed(*head_text);
  if (head.size() > 4 && head.starts_with("ref: ")) {
    const auto ref = trimmed(std::string_view(head).substr(5));
    out.git_ref = ref;
    out.git_sha = resolve_reference(git_dir, ref);
  } else if (!head.empty()) {
    out.git_sha = head;
  }
}

}  // namespace

GitRepoProvenance capture_git_repo_provenance(std::string_view name, const fs::path& path) {
  GitRepoProvenance out;
  out.name = std::string(name);
  out.path = path;
  if (const auto git_dir = git_folder(path)) read_head(*git_dir, out);
  std::error_code ec;
  if (fs::exists(path, ec)) {
    // Only emptiness matters; a little output is enough to know.
    if (const auto status = run_capturing_stdout({"git", "-C", path.string(), "status", "--porcelain"}, 4096)) {
      out.dirty = !status->empty();
    }
  }
  return out;
}

}  // namespace ombrix_products::publication_provenance
