#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ombrix_products/error.hpp"

namespace ombrix_products::publication {

// An operating-system failure on a path: "<path>: <system message>", so the user
// learns which file could not be read or written.
ProductsError os_error(const std::filesystem::path& path, const std::error_code& error);

// The whole file. Throws ProductsError::Io (os_error) when it cannot be read.
std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);

}  // namespace ombrix_products::publication
