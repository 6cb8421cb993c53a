#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ombrix_core/cycle.hpp"

namespace ombrix_models::detail {

// The path (after the base address) of a model-run file on one source, or
// nothing when the source has no row for the model. Throws ModelError when the
// model's rules refuse the request's product or forecast hour.
std::optional<std::string> archive_path(const ombrix_core::ModelRunRequest& request, ombrix_core::SourceId source);

std::string wrf_gdex_path(const ombrix_core::ModelRunRequest& request);

// Characters [from, from + count) of a date text, or what there is of them:
// cycles read back from JSON are not validated, and a short text must not fault.
std::string_view date_part(std::string_view date, std::size_t from, std::size_t count);

}  // namespace ombrix_models::detail
