#pragma once
// cape_cin_core with its buffers handed in. The grid kernels keep one set of
// buffers per thread, so a whole grid allocates them once per thread rather
// than a dozen times per column, hand in the Poisson factors of levels that
// every column shares, and lift several parcels through one column's
// environment prepared once.

#include "aero_math/thermo.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace aero_math::thermo::detail {

// The column with the surface as level 0, in hPa and degC, and the Poisson
// factor (p / 1000)^kappa of every level (NaN where not yet computed).
struct ExtendedColumn {
  std::vector<double> p, t, td, z, poisson;
  std::size_t size() const { return p.size(); }
  double top_pressure() const { return p.back(); }
};

// What every parcel lifted through one column shares.
struct ColumnEnvironment {
  ExtendedColumn column;
  bool usable = false;            // a usable surface and at least one usable level above it
  std::vector<double> env_tv_k;   // virtual temperature, K
  std::vector<double> env_tv;     // the same in degC, 0 where the pressure is not positive
};

// What one parcel's run through a column keeps.
struct CapeCinScratch {
  std::vector<double> excess;     // saturated parcel's virtual-temperature excess, K
  std::vector<double> parcel_tv;  // degC
  std::vector<double> moist_p;    // the LCL, then the levels above it
  std::vector<double> moist_ln_p;
  std::vector<double> moist_t;
  std::vector<double> heights;    // hypsometric heights of a column without any
};

// The environment of the column cape_cin_core is given, ready for any number
// of parcels. level_poisson is empty or holds (p[i] / 1000)^kappa for every
// given level p[i]; it is used only when the pressures are given in hPa.
void prepare_environment(ColumnEnvironment& env, Slice p, Slice t, Slice td, Slice z, double psfc, double tsfc,
                         double tdsfc, Slice level_poisson);

// The index of the level get_most_unstable_parcel takes.
std::size_t most_unstable_level(Slice p, Slice t, Slice td, double depth);

// cape_cin_core of one parcel through a prepared environment, in two halves
// around its moist ascent, so that a caller can run the ascents of several
// columns and parcels together. cape_cin_begin returns the result when the
// parcel needs no ascent (the column is missing, or the parcel never becomes
// buoyant); otherwise it fills `pending` and leaves the ascent's pressures in
// scratch.moist_p. cape_cin_finish runs once scratch.moist_t holds
// moist_lapse(scratch.moist_p, pending.t_lcl).
struct PendingCapeCin {
  Parcel parcel;
  std::size_t source_level;
  double t_lcl, p_lcl, lcl_height, lfc_height, el_p;
};
std::optional<CapeCinResult> cape_cin_begin(CapeCinScratch& scratch, const ColumnEnvironment& env,
                                            std::string_view parcel, double ml_depth, double mu_depth,
                                            std::optional<double> height_cap, PendingCapeCin& pending);
CapeCinResult cape_cin_finish(CapeCinScratch& scratch, const ColumnEnvironment& env, const PendingCapeCin& pending);

// moist_lapse of up to kMaxMoistLapseLanes independent parcels at once, each
// into its own buffer, with the same numbers as moist_lapse_into on each.
inline constexpr std::size_t kMaxMoistLapseLanes = 8;
struct MoistLapseLane {
  Slice pressures;
  double t0;
  std::vector<double>* out;
};
void moist_lapse_lanes(std::span<const MoistLapseLane> lanes);

// moist_lapse into a buffer the caller keeps.
void moist_lapse_into(Slice pressures, double t0, std::vector<double>& out);

}  // namespace aero_math::thermo::detail
