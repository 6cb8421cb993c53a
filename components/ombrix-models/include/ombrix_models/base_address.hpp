#pragma once

#include <optional>
#include <string>

#include "ombrix_core/ids.hpp"

namespace ombrix_models {

// The base address (scheme and host, no trailing slash) of one (model, source)
// row of the catalogue. Each row has its public HTTPS endpoint as default and
// can be pointed elsewhere (a mirror, a local test server) with the environment
// variable named by `base_address_variable`; an empty value counts as unset.
// Nothing for a source the model does not list.
std::optional<std::string> base_address(ombrix_core::ModelId model, ombrix_core::SourceId source);

// "OMBRIX_BASE_URL_{MODEL}_{SOURCE}": the model slug and source slug in upper
// case with hyphens as underscores, e.g. OMBRIX_BASE_URL_ECMWF_OPEN_DATA_ECMWF.
std::string base_address_variable(ombrix_core::ModelId model, ombrix_core::SourceId source);

// The public default of a row, whatever the environment says.
std::optional<std::string> default_base_address(ombrix_core::ModelId model, ombrix_core::SourceId source);

}  // namespace ombrix_models
