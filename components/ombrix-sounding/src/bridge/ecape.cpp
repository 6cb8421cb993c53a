// Entraining CAPE of the sounding's three parcels through the plumera parcel
// model, each checked against an undiluted run of the same parcel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ombrix_sounding/bridge.hpp"

namespace ombrix_sounding::bridge {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

plumera::EcapeParcelOptions options_for(plumera::EcapeParcelType kind, std::optional<double> entrainment) {
  plumera::EcapeParcelOptions options;
  options.mixed_layer_depth_pa = 10000.0;
  options.inflow_bottom_m = 0.0;
  options.inflow_top_m = 1000.0;
  options.entrainment_rate = entrainment;
  options.adiabat = 1;
  options.parcel_type = kind;
  options.storm_motion_type = plumera::StormMotionType::RightMoving;
  return options;
}

double above_surface(const std::optional<double>& height, double surface) {
  return height && std::isfinite(*height) ? *height - surface : kNaN;
}

// Height (m) where the undiluted ascent first saturates: the point whose step
// took vapour out of the parcel. Absent when it never saturates.
std::optional<double> saturation_height(const plumera::ParcelProfile& parcel) {
  const auto& qv = parcel.qv;
  for (std::size_t i = 1; i < qv.size() && i < parcel.height.size(); ++i) {
    if (qv[i] < qv[i - 1]) return parcel.height[i - 1];
  }
  return std::nullopt;
}

// The model puts the LFC of an ascent without negative buoyancy below its
// energy minimum at the column's first level: under the LCL, and for a parcel
// lifted from aloft under its own start, so the table would say 0 m. Such a
// parcel convects freely once it saturates: its LFC is its LCL.
std::optional<double> free_convection_height(const plumera::EcapeParcelResult& run, const EcapeProfileInputs& in) {
  if (!run.lfc || in.height_m.empty() || *run.lfc != in.height_m.front()) return run.lfc;
  return saturation_height(run.parcel_profile);
}

// The run's LFC and EL as a pair. A parcel never buoyant has no EL, and the
// model's first-level LFC is then only its placeholder; one whose buoyancy
// ends before it saturates (its EL at or below that LFC) never convects
// freely. Either has neither level: without an LFC there is no EL.
std::pair<double, double> convective_levels(const plumera::EcapeParcelResult& run, const EcapeProfileInputs& in) {
  const double lfc = above_surface(free_convection_height(run, in), in.surface_height_m);
  const double el = above_surface(run.el, in.surface_height_m);
  if (!(lfc < el)) return {kNaN, kNaN};
  return {lfc, el};
}

}  // namespace

EcapeParcelSummary EcapeParcelSummary::missing() { return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}; }

EcapeProfileInputs ecape_inputs_from_profile(const sondrix::profile::Profile& profile) {
  EcapeProfileInputs in;
  bool first = true;
  for (std::size_t i = 0; i < profile.pres.size(); ++i) {
    const double p = profile.pres[i] * 100.0;
    const double z = profile.hght[i];
    const double t = profile.tmpc[i] + 273.15;
    const double td = profile.dwpc[i] + 273.15;
    const double u = profile.u[i] * kKnotsToMs;
    const double v = profile.v[i] * kKnotsToMs;
    if (!(std::isfinite(p) && p > 0.0 && std::isfinite(z) && std::isfinite(t) && t > 0.0 && std::isfinite(td) &&
          td > 0.0 && std::isfinite(u) && std::isfinite(v))) {
      continue;
    }
    if (first) in.surface_height_m = z;
    first = false;
    in.pressure_pa.push_back(p);
    in.height_m.push_back(z);
    in.temperature_k.push_back(t);
    in.dewpoint_k.push_back(td);
    in.u_ms.push_back(u);
    in.v_ms.push_back(v);
  }
  return in;
}

EcapeParcelSummary verified_ecape_parcel(const EcapeProfileInputs& in, plumera::EcapeParcelType kind) {
  const auto run = [&](std::optional<double> entrainment) {
    return plumera::calc_ecape_parcel(in.height_m, in.pressure_pa, in.temperature_k, in.dewpoint_k, in.u_ms,
                                      in.v_ms, options_for(kind, entrainment));
  };
  const auto entraining = run(std::nullopt);
  if (!entraining) return EcapeParcelSummary::missing();
  const auto undiluted = run(0.0);
  if (!undiluted) return EcapeParcelSummary::missing();
  const auto& e = entraining.value();
  const auto& u = undiluted.value();
  const auto [lfc, el] = convective_levels(u, in);
  return {e.ecape, e.ncape, u.cape, u.cin, positive_buoyancy_to_depth(u, 3000.0), positive_buoyancy_to_depth(u, 6000.0),
          lfc, el};
}

double positive_buoyancy_to_depth(const plumera::EcapeParcelResult& result, double depth_m) {
  const auto& z = result.parcel_profile.height;
  const auto& b = result.parcel_profile.buoyancy;
  if (z.size() < 2 || b.size() != z.size()) return result.cape == 0.0 ? 0.0 : kNaN;
  const double top = z[0] + depth_m;
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < z.size(); ++i) {
    const double za = z[i], zb = z[i + 1], ba = b[i], bb = b[i + 1];
    if (!(std::isfinite(za) && za < top && zb > za && std::isfinite(zb) && std::isfinite(ba) && std::isfinite(bb))) {
      continue;
    }
    const double dz = std::min(zb, top) - za;
    if (dz <= 0.0) continue;
    const double f = std::clamp(dz / (zb - za), 0.0, 1.0);
    const double bt = ba + f * (bb - ba);
    if (ba <= 0.0 && bt <= 0.0) continue;
    if (ba >= 0.0 && bt >= 0.0) {
      sum += dz * (ba + bt) / 2.0;
    } else if (ba < 0.0 && bt > 0.0) {
      const double g = std::clamp(-ba / (bt - ba), 0.0, 1.0);
      sum += 0.5 * std::max(bt, 0.0) * dz * (1.0 - g);
    } else {
      const double g = std::clamp(ba / (ba - bt), 0.0, 1.0);
      sum += 0.5 * std::max(ba, 0.0) * dz * g;
    }
  }
  return sum;
}

}  // namespace ombrix_sounding::bridge
