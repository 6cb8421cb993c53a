#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>
#include <vector>

#include "ombrix_products/error.hpp"

namespace ombrix_products::publication {

// An operating-system failure on a path: "<path>: <system message>", so the user
// learns which file could not be read or written.
ProductsError os_error(const std::filesystem::path& path, const std::error_code& error);

// Hands the file's bytes to `take` a piece at a time, in order. Throws ProductsError::Io
// (os_error) when it cannot be read.
void read_file_in_pieces(const std::filesystem::path& path,
                         const std::function<void(std::span<const std::uint8_t>)>& take);

// The whole file. Throws ProductsError::Io (os_error) when it cannot be read.
std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);

}  // namespace ombrix_products::publication
