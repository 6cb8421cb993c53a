/*
 * Answers which models exist, where each can be fetched from and which forecast hours a given
 * cycle offers. The model catalogue is built once, on first use, and model_spec looks entries up
 * in it by position, so catalogue order and model index have to agree. Forecast hours are computed
 * separately from fixed ranges per model and do not read the catalogue, so a change to a model's
 * range may need an edit in both places. normalize_token stands apart and brings free text into an
 * underscore form.
 */
#include "ombrix_models/registry.hpp"

#include <array>

#include "ombrix_core/text.hpp"

namespace ombrix_models {

using ombrix_core::ModelId;
using ombrix_core::SourceId;

namespace {

std::vector<std::uint8_t> every_hour() {
  std::vector<std::uint8_t> hours;
  for (std::uint8_t h = 0; h < 24; ++h) hours.push_back(h);
  return hours;
}

// The entries must stay in the order of ModelId::index(), because model_spec uses the index as a
// position. A model inserted in the wrong place would silently hand out another model's spec.
std::vector<ModelSpec> build_catalogue() {
  return {
      {ModelId::Hrrr, "HRRR 3 km CONUS rapid-refresh forecast", "sfc", every_hour(), 48,
       {{SourceId::Nomads, true, 1, 48, "Operational NOMADS feed"},
        {SourceId::Aws, true, 2, std::nullopt, "AWS open data archive"},
        {SourceId::Google, true, 3, std::nullopt, "Google mirror"},
        {SourceId::Azure, false, 4, std::nullopt, "Azure mirror without .idx coverage"}}},
      {ModelId::Gfs, "GFS global 0.25 degree atmospheric grid", "pgrb2.0p25", {0, 6, 12, 18}, 384,
       {{SourceId::Nomads, true, 1, 48, "Operational NOMADS feed"},
        {SourceId::Aws, true, 2, std::nullopt, "AWS open data archive"},
        {SourceId::Google, true, 3, std::nullopt, "Google mirror"},
        {SourceId::Ncei, false, 4, std::nullopt, "Historical NCEI archive"}}},
      {ModelId::EcmwfOpenData, "ECMWF open data IFS 0.25 degree feed", "oper", {0, 6, 12, 18}, 360,
       {{SourceId::Ecmwf, false, 1, std::nullopt, "ECMWF open data"}}},
      {ModelId::RrfsA, "RRFS-A AWS open data feed with CONUS/NA/HI/PR variants", "prs-conus", every_hour(), 60,
       {{SourceId::Aws, true, 1, std::nullopt, "NOAA RRFS AWS bucket"}}},
      {ModelId::WrfGdex, "WRF wrfout archive on UCAR GDEX THREDDS", "d612005-hist2d", every_hour(), 0,
       {{SourceId::Gdex, false, 1, std::nullopt, "UCAR GDEX THREDDS fileServer"}}},
  };
}

// Hours from `first` to `last` inclusive every `step`, appended.
void append_hours(std::vector<std::uint16_t>& hours, std::uint16_t first, std::uint16_t last, std::uint16_t step) {
  // The counter is wider than the hours so that adding the step near 65535 cannot wrap round and
  // loop forever. The step must not be zero for the same reason.
  for (std::uint32_t h = first; h <= last; h += step) hours.push_back(static_cast<std::uint16_t>(h));
}

}  // namespace

std::span<const ModelSpec> model_specs() {
  // A function-local static is initialised once, even with concurrent first calls, and lives until
  // program exit, so the returned span and the references from model_spec stay valid for callers.
  static const std::vector<ModelSpec> catalogue = build_catalogue();
  return catalogue;
}

const ModelSpec& model_spec(ModelId model) { return model_specs()[model.index()]; }

std::string normalize_token(std::string_view text) {
  std::string out = ombrix_core::normalize_identifier(text);
  for (char& c : out) {
    if (c == ' ' || c == '-' || c == '.') c = '_';
  }
  return out;
}

// Cycle hour matters for HRRR and ECMWF; the other models return the same list for any value, even
// for a cycle they do not run.
std::vector<std::uint16_t> supported_forecast_hours(ModelId model, std::uint8_t cycle_hour) {
  std::vector<std::uint16_t> hours;
  switch (model) {
    case ModelId::Hrrr:
      // Cycles 0, 6, 12 and 18 reach hour 48 and the others hour 18: cycle 6 gives 49 hours, cycle
      // 7 gives 19.
      append_hours(hours, 0, cycle_hour % 6 == 0 ? 48 : 18, 1);
      break;
    case ModelId::Gfs:
      append_hours(hours, 0, 120, 1);
      // The second range starts at 123 because 120 is already in the first. Together they give 121
      // + 88 = 209 hours.
      append_hours(hours, 123, 384, 3);
      break;
    case ModelId::EcmwfOpenData:
      // Cycles 0 and 12 give 49 three-hourly steps and then 36 six-hourly ones; 6 and 18 stop at
      // 144. Any other cycle hour leaves the list empty.
      if (cycle_hour == 0 || cycle_hour == 12) {
        append_hours(hours, 0, 144, 3);
        append_hours(hours, 150, 360, 6);
      } else if (cycle_hour == 6 || cycle_hour == 18) {
        append_hours(hours, 0, 144, 3);
      }
      break;
    case ModelId::RrfsA:
      append_hours(hours, 0, 60, 1);
      break;
    case ModelId::WrfGdex:
      append_hours(hours, 0, 23, 1);
      break;
  }
  return hours;
}

}  // namespace ombrix_models
