#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace ombrix_io::cache {

// Whether a status query of the path (following links) succeeds.
bool status_ok(const std::filesystem::path& path);

// The whole file, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace ombrix_io::cache
