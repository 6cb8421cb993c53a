// The small operations the parameter table needs beside ComputedParams.
#include <cmath>
#include <limits>
#include <tuple>

#include "sondrix/render/compositor.hpp"
#include "sondrix/winds/winds.hpp"

namespace sondrix::render::compositor {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Temperature at height z from the first pair of levels from the bottom
// whose heights enclose it, linear in height.
double temperature_at_height(const profile::Profile& profile, double z) {
  const auto& h = profile.hght;
  const auto& t = profile.tmpc;
  for (std::size_t i = 0; i + 1 < h.size(); ++i) {
    // A pair with a missing value is skipped, not bridged, so a height inside such a gap gives NaN
    // unless another pair encloses it.
    if (!std::isfinite(h[i]) || !std::isfinite(h[i + 1]) || !std::isfinite(t[i]) || !std::isfinite(t[i + 1])) continue;
    // Accepts the two heights in either order, so a stretch where height falls with the index also
    // matches.
    if (!((h[i] <= z && z <= h[i + 1]) || (h[i + 1] <= z && z <= h[i]))) continue;
    // Equal heights would divide by zero below, so the first level's temperature is used.
    if (std::fabs(h[i + 1] - h[i]) < 1e-6) return t[i];
    // With 20 C at 1000 m and 12 C at 2000 m, z = 1250 gives 20 + 0.25 x -8 = 18 C.
    return t[i] + (z - h[i]) / (h[i + 1] - h[i]) * (t[i + 1] - t[i]);
  }
  return kNaN;
}

bool usable(double x) { return std::isfinite(x) && std::fabs(x + 9999.0) > 1.0; }

double magnitude(const Pair& w) { return std::sqrt(w.first * w.first + w.second * w.second); }

}  // namespace

// Result in C per km, positive when it cools with height: 24 C at the ground and 3 C at 3000 m
// give 7. Layers of 1 m or less, and bounds without a temperature, give NaN.
double lapse_rate_agl(const profile::Profile& profile, double bottom_agl, double top_agl) {
  if (profile.hght.size() != profile.tmpc.size() || profile.size() < 2) return kNaN;
  const double zsfc = profile.hght[profile.sfc];
  const double z1 = bottom_agl + zsfc;
  const double z2 = top_agl + zsfc;
  if (!std::isfinite(z1)) return kNaN;
  const double t1 = temperature_at_height(profile, z1);
  const double t2 = temperature_at_height(profile, z2);
  if (std::fabs(z2 - z1) > 1.0 && std::isfinite(t1) && std::isfinite(t2)) return -1000.0 * (t2 - t1) / (z2 - z1);
  return kNaN;
}

// Both bounds are inclusive and the indices come out in ascending order. A level with a NaN height
// fails the comparisons and is left out.
std::vector<std::size_t> wind_indices_in_layer(const profile::Profile& profile, double lo_agl, double hi_agl) {
  std::vector<std::size_t> out;
  if (profile.hght.empty()) return out;
  const double zsfc = profile.hght[profile.sfc];
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const double hagl = profile.hght[i] - zsfc;
    if (lo_agl <= hagl && hagl <= hi_agl && std::isfinite(profile.u[i]) && std::isfinite(profile.v[i])) {
      out.push_back(i);
    }
  }
  return out;
}

// The layer is given twice and the two forms must describe the same one: helicity uses the
// heights, the wind calls the pressures. The numeric cells start as NaN and a failed call leaves
// its own cells that way.
param_table::ShearRow shear_row(const profile::Profile& profile, const ComputedParams& params, std::string label,
                                double p_bottom, double p_top, double h_bottom_agl, double h_top_agl) {
  const auto [ru, rv] = params.bunkers_right;
  param_table::ShearRow row{std::move(label), kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  if (const auto h = winds::helicity(profile, false, h_bottom_agl, h_top_agl, ru, rv, -1.0)) {
    row.srh = std::isfinite(h.value().total) ? h.value().total : kNaN;
  }
  if (const auto w = winds::mean_wind(profile, p_bottom, p_top, -1.0, ru, rv)) {
    const auto [u, v] = w.value();
    if (std::isfinite(u) && std::isfinite(v)) std::tie(row.srw_dir, row.srw_speed) = profile::direction_speed(u, v);
  }
  // Has to follow the helicity step, since it reads row.srh: 150 with CAPE 3200 gives 480000 /
  // 160000 = 3.
  const double sbcape = params.sfc_parcel.cape;
  if (std::isfinite(row.srh) && usable(row.srh) && std::isfinite(sbcape) && usable(sbcape)) {
    row.ehi = row.srh * sbcape / 160000.0;
  }
  if (const auto s = winds::wind_shear(profile, p_bottom, p_top)) {
    row.shear = magnitude(s.value());
  }
  // Zero storm motion makes this the ground-relative mean wind, unlike the storm-relative one
  // above.
  if (const auto m = winds::mean_wind(profile, p_bottom, p_top, -1.0, 0.0, 0.0)) {
    row.mean_wind = magnitude(m.value());
  }
  return row;
}

}  // namespace sondrix::render::compositor
