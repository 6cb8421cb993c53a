#pragma once
// The sounding profile: the measured columns of one sounding, cleaned of
// the -9999 sentinel and of pressures no atmosphere has, and sorted from the
// ground up (pressure descending, missing pressures last), with its derived
// columns and the interpolation primitives the whole library uses. Built only
// by create/from_uv and read-only afterwards.

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sondrix/error.hpp"
#include "sondrix/result.hpp"

namespace sondrix::profile {

// The highest pressure a level can have, hPa. The highest ever observed is
// 1084 hPa (a Siberian winter high, reduced to sea level), and the lowest dry
// land, a few hundred metres below the sea, adds some 50 hPa to an ordinary
// sea-level pressure. The analysis walks its layers in 1 hPa steps, so a level
// far beyond this would cost time and memory without limit; such a pressure,
// and one of zero or below, is missing.
inline constexpr double kMaxPressureHpa = 1100.0;
constexpr bool possible_pressure(double p) { return p > 0.0 && p <= kMaxPressureHpa; }

struct StationInfo {
  std::string station_id;
  std::string valid_time;
  double latitude;
  double longitude;
  double elevation;
};

class Profile {
 public:
  // Levels in any order; wdir/wspd may both be empty (no wind), omeg empty
  // (no vertical velocity). Fails with ProfileError.
  static Result<Profile, ProfileError> create(std::span<const double> pres, std::span<const double> hght,
                                              std::span<const double> tmpc, std::span<const double> dwpc,
                                              std::span<const double> wdir, std::span<const double> wspd,
                                              std::span<const double> omeg, StationInfo station);
  // The same with the wind as u and v components (knots).
  static Result<Profile, ProfileError> from_uv(std::span<const double> pres, std::span<const double> hght,
                                               std::span<const double> tmpc, std::span<const double> dwpc,
                                               std::span<const double> u, std::span<const double> v,
                                               std::span<const double> omeg, StationInfo station);

  // Value of a column aligned with pres at pressure p, linear in ln p; NaN
  // when p is not bracketed or a bracketing value is missing.
  double interp_by_pressure(std::span<const double> values, double p) const;
  // Pressure at height h (m above sea level), ln p linear in height.
  double pres_at_height(double h) const;
  std::pair<double, double> interp_wind(double p) const;

  std::size_t size() const { return pres.size(); }

  std::vector<double> pres;  // hPa, descending, NaN last
  std::vector<double> hght;  // m above sea level
  std::vector<double> tmpc;
  std::vector<double> dwpc;
  std::vector<double> wdir;  // degrees the wind blows from
  std::vector<double> wspd;  // knots
  std::vector<double> omeg;
  std::vector<double> u;  // knots
  std::vector<double> v;
  std::vector<double> logp;
  std::vector<double> vtmp;
  std::vector<double> theta;   // K
  std::vector<double> thetae;  // K
  std::vector<double> wvmr;    // g/kg
  std::vector<double> relh;    // %
  std::vector<double> wetbulb;
  StationInfo station;
  std::size_t sfc = 0;  // first level with a temperature
  std::size_t top = 0;  // last level with a temperature

 private:
  Profile() = default;
};

// Wind direction (degrees the wind blows from) and speed of a (u, v) pair;
// a calm wind is (0, 0), a missing component (NaN, NaN).
std::pair<double, double> direction_speed(double u, double v);

}  // namespace sondrix::profile
