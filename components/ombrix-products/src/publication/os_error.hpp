#pragma once

#include <filesystem>
#include <system_error>

#include "ombrix_products/error.hpp"

namespace ombrix_products::publication {

// An operating-system failure on a path: "<path>: <system message>", so the user
// learns which file could not be read or written.
ProductsError os_error(const std::filesystem::path& path, const std::error_code& error);

}  // namespace ombrix_products::publication
