#pragma once
// Parts of one ascent's evaluation that calc_ecape_parcel shares between the
// ascents of a column: the NCAPE integrand (a property of the column alone),
// and a summary without copies of the profile's lists, which it never reads.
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

// summarize_parcel_profile without the copies of the profile's lists.
CapeCinLfcEl summarize_energies(const EnvironmentColumn& column, const ParcelProfile& profile);

}  // namespace plumera::detail
