#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ombrix_io::cache {

// Whether a status query of the path (following links) succeeds.
bool status_ok(const std::filesystem::path& path);

// The whole file, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

// A file's identity as the kernel reports it for the descriptor its bytes were read from:
// device, inode, size, and the modification and status-change times to the nanosecond. Cache
// files are only ever replaced by a rename (a new inode), and any write in place moves the
// status-change time, which no caller can set back.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

struct IdentifiedFile {
  // Filled by the read itself, without first being cleared: records run to megabytes.
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  FileIdentity identity;
  bool whole = false;  // as many bytes were read as the identity's size says

  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// The whole file with the identity of what was read; nothing when it cannot be read.
std::optional<IdentifiedFile> read_identified_file(const std::filesystem::path& path);

// Sealed records (a digest of the bytes before it at their end) are checked the first time this
// process reads them; their identity is then remembered, and a later read of the same unchanged
// file skips the digest. A changed file (new inode, size or times) is checked again.
bool digest_verified_before(const IdentifiedFile& file);
void remember_digest_verified(const IdentifiedFile& file);

}  // namespace ombrix_io::cache
