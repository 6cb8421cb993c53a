#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix_python {

// The model registry as a JSON array, models and sources in registry order.
std::string list_models_json_impl();

// The candidate download locations of one model-run file, in priority order.
// ValueError for an unknown model, an invalid cycle date or hour, or a forecast
// hour above 999; RuntimeError with the catalogue's text when it refuses the
// product or forecast hour (PythonError).
std::string resolve_urls_json_impl(std::string_view model, std::string_view date, std::uint8_t hour,
                                   std::uint16_t forecast_hour, const std::optional<std::string_view>& product);

}  // namespace ombrix_python
