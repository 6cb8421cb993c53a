#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aero_core::download::cache {

// Best-effort response cache of the download client: raw response bytes in files named by the
// 64-bit FNV-1a hash of a text key. It never fails a download and verifies nothing it reads.
class DiskCache {
 public:
  explicit DiskCache(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const noexcept { return root_; }

  // root / first two hex digits / 16 hex digits ".grib2".
  std::filesystem::path cache_path(std::string_view key) const;

  // The key of a multi-range download: URL "|ranges:" then "start-end" joined with ",".
  static std::string cache_key_ranges(std::string_view url,
                                      std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges);

  // The stored bytes, or nothing when the file is missing or unreadable.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Stores the bytes; failures are reported on standard error and otherwise ignored.
  void put(std::string_view key, std::span<const std::uint8_t> bytes) const;

 private:
  std::filesystem::path root_;
};

// FNV-1a 64 of the key's bytes.
std::uint64_t fnv1a64(std::string_view bytes) noexcept;

}  // namespace aero_core::download::cache
