/*
 * Finds the address that downloads of a model from a source start with. The pair must be in the
 * fixed table; only then may an environment variable, named after both slugs, replace the address.
 * A variable can therefore redirect a known row but never add a new one.
 */
#include "ombrix_models/base_address.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

namespace ombrix_models {

using ombrix_core::ModelId;
using ombrix_core::SourceId;

namespace {

struct Row {
  ModelId model;
  SourceId source;
  std::string_view address;
};

// The public endpoint of every (model, source) row of the catalogue.
constexpr std::array<Row, 11> kDefaults = {{
    {ModelId::Hrrr, SourceId::Nomads, "https://nomads.ncep.noaa.gov"},
    {ModelId::Hrrr, SourceId::Aws, "https://noaa-hrrr-bdp-pds.s3.amazonaws.com"},
    {ModelId::Hrrr, SourceId::Google, "https://storage.googleapis.com"},
    {ModelId::Hrrr, SourceId::Azure, "https://noaahrrr.blob.core.windows.net"},
    {ModelId::Gfs, SourceId::Nomads, "https://nomads.ncep.noaa.gov"},
    {ModelId::Gfs, SourceId::Aws, "https://noaa-gfs-bdp-pds.s3.amazonaws.com"},
    {ModelId::Gfs, SourceId::Google, "https://storage.googleapis.com"},
    {ModelId::Gfs, SourceId::Ncei, "https://www.ncei.noaa.gov"},
    {ModelId::EcmwfOpenData, SourceId::Ecmwf, "https://data.ecmwf.int"},
    {ModelId::RrfsA, SourceId::Aws, "https://noaa-rrfs-pds.s3.amazonaws.com"},
    {ModelId::WrfGdex, SourceId::Gdex, "https://thredds.rda.ucar.edu"},
}};

// Changes ASCII letters and hyphens only, whatever the locale: "ab-c1" becomes "AB_C1".
std::string upper_variable_part(std::string_view slug) {
  std::string out(slug);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
  }
  return out;
}

}  // namespace

std::optional<std::string> default_base_address(ModelId model, SourceId source) {
  for (const Row& row : kDefaults) {
    if (row.model == model && row.source == source) return std::string(row.address);
  }
  return std::nullopt;
}

std::string base_address_variable(ModelId model, SourceId source) {
  return "OMBRIX_BASE_URL_" + upper_variable_part(model.slug()) + "_" + upper_variable_part(source.slug());
}

std::optional<std::string> base_address(ModelId model, SourceId source) {
  auto address = default_base_address(model, source);
  if (!address) return std::nullopt;
  // The environment is read on each call, so a changed variable takes effect at the next one.
  const char* configured = std::getenv(base_address_variable(model, source).c_str());
  // A variable set to empty text counts as not set and keeps the default.
  if (configured != nullptr && *configured != '\0') {
    // Trailing slashes are dropped because the archive paths begin with one: "host//" becomes
    // "host", and joining gives a single slash.
    std::string value(configured);
    while (!value.empty() && value.back() == '/') value.pop_back();
    address = std::move(value);
  }
  return address;
}

}  // namespace ombrix_models
