// The analysed sounding: sondrix parameters, entraining CAPE for the surface,
// mixed-layer and most-unstable parcels, and the rendered sheet.
#include <exception>

#include "ombrix_sounding/bridge.hpp"
#include "ombrix_sounding/native_table.hpp"

namespace ombrix_sounding::bridge {

Result<NativeSounding> NativeSounding::from_column(const SoundingColumn& column) {
  auto converted = column.to_sondrix_profile();
  if (!converted) return converted.error();
  sondrix::profile::Profile profile = std::move(converted).value();
  auto parameters = sondrix::render::compositor::compute_all_params(profile);
  std::array<EcapeParcelSummary, 3> ecape{EcapeParcelSummary::missing(), EcapeParcelSummary::missing(),
                                          EcapeParcelSummary::missing()};
  const EcapeProfileInputs inputs = ecape_inputs_from_profile(profile);
  if (inputs.pressure_pa.size() >= 3) {
    ecape = {verified_ecape_parcel(inputs, plumera::kSurfaceBasedParcel),
             verified_ecape_parcel(inputs, plumera::kMixedLayerParcel),
             verified_ecape_parcel(inputs, plumera::kMostUnstableParcel)};
  }
  return NativeSounding(std::move(parameters), column.metadata, std::move(profile), ecape);
}

std::vector<std::uint8_t> NativeSounding::render_full_png() const {
  // The repaint works on the sheet's own pixels; whatever goes wrong there,
  // the plain sondrix sheet is still a complete answer.
  try {
    auto sheet = sondrix::render::compositor::render_full_sounding_image(profile, parameters);
    auto repainted = native_table::replace_title_and_table(sheet, profile, parameters, ecape, metadata);
    if (repainted) return std::move(repainted).value();
  } catch (const std::exception&) {
  }
  return sondrix::render::compositor::render_full_sounding(profile, parameters);
}

}  // namespace ombrix_sounding::bridge
