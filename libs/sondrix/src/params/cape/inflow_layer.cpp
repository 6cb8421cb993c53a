// The effective inflow layer: the levels whose own parcels have enough CAPE
// and not too much CIN to feed a storm.
#include <cmath>

#include "sondrix/params/cape/parcel.hpp"

namespace sondrix::params::cape {

namespace {

// Finds the layer by lifting the parcels of single levels through cape(), from the surface up: the
// first that qualifies is the bottom, and the first later one that fails ends the layer. The
// result is a pair of pressures, bottom then top, both NaN when there is no layer.
bool has_air(const Profile& profile, std::size_t i) {
  return !std::isnan(profile.tmpc()[i]) && !std::isnan(profile.dwpc()[i]);
}

ParcelResult lift_level(const Profile& profile, std::size_t i) {
  return cape(profile, ParcelLevel::user_defined(profile.pres()[i], profile.tmpc()[i], profile.dwpc()[i]));
}

}  // namespace

std::pair<double, double> effective_inflow_layer(const Profile& profile,
                                                 const std::optional<ParcelResult>& most_unstable,
                                                 double cape_min, double cin_min) {
  const std::pair<double, double> none{kNaN, kNaN};
  const ParcelResult mu =
      most_unstable ? *most_unstable : cape(profile, define_parcel(profile, ParcelKind::most_unstable(300.0)));
  // CIN is negative, so with limits of 100 and -250 a parcel of 500 and -40 passes and one of 500
  // and -300 does not.
  if (!(mu.cape != 0.0 && !std::isnan(mu.cape) && mu.cape >= cape_min && mu.cin > cin_min)) return none;
  const std::size_t sfc = profile.sfc();
  const std::size_t top = profile.top();
  if (sfc >= top) return none;

  // The loop stops short of top, so this value can mean that no bottom was found.
  std::size_t bottom = top;
  for (std::size_t i = sfc; i < top; ++i) {
    if (!has_air(profile, i)) continue;
    const ParcelResult r = lift_level(profile, i);
    if (r.cape >= cape_min && r.cin > cin_min) {  // NaN fails
      bottom = i;
      break;
    }
  }
  if (bottom == top) return none;
  const double pbot = profile.pres()[bottom];

  for (std::size_t k = bottom + 1; k < top; ++k) {
    if (!has_air(profile, k)) continue;
    const ParcelResult r = lift_level(profile, k);
    if (r.cape < cape_min || r.cin <= cin_min) {  // NaN does not end the layer
      std::size_t last = bottom;
      // Skips back over levels without air: with bottom 2, a failure at 5 and no dewpoint at 4,
      // last is 3. If none qualifies, both ends are the bottom.
      for (std::size_t j = k - 1; j > bottom; --j) {
        if (has_air(profile, j)) {
          last = j;
          break;
        }
      }
      return {pbot, std::fmin(profile.pres()[last], pbot)};
    }
  }
  // No level below the profile's top failed, so the bottom is known but the upper end is not.
  return {pbot, kNaN};
}

}  // namespace sondrix::params::cape
