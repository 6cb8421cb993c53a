/*
 * Replaces cache files atomically, throwing any failure as an IoError, and moves damaged files
 * aside without reporting filesystem errors to the caller.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "files.hpp"
#include "ombrix_core/atomic_file.hpp"
#include "ombrix_io/cache.hpp"

namespace ombrix_io::cache {

bool status_ok(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

IoError cache_error(const std::error_code& error) { return IoError::cache(error.message()); }

void atomic_write_bytes(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (const auto ec = ombrix_core::files::write_file_atomically(target, bytes)) throw cache_error(ec);
}

void quarantine_cache_paths(const std::vector<fs::path>& paths, std::string_view reason) {
  for (const auto& path : paths) {
    if (!status_ok(path)) continue;
    std::error_code ec;
    // Stays in the same folder, so the rename never crosses filesystems; process id and time keep
    // repeated quarantines of one file apart.
    const auto moved =
        path.parent_path() / fmt::format("{}.corrupt-{}-{}-{}", ombrix_core::files::file_name_or(path, "cache"), reason,
                                         static_cast<std::uint32_t>(::getpid()), ombrix_core::files::unique_wall_nanos());
    fs::create_directories(moved.parent_path(), ec);
    fs::rename(path, moved, ec);
    // A file that cannot be renamed is deleted, so later lookups do not meet the same damage
    // again.
    if (ec) fs::remove(path, ec);
  }
}

}  // namespace ombrix_io::cache
