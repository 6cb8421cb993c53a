#pragma once

#include <optional>
#include <string>

#include "ombrix_core/ids.hpp"

namespace ombrix_core {

// One candidate download location of a model-run file.
struct ResolvedUrl {
  SourceId source = SourceId::Aws;
  std::string grib_url;
  // Present only when the source publishes GRIB index inventories.
  std::optional<std::string> idx_url;

  friend bool operator==(const ResolvedUrl&, const ResolvedUrl&) = default;
};

}  // namespace ombrix_core
