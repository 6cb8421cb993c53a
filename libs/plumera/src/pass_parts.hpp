#pragma once
// Parts of one ascent's evaluation that calc_ecape_parcel shares between the
// ascents of a column: the NCAPE integrand (a property of the column alone),
// and a summary without copies of the profile's lists, which it never reads.
#include <functional>
#include <span>
#include <vector>

#include "plumera/parcel_steps.hpp"

namespace plumera::detail {

// The NCAPE integrand per level, computed on first use and kept.
class NcapeIntegrand {
 public:
  explicit NcapeIntegrand(const EnvironmentColumn& column) : column_(column) {}
  std::span<const double> values();

 private:
  const EnvironmentColumn& column_;
  std::vector<double> values_;
  bool computed_ = false;
};

// calc_ecape_ncape_from_reference with the column's integrand handed in.
EcapeNcapeRecord ecape_ncape_with(const EnvironmentColumn& column, const CapeCinLfcEl& summary,
                                  StormMotion storm, double inflow_speed, NcapeIntegrand& integrand);

// One ascent of parcel_profile_from.
struct AscentJob {
  const EnvironmentColumn* column;
  ParcelStart start;
  double entrainment_rate;
  bool condensate_removed;
};

// parcel_profile_from for every job, the parcels stepped together a few at a
// time in vector lanes; each profile goes to done(job index, profile) as its
// ascent ends, in no set order. The values differ from parcel_profile_from's
// only in the rounding of the saturation vapour pressures and of the pressure steps.
// Profiles hold the heights and buoyancies only (all that the summary reads).
// The lanes are AVX2 registers where the processor has them, else SSE2 ones;
// sse2_only picks SSE2 anyway, which gives the same values.
void parcel_profiles_from(std::span<const AscentJob> jobs,
                          const std::function<void(std::size_t, const ParcelProfile&)>& done,
                          bool sse2_only = false);

// summarize_parcel_profile without the copies of the profile's lists.
CapeCinLfcEl summarize_energies(const EnvironmentColumn& column, const ParcelProfile& profile);

}  // namespace plumera::detail
