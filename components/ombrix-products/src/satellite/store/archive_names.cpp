/*
 * Decides by extension and key safety whether a listed object may be cached, and reads the scan
 * details from its name, turning a parse failure into an empty result so that one odd name cannot
 * stop a listing.
 */
#include "satellite/store/archive_names.hpp"

#include <filesystem>

#include "ombrix_products/satellite/store.hpp"

namespace ombrix_products::satellite::batch {

bool is_cacheable_netcdf_key(std::string_view key) { return key.ends_with(".nc") && is_safe_object_key(key); }

std::optional<goes::GoesAbiFileName> parse_archive_name(std::string_view key) {
  if (!is_cacheable_netcdf_key(key)) return std::nullopt;
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  try {
    return goes::parse_goes_abi_filename(std::filesystem::path(name));
  } catch (const goes::GoesParseError&) {
    return std::nullopt;
  }
}

}  // namespace ombrix_products::satellite::batch
