// Where a parcel starts: the surface, a layer-mean moisture, a mixed layer,
// the most unstable 1 hPa sample, or the caller's own point.
#include <cmath>
#include <limits>

#include "params/cape/internal.hpp"
#include "sondrix/params/cape/parcel.hpp"
#include "sondrix/params/cape/thermo.hpp"

namespace sondrix::params::cape {

namespace {

// Mean of value(p, column at p) over the layer's 1 hPa samples where the
// column can be interpolated; NaN without any.
template <typename Value>
double layer_mean(const Profile& profile, double pbot, double ptop, std::span<const double> column, Value value) {
  double sum = 0.0;
  int count = 0;
  detail::for_each_sample(profile, pbot, ptop, [&](double p) {
    const double x = profile.interp(column, p);
    if (std::isnan(x)) return;
    sum += value(p, x);
    ++count;
  });
  return count == 0 ? kNaN : sum / count;
}

}  // namespace

double mean_mixratio(const Profile& profile, double pbot, double ptop) {
  return layer_mean(profile, pbot, ptop, profile.dwpc(), [](double p, double td) { return mixing_ratio(p, td); });
}

double most_unstable_level(const Profile& profile, double pbot, double ptop) {
  double best = -std::numeric_limits<double>::infinity();
  double answer = pbot;
  detail::for_each_sample(profile, pbot, ptop, [&](double p) {
    const double t = profile.interp(profile.tmpc(), p);
    const double td = profile.interp(profile.dwpc(), p);
    if (std::isnan(t) || std::isnan(td)) return;
    const LclPoint l = lcl(p, t, td);
    // Wet-bulb potential temperature; on a tie the lower sample stays.
    const double value = wetlift(l.pres, l.tmpc, 1000.0);
    if (value > best) {
      best = value;
      answer = p;
    }
  });
  return answer;
}

namespace {

// Mean potential temperature (degC) of the 1 hPa samples of the layer.
double mean_theta(const Profile& profile, double pbot, double ptop) {
  return layer_mean(profile, pbot, ptop, profile.tmpc(),
                    [](double p, double t) { return std::pow(1000.0 / p, kR) * (t + kKelvin) - kKelvin; });
}

bool inside(const Profile& profile, double p) {
  const auto pres = profile.pres();
  return profile.size() >= 2 && !std::isnan(p) && !(p > pres[0]) && !(p < pres[profile.top()]);
}

}  // namespace

ParcelLevel define_parcel(const Profile& profile, const ParcelKind& kind) {
  ParcelLevel level{kind, kNaN, kNaN, kNaN};
  if (kind.kind == ParcelKind::Kind::UserDefined) {
    level.pres = kind.a;
    level.tmpc = kind.b;
    level.dwpc = kind.c;
    return level;
  }
  const std::size_t sfc = profile.sfc();
  if (sfc >= profile.size()) return level;  // no surface level: nothing to start from
  const double psfc = profile.pres()[sfc];
  switch (kind.kind) {
    case ParcelKind::Kind::Surface:
      level.pres = psfc;
      level.tmpc = profile.tmpc()[sfc];
      level.dwpc = profile.dwpc()[sfc];
      break;
    case ParcelKind::Kind::SurfaceMeanMoisture:
      level.pres = psfc;
      level.tmpc = profile.tmpc()[sfc];
      level.dwpc = temp_at_mixing_ratio(mean_mixratio(profile, psfc, psfc - kind.a), psfc);
      break;
    case ParcelKind::Kind::MostUnstable:
      level.pres = most_unstable_level(profile, psfc, psfc - kind.a);
      if (inside(profile, level.pres)) {
        level.tmpc = profile.interp(profile.tmpc(), level.pres);
        level.dwpc = profile.interp(profile.dwpc(), level.pres);
      }
      break;
    case ParcelKind::Kind::MixedLayer: {
      const double ptop = psfc - kind.a;
      const double theta = mean_theta(profile, psfc, ptop);
      level.pres = psfc;
      // The layer's mean potential temperature brought down to the surface.
      level.tmpc = std::pow(psfc / 1000.0, kR) * (theta + kKelvin) - kKelvin;
      level.dwpc = temp_at_mixing_ratio(mean_mixratio(profile, psfc, ptop), psfc);
      break;
    }
    case ParcelKind::Kind::UserDefined:
      break;
  }
  return level;
}

}  // namespace sondrix::params::cape
