#pragma once
// How scan discovery and the GLM download read a listed key.

#include <optional>
#include <string_view>

#include "ombrix_products/satellite/goes.hpp"

namespace ombrix_products::satellite::batch {

// The GOES-R name of a listed ".nc" object (the text after the key's last '/'), or nothing when
// the key does not end in ".nc", cannot be cached safely, or its name does not parse.
std::optional<goes::GoesAbiFileName> parse_archive_name(std::string_view key);

// Whether the key ends in ".nc" exactly and is safe to cache.
bool is_cacheable_netcdf_key(std::string_view key);

}  // namespace ombrix_products::satellite::batch
