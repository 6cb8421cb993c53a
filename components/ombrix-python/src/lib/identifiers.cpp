/*
 * Parses model and source names, passing on the core library's own message as a Python ValueError
 * when a name is refused, and picks the default cache folder.
 */
#include "ombrix_python/identifiers.hpp"

#include <cstdlib>

#include "ombrix_core/error.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {

ombrix_core::ModelId parse_model(std::string_view text) {
  try {
    return ombrix_core::ModelId::from_str(text);
  } catch (const ombrix_core::OmbrixError& e) {
    throw PythonError::value_error(e.display());
  }
}

std::optional<ombrix_core::SourceId> parse_optional_source(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  try {
    return ombrix_core::SourceId::from_str(*text);
  } catch (const ombrix_core::OmbrixError& e) {
    throw PythonError::value_error(e.display());
  }
}

std::filesystem::path default_render_maps_cache_dir() {
  const char* configured = std::getenv("OMBRIX_CACHE_DIR");
  // A variable set to empty text counts as unset; the fallback is a relative path, so it depends
  // on the working directory.
  if (configured != nullptr && *configured != '\0') return std::filesystem::path(configured);
  return std::filesystem::path("ombrix_outputs") / "cache";
}

}  // namespace ombrix_python
