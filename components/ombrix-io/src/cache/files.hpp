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

// An open file and its identity, for reading a few bytes of a record this process verified
// before (see verified_before) without reading the rest. Move-only; closes on destruction.
class OpenedFile {
 public:
  OpenedFile(OpenedFile&& other) noexcept : fd_(other.fd_), identity_(other.identity_) { other.fd_ = -1; }
  OpenedFile& operator=(OpenedFile&&) = delete;
  OpenedFile(const OpenedFile&) = delete;
  ~OpenedFile();

  const FileIdentity& identity() const { return identity_; }
  std::uint64_t size() const { return static_cast<std::uint64_t>(identity_.size); }
  // Whether its digest held for this very identity earlier in the process.
  bool verified_before() const;
  // Exactly out.size() bytes from `offset`; false when the file is shorter or cannot be read.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  friend std::optional<OpenedFile> open_identified_file(const std::filesystem::path& path);
  OpenedFile(int fd, const FileIdentity& identity) : fd_(fd), identity_(identity) {}
  int fd_;
  FileIdentity identity_;
};

// A regular file opened for reading, or nothing.
std::optional<OpenedFile> open_identified_file(const std::filesystem::path& path);

}  // namespace ombrix_io::cache
