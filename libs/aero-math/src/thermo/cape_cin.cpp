// Parcel CAPE, CIN, LCL and LFC of one column (cape_cin_core). The LFC/EL
// search lifts the parcel with the Wobus solver (satlift); the energy integral
// uses the Runge-Kutta pseudo-adiabat (moist_lapse). Both are kept as they are
// because the two give the documented, slightly different numbers.
#include "aero_math/constants.hpp"
#include "aero_math/error.hpp"
#include "aero_math/thermo.hpp"
#include "cape_cin_column.hpp"
#include "satlift_prepared.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace aero_math::thermo {

namespace c = constants;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNoCrossing = static_cast<std::size_t>(-1);

using detail::CapeCinScratch;
using detail::ColumnEnvironment;
using detail::ExtendedColumn;

struct SurfaceValues {
  double p, t, td;
};

bool pressures_in_pa(double psfc) { return psfc > 2000.0; }
bool temperatures_in_k(double tsfc) { return tsfc > 150.0; }

// Fills col with the surface and the usable levels above it, in hPa and degC.
// A level is usable when its pressure, temperature, dewpoint and height are
// finite and its pressure lies strictly below the last level kept: levels
// below the ground (a model's fixed levels under high terrain, filled by
// extrapolation) and missing levels are skipped, so the layers either side
// join. A missing dewpoint makes the level unusable as well: it could not be a
// parcel source, and counting it saturated would make it look the most
// unstable. level_poisson, when it has one entry per given level, holds their
// (p / 1000)^kappa; without it the factors are left NaN and computed where the
// LFC search needs them. Reports false when the surface itself is not usable.
bool build_extended_column(ExtendedColumn& col, Slice p, Slice t, Slice td, Slice z, SurfaceValues sfc,
                           Slice level_poisson) {
  for (auto* list : {&col.p, &col.t, &col.td, &col.z, &col.poisson}) list->clear();
  if (!std::isfinite(sfc.p) || !std::isfinite(sfc.t) || !std::isfinite(sfc.td)) return false;
  const double p_scale = pressures_in_pa(sfc.p) ? 0.01 : 1.0;
  const double t_offset = temperatures_in_k(sfc.t) ? c::zero_celsius_k : 0.0;
  const double p0 = sfc.p * p_scale;
  if (!(p0 > 0.0)) return false;
  const double t0 = sfc.t - t_offset;
  const double td0 = sfc.td - t_offset;
  col.p.push_back(p0);
  col.t.push_back(t0);
  col.td.push_back(td0 > t0 ? t0 : td0);
  col.z.push_back(0.0);
  col.poisson.push_back(kNaN);  // computed when the LFC search needs it
  const bool shared_factors = p_scale == 1.0 && level_poisson.size() == p.size();
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double pi = p[i] * p_scale;
    const double ti = t[i] - t_offset;
    const double tdi = td[i] - t_offset;
    if (!std::isfinite(pi) || !std::isfinite(ti) || !std::isfinite(tdi) || !std::isfinite(z[i])) continue;
    if (!(pi > 0.0 && pi < col.p.back())) continue;
    col.p.push_back(pi);
    col.t.push_back(ti);
    col.td.push_back(tdi > ti ? ti : tdi);
    col.z.push_back(z[i]);
    col.poisson.push_back(shared_factors ? level_poisson[i] : kNaN);
  }
  return true;
}

// The parcel and the level it starts from (0 for the surface and the mixed layer).
struct ParcelSource {
  Parcel parcel;
  std::size_t level;
};

ParcelSource choose_parcel(const ExtendedColumn& col, std::string_view kind, double ml_depth, double mu_depth) {
  if (kind == "ml") return {get_mixed_layer_parcel(col.p, col.t, col.td, ml_depth), 0};
  if (kind == "mu") {
    const std::size_t level = detail::most_unstable_level(col.p, col.t, col.td, mu_depth);
    return {{col.p[level], col.t[level], col.td[level]}, level};
  }
  return {{col.p[0], col.t[0], col.td[0]}, 0};
}

// The saturated parcel on one moist adiabat against the environment, level by
// level; the Wobus function of the label is computed once per parcel, the
// Poisson factors of the levels taken from the caller when it has them.
class SaturatedBuoyancy {
 public:
  SaturatedBuoyancy(const ColumnEnvironment& env, double label)
      : col_(env.column), label_(label), label_wobus_(detail::wobus_inline(label)), env_tv_k_(env.env_tv_k) {}

  // Virtual-temperature excess (K) of the parcel at levels from..size() - 1
  // into b (indexed by level). The levels' solvers run four at a time.
  void levels(std::size_t from, std::vector<double>& b) const {
    b.resize(col_.size());
    std::size_t lane_level[4];
    double lane_f[4], lane_t[4];
    std::size_t lanes = 0;
    const auto flush = [&] {
      detail::satlift_lanes(label_, label_wobus_, lane_f, lane_t, lanes);
      for (std::size_t k = 0; k < lanes; ++k) b[lane_level[k]] = excess(lane_level[k], lane_t[k]);
      lanes = 0;
    };
    for (std::size_t i = from; i < col_.size(); ++i) {
      if (col_.p[i] >= 1000.0) {
        b[i] = excess(i, label_);
        continue;
      }
      lane_level[lanes] = i;
      const double f = col_.poisson[i];
      lane_f[lanes++] = std::isnan(f) ? std::pow(col_.p[i] / 1000.0, c::kappa) : f;
      if (lanes == 4) flush();
    }
    if (lanes > 0) flush();
  }

 private:
  double excess(std::size_t i, double parcel_t) const {
    return virtual_temperature(col_.p[i], parcel_t, parcel_t) - env_tv_k_[i];
  }

  const ExtendedColumn& col_;
  double label_;
  double label_wobus_;
  const std::vector<double>& env_tv_k_;
};

double zero_crossing(double p0, double b0, double p1, double b1) {
  if (b0 == b1) return p1;
  return p0 + (0.0 - b0) * (p1 - p0) / (b1 - b0);
}

struct FreeConvection {
  bool found = false;
  double lfc_p = kNaN;
  double el_p = kNaN;
};

// The search starts at the parcel's own level or the LCL, whichever is higher;
// a level below the parcel's source is never looked at.
FreeConvection search_lfc_el(const ExtendedColumn& col, std::size_t source, double p_lcl,
                             const SaturatedBuoyancy& buoyancy, std::vector<double>& excess) {
  std::size_t start = source;
  for (std::size_t i = source; i < col.size(); ++i) {
    if (col.p[i] <= p_lcl) {
      start = i;
      break;
    }
  }
  // The level below the start is needed when the parcel is buoyant at the start.
  buoyancy.levels(start > source ? start - 1 : start, excess);
  FreeConvection fc{false, p_lcl, p_lcl};
  double previous_b = kNaN;
  for (std::size_t i = start; i < col.size(); ++i) {
    const double b = excess[i];
    const bool previous_positive = i > start && previous_b > 0.0;
    if (b > 0.0 && !previous_positive) {
      if (i == source) {
        fc.lfc_p = col.p[i];
      } else {
        const double below_b = i > start ? previous_b : excess[i - 1];
        fc.lfc_p = below_b >= 0.0 ? p_lcl : zero_crossing(col.p[i - 1], below_b, col.p[i], b);
      }
      fc.found = true;
      fc.el_p = col.top_pressure();
    } else if (b <= 0.0 && previous_positive) {
      fc.el_p = zero_crossing(col.p[i - 1], previous_b, col.p[i], b);
    }
    previous_b = b;
  }
  if (fc.found && previous_b > 0.0) fc.el_p = col.top_pressure();
  return fc;
}

// The EL never lies above the pressure of the height cap.
double cap_equilibrium_level(const ExtendedColumn& col, double el_p, double cap_m) {
  const std::vector<double> heights(col.z.rbegin(), col.z.rend());
  const std::vector<double> pressures(col.p.rbegin(), col.p.rend());
  const double cap_p = get_height_at_pres(heights, pressures, cap_m);
  if (cap_p >= el_p) return std::max(cap_p, col.top_pressure());
  return el_p;
}

// Log-pressure interpolation in a pressure list that starts at its highest value.
double interpolate_in_log_pressure(const std::vector<double>& ps, const std::vector<double>& ts, double p) {
  if (p >= ps.front()) return ts.front();
  if (p <= ps.back()) return ts.back();
  for (std::size_t k = 0; k + 1 < ps.size(); ++k) {
    if (!(ps[k] >= p && p >= ps[k + 1])) continue;
    const double ln0 = std::log(ps[k]);
    const double ln1 = std::log(ps[k + 1]);
    if (ln0 == ln1) return ts[k];
    return ts[k] + (std::log(p) - ln0) * (ts[k + 1] - ts[k]) / (ln1 - ln0);
  }
  return ts.back();
}

// True when the list falls strictly from a number: then level j of the list
// lies between entries j - 1 and j, and no search is needed.
bool strictly_falling(const std::vector<double>& ps) {
  if (std::isnan(ps.front())) return false;
  for (std::size_t k = 0; k + 1 < ps.size(); ++k) {
    if (!(ps[k] > ps[k + 1])) return false;
  }
  return true;
}

// interpolate_in_log_pressure at entry j >= 1 of a strictly falling list,
// with the logarithms of its entries computed once.
double interpolate_at_entry(const std::vector<double>& ln_ps, const std::vector<double>& ts, std::size_t j) {
  if (j + 1 == ts.size()) return ts.back();
  const double ln0 = ln_ps[j - 1];
  const double ln1 = ln_ps[j];
  if (ln0 == ln1) return ts[j - 1];
  return ts[j - 1] + (ln1 - ln0) * (ts[j] - ts[j - 1]) / (ln1 - ln0);
}

// Parcel virtual temperature (degC) per level: dry below the LCL with its own
// mixing ratio, saturated along the pseudo-adiabat above.
// The pressures of the moist ascent: the LCL, then every level above it.
void moist_pressures(CapeCinScratch& s, const ExtendedColumn& col, double p_lcl) {
  s.moist_p.assign(1, p_lcl);
  for (double p : col.p) {
    if (p > 0.0 && p < p_lcl) s.moist_p.push_back(p);
  }
}

// Once s.moist_t holds the moist ascent over s.moist_p. Levels below the
// parcel's source stay NaN: the parcel is never taken down.
void parcel_virtual_temperatures(CapeCinScratch& s, const ExtendedColumn& col, const detail::PendingCapeCin& pending) {
  const Parcel& parcel = pending.parcel;
  const double p_lcl = pending.p_lcl;
  const double theta = potential_temperature(parcel.pressure_hpa, parcel.temperature_c);
  const double w0 = mixing_ratio(parcel.pressure_hpa, parcel.dewpoint_c) / 1000.0;
  const bool falling = strictly_falling(s.moist_p);
  if (falling) {
    s.moist_ln_p.resize(s.moist_p.size());
    for (std::size_t j = 0; j < s.moist_p.size(); ++j) s.moist_ln_p[j] = std::log(s.moist_p[j]);
  }
  s.parcel_tv.assign(col.size(), kNaN);
  std::size_t moist_entry = 0;
  for (std::size_t i = 0; i < col.size(); ++i) {
    const double p = col.p[i];
    if (!(p > 0.0)) continue;
    if (p >= p_lcl) {
      if (i < pending.source_level) continue;
      const double t_k = theta * std::pow(p / 1000.0, c::kappa);
      s.parcel_tv[i] = t_k * (1.0 + w0 / c::epsilon) / (1.0 + w0) - c::zero_celsius_k;
    } else {
      const double t = falling ? interpolate_at_entry(s.moist_ln_p, s.moist_t, ++moist_entry)
                               : interpolate_in_log_pressure(s.moist_p, s.moist_t, p);
      s.parcel_tv[i] = virtual_temperature(p, t, t) - c::zero_celsius_k;
    }
  }
}

// The given heights, or hypsometric ones when the column carries none.
const std::vector<double>& integration_heights(CapeCinScratch& s, const ColumnEnvironment& env) {
  const ExtendedColumn& col = env.column;
  for (double z : col.z) {
    if (z > 0.0) return col.z;
  }
  const std::vector<double>& env_tv = env.env_tv;
  std::vector<double>& z = s.heights;
  z.assign(col.size(), 0.0);
  for (std::size_t i = 1; i < col.size(); ++i) {
    z[i] = z[i - 1];
    if (col.p[i - 1] > 0.0 && col.p[i] > 0.0) {
      const double mean_tv_k = (env_tv[i - 1] + env_tv[i]) / 2.0 + c::zero_celsius_k;
      z[i] += mean_tv_k * c::rd / c::gravity * std::log(col.p[i - 1] / col.p[i]);
    }
  }
  return z;
}

std::size_t last_upward_crossing(const std::vector<double>& parcel_tv, const std::vector<double>& env_tv) {
  std::size_t crossing = kNoCrossing;
  for (std::size_t i = 1; i < parcel_tv.size(); ++i) {
    if (std::isnan(parcel_tv[i - 1]) || std::isnan(parcel_tv[i])) continue;
    if (parcel_tv[i - 1] - env_tv[i - 1] <= 0.0 && parcel_tv[i] > env_tv[i]) crossing = i;
  }
  return crossing;
}

struct Energies {
  double cape = 0.0;
  double cin = 0.0;
};

Energies integrate_buoyancy(const ExtendedColumn& col, const std::vector<double>& parcel_tv,
                            const std::vector<double>& env_tv, const std::vector<double>& z, double el_p) {
  const std::size_t crossing = last_upward_crossing(parcel_tv, env_tv);
  Energies e;
  for (std::size_t i = 1; i < col.size(); ++i) {
    if (!(col.p[i] > 0.0) || std::isnan(parcel_tv[i - 1]) || std::isnan(parcel_tv[i])) continue;
    if (!(col.p[i] >= el_p) || !(std::fabs(z[i] - z[i - 1]) >= 1e-6)) continue;
    const double env0_k = env_tv[i - 1] + c::zero_celsius_k;
    const double env1_k = env_tv[i] + c::zero_celsius_k;
    if (!(env0_k > 0.0 && env1_k > 0.0)) continue;
    const double b0 = (parcel_tv[i - 1] + c::zero_celsius_k - env0_k) / env0_k;
    const double b1 = (parcel_tv[i] + c::zero_celsius_k - env1_k) / env1_k;
    const double contribution = c::gravity * 0.5 * (b0 + b1) * (z[i] - z[i - 1]);
    if (crossing == kNoCrossing) {
      (contribution > 0.0 ? e.cape : e.cin) += contribution;
    } else if (contribution > 0.0 && i >= crossing) {
      e.cape += contribution;
    } else if (contribution < 0.0 && i <= crossing) {
      e.cin += contribution;
    }
  }
  return e;
}

}  // namespace

void detail::prepare_environment(ColumnEnvironment& env, Slice p, Slice t, Slice td, Slice z, double psfc,
                                 double tsfc, double tdsfc, Slice level_poisson) {
  ExtendedColumn& col = env.column;
  env.usable = build_extended_column(col, p, t, td, z, {psfc, tsfc, tdsfc}, level_poisson) && col.size() >= 2;
  if (!env.usable) return;
  env.env_tv_k.resize(col.size());
  env.env_tv.assign(col.size(), 0.0);
  for (std::size_t i = 0; i < col.size(); ++i) {
    env.env_tv_k[i] = virtual_temperature(col.p[i], col.t[i], col.td[i]);
    if (col.p[i] > 0.0) env.env_tv[i] = env.env_tv_k[i] - c::zero_celsius_k;
  }
}

std::optional<CapeCinResult> detail::cape_cin_begin(CapeCinScratch& s, const ColumnEnvironment& env,
                                                    std::string_view parcel_kind, double ml_depth, double mu_depth,
                                                    std::optional<double> height_cap, PendingCapeCin& pending) {
  // Without a usable surface and one usable level above it there is nothing
  // to lift through: the cell is missing, never a confident zero.
  if (!env.usable) return CapeCinResult{kNaN, kNaN, kNaN, kNaN};
  const ExtendedColumn& col = env.column;
  const ParcelSource source = choose_parcel(col, parcel_kind, ml_depth, mu_depth);
  const Parcel& parcel = source.parcel;
  if (std::isnan(parcel.pressure_hpa) || std::isnan(parcel.temperature_c) || std::isnan(parcel.dewpoint_c)) {
    return CapeCinResult{kNaN, kNaN, kNaN, kNaN};
  }
  const double t_lcl = lcl_temperature(parcel.temperature_c, parcel.dewpoint_c);
  const double p_lcl = lcl_pressure(parcel.pressure_hpa, parcel.temperature_c, t_lcl);
  const double lcl_height = get_height_at_pres(col.p, col.z, p_lcl);
  const double label = moist_adiabat_label(t_lcl, p_lcl);

  const SaturatedBuoyancy buoyancy(env, label);
  FreeConvection fc = search_lfc_el(col, source.level, p_lcl, buoyancy, s.excess);
  if (!fc.found) return CapeCinResult{0.0, 0.0, lcl_height, kNaN};
  const double lfc_p = fc.lfc_p > p_lcl || std::isnan(fc.lfc_p) ? p_lcl : fc.lfc_p;
  const double lfc_height = get_height_at_pres(col.p, col.z, lfc_p);
  double el_p = fc.el_p;
  if (height_cap) el_p = cap_equilibrium_level(col, el_p, *height_cap);
  pending = {parcel, source.level, t_lcl, p_lcl, lcl_height, lfc_height, el_p};
  moist_pressures(s, col, p_lcl);
  return std::nullopt;
}

CapeCinResult detail::cape_cin_finish(CapeCinScratch& s, const ColumnEnvironment& env, const PendingCapeCin& pending) {
  parcel_virtual_temperatures(s, env.column, pending);
  const std::vector<double>& heights = integration_heights(s, env);
  double el_p = pending.el_p;
  if (!(el_p > 0.0)) el_p = env.column.top_pressure();
  const Energies e = integrate_buoyancy(env.column, s.parcel_tv, env.env_tv, heights, el_p);
  return {e.cape, e.cin, pending.lcl_height, pending.lfc_height};
}

CapeCinResult cape_cin_core(Slice p, Slice t, Slice td, Slice z, double psfc, double tsfc, double tdsfc,
                            std::string_view parcel_kind, double ml_depth, double mu_depth,
                            std::optional<double> height_cap) {
  checks::same_lengths("cape_cin_core", {p, t, td, z});
  // A depth of NaN or below zero would pick no layer and no search range.
  if (!(ml_depth >= 0.0 && mu_depth >= 0.0) || !std::isfinite(ml_depth) || !std::isfinite(mu_depth)) {
    throw InputError("cape_cin_core: the mixed-layer and most-unstable depths must be finite and not negative");
  }
  if (height_cap && !std::isfinite(*height_cap)) throw InputError("cape_cin_core: the height cap is not finite");
  ColumnEnvironment env;
  detail::prepare_environment(env, p, t, td, z, psfc, tsfc, tdsfc, {});
  CapeCinScratch scratch;
  detail::PendingCapeCin pending;
  if (const auto done = detail::cape_cin_begin(scratch, env, parcel_kind, ml_depth, mu_depth, height_cap, pending)) {
    return *done;
  }
  detail::moist_lapse_into(scratch.moist_p, pending.t_lcl, scratch.moist_t);
  return detail::cape_cin_finish(scratch, env, pending);
}

}  // namespace aero_math::thermo
