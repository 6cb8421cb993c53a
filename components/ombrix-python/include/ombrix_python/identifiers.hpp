#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "ombrix_core/ids.hpp"

namespace ombrix_python {

// A model slug or alias, trimmed and case-insensitive; ValueError
// "unknown model '{}'" otherwise (PythonError).
ombrix_core::ModelId parse_model(std::string_view text);

// Absent text gives no source; otherwise one of the seven source slugs
// ("auto" is not one); ValueError "unknown source '{}'" otherwise.
std::optional<ombrix_core::SourceId> parse_optional_source(const std::optional<std::string_view>& text);

// The root of the download and decoded-field caches when a request names
// none: OMBRIX_CACHE_DIR when set and not empty, else "ombrix_outputs/cache".
std::filesystem::path default_render_maps_cache_dir();

}  // namespace ombrix_python
