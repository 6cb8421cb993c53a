#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix_python {

// The newest run of `date` (or the day before) that the archives serve, as a JSON object
// {model, cycle {date_yyyymmdd, hour_utc}, source}. ValueError for an unknown model or source;
// RuntimeError "no working source found ..." when no run is found (PythonError). Probes the
// archives on the calling thread.
std::string latest_run_json_impl(std::string_view model, std::string_view date,
                                 const std::optional<std::string_view>& source);

// Which sources serve one model-run file, as a JSON array of {source, available, grib_url,
// idx_url} in candidate order. ValueError for an unknown model or source, an invalid cycle or a
// forecast hour above 999; RuntimeError with the data-access error's text otherwise.
std::string probe_sources_json_impl(std::string_view model, std::string_view date, std::uint8_t hour,
                                    std::uint16_t forecast_hour, const std::optional<std::string_view>& product,
                                    const std::optional<std::string_view>& source,
                                    const std::optional<std::vector<std::string>>& variable_patterns);

// The published forecast hours of one cycle as a JSON array, ascending; an invalid date or hour
// gives "[]". ValueError for an unknown model or source.
std::string available_forecast_hours_json_impl(std::string_view model, std::string_view date, std::uint8_t hour,
                                               const std::optional<std::string_view>& product,
                                               const std::optional<std::string_view>& source);

}  // namespace ombrix_python
