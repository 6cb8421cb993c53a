/*
 * Maps model and source ids to their names and back. Parsing normalizes the text first, then looks
 * a model up among its aliases and a source by its slug alone. The name tables are indexed by the
 * id's value, so their rows must stay in the order of the enumerators.
 */
#include "ombrix_core/ids.hpp"

#include <utility>

#include "ombrix_core/error.hpp"
#include "ombrix_core/text.hpp"

namespace ombrix_core {
namespace {

struct Names {
  std::string_view slug;
  std::string_view variant;
};

constexpr std::array<Names, ModelId::kCount> kModelNames = {{
    {"hrrr", "Hrrr"},
    {"gfs", "Gfs"},
    {"ecmwf-open-data", "EcmwfOpenData"},
    {"rrfs-a", "RrfsA"},
    {"wrf-gdex", "WrfGdex"},
}};

// Every text a user may type for a model, after trimming and lower-casing.
constexpr std::array<std::pair<std::string_view, ModelId::Value>, 13> kModelAliases = {{
    {"hrrr", ModelId::Hrrr},
    {"gfs", ModelId::Gfs},
    {"ecmwf-open-data", ModelId::EcmwfOpenData},
    {"ecmwf_open_data", ModelId::EcmwfOpenData},
    {"ecmwf", ModelId::EcmwfOpenData},
    {"ifs", ModelId::EcmwfOpenData},
    {"rrfs-a", ModelId::RrfsA},
    {"rrfs_a", ModelId::RrfsA},
    {"rrfsa", ModelId::RrfsA},
    {"wrf-gdex", ModelId::WrfGdex},
    {"wrf_gdex", ModelId::WrfGdex},
    {"wrfgdex", ModelId::WrfGdex},
    {"wrf", ModelId::WrfGdex},
}};

// Order matters in both directions here: slug() indexes a row by value, and from_str casts the row
// number it found back to a value.
constexpr std::array<Names, SourceId::kCount> kSourceNames = {{
    {"aws", "Aws"},
    {"nomads", "Nomads"},
    {"google", "Google"},
    {"azure", "Azure"},
    {"ecmwf", "Ecmwf"},
    {"ncei", "Ncei"},
    {"gdex", "Gdex"},
}};

}  // namespace

ModelId ModelId::from_str(std::string_view text) {
  // " ECMWF " becomes "ecmwf" and so finds EcmwfOpenData. When nothing matches, the error carries
  // this normalized key, not the text as typed.
  std::string key = normalize_identifier(text);
  for (const auto& [alias, model] : kModelAliases) {
    if (alias == key) return model;
  }
  throw OmbrixError::unknown_model(std::move(key));
}

// The list is built on the first call and lives until the program ends, so the returned reference
// may be kept. The JSON reader searches it, so a model has to be listed here to be readable.
const std::array<ModelId, ModelId::kCount>& ModelId::all() {
  static const std::array<ModelId, kCount> models = {Hrrr, Gfs, EcmwfOpenData, RrfsA, WrfGdex};
  return models;
}

std::string_view ModelId::slug() const { return kModelNames[value_].slug; }
std::string_view ModelId::variant_name() const { return kModelNames[value_].variant; }

SourceId SourceId::from_str(std::string_view text) {
  std::string key = normalize_identifier(text);
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    if (kSourceNames[i].slug == key) return static_cast<Value>(i);
  }
  throw OmbrixError::unknown_source(std::move(key));
}

const std::array<SourceId, SourceId::kCount>& SourceId::all() {
  static const std::array<SourceId, kCount> sources = {Aws, Nomads, Google, Azure, Ecmwf, Ncei, Gdex};
  return sources;
}

std::string_view SourceId::slug() const { return kSourceNames[value_].slug; }
std::string_view SourceId::variant_name() const { return kSourceNames[value_].variant; }

}  // namespace ombrix_core
