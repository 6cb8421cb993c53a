#pragma once

// The one atomic file writer of the system: caches, manifests, reports and
// rendered maps all reach their final names through it, so a reader never finds
// a file missing or partly written.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace ombrix_core::files {

enum class FolderCreation : std::uint8_t {
  CreateMissing,    // create the target's folder chain first, as mkdir -p does
  RequireExisting,  // a missing folder is the write's error
};

// Writes through a synced, exclusively created temporary file in the target's
// folder (".{name}.tmp-{pid}-{nanos}", the name "artifact" when the final
// component is not an ordinary UTF-8 name), renames it over the target (never
// removing the target first; only a missing target or a regular file, see
// check_replaceable) and syncs the folder. On failure no temporary
// remains and the target keeps its old contents, except when only the final
// folder sync failed (the new contents are then in place but not known to be
// durable). A temporary is locked while its writer lives; the first write into a
// folder (and then one a minute) removes the unlocked ones that killed writers left.
std::error_code write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                      FolderCreation folders = FolderCreation::CreateMissing);

// A file written piece by piece that appears under its name only when committed, by the same
// rules as write_file_atomically: the pieces go to a temporary file beside the target, the commit
// syncs and renames it. A writer dropped without a commit removes its temporary file, so a
// download that fails half-way leaves neither a partial file nor a stray temporary.
class AtomicFileWriter {
 public:
  // Creates the folder chain (when asked) and the temporary file; see error().
  explicit AtomicFileWriter(std::filesystem::path target, FolderCreation folders = FolderCreation::CreateMissing);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // The first failure so far (opening included); every later call returns it again.
  std::error_code error() const noexcept { return error_; }
  std::error_code write(std::span<const std::uint8_t> bytes);
  // Empties the temporary file, for another attempt at the whole contents.
  std::error_code restart();
  // Syncs the temporary, renames it over the target and syncs the folder.
  std::error_code commit();
  // Bytes written since the start (or the last restart).
  std::uint64_t size() const noexcept { return size_; }

 private:
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::error_code error_;
};

// Nanoseconds since the Unix epoch (0 before it), strictly increasing within the
// process, so names built from it by different threads never collide.
std::uint64_t unique_wall_nanos();

// The path's final component when it is an ordinary name in valid UTF-8, else the fallback word.
std::string file_name_or(const std::filesystem::path& path, std::string_view fallback);

}  // namespace ombrix_core::files
