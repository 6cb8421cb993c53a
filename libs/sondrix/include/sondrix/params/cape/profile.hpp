#pragma once
// The parcel profile: the four measured columns of one sounding (levels from
// the lowest up) with the columns every parcel routine derives from them.
// Built once, then read-only: the accessors hand out views, never the vectors.

#include <cstddef>
#include <span>
#include <vector>

namespace sondrix::params::cape {

class Profile {
 public:
  // Takes the columns over. hght, tmpc and dwpc must have the length of pres
  // (std::invalid_argument otherwise). sfc is the surface level's index; it
  // is not checked here, and routines given a profile whose sfc is not a
  // level answer NaN.
  static Profile create(std::vector<double> pres, std::vector<double> hght, std::vector<double> tmpc,
                        std::vector<double> dwpc, std::size_t sfc);

  std::span<const double> pres() const { return pres_; }
  std::span<const double> hght() const { return hght_; }
  std::span<const double> tmpc() const { return tmpc_; }
  std::span<const double> dwpc() const { return dwpc_; }
  // Virtual temperature, equivalent potential temperature and wet-bulb
  // temperature of each level (degC), NaN where tmpc or dwpc is missing.
  std::span<const double> vtmp() const { return vtmp_; }
  std::span<const double> thetae() const { return thetae_; }
  std::span<const double> wetbulb() const { return wetbulb_; }
  std::size_t sfc() const { return sfc_; }
  // Index of the highest level; 0 for an empty profile.
  std::size_t top() const { return top_; }
  std::size_t size() const { return pres_.size(); }

  // interp_log_pressure of one of this profile's columns. Same answer as the
  // scan from the bottom; a bisection where the pressures never rise and
  // none is missing, so long profiles stay cheap.
  double interp(std::span<const double> column, double p) const;

  // Smallest and largest finite pressure (NaN when there is none): no
  // pressure outside them can be interpolated.
  double lowest_pressure() const { return lowest_; }
  double highest_pressure() const { return highest_; }

 private:
  Profile() = default;

  std::vector<double> pres_, hght_, tmpc_, dwpc_, vtmp_, thetae_, wetbulb_;
  std::size_t sfc_ = 0;
  std::size_t top_ = 0;
  double lowest_ = 0.0;
  double highest_ = 0.0;
  bool sorted_ = false;  // pressures finite and never rising with the index
};

}  // namespace sondrix::params::cape
