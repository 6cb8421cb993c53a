#pragma once
// Kinematics of a sounding's wind profile: bulk shear, layer-mean winds, the
// critical angle, Corfidi MCS motions, Bunkers supercell motions and
// storm-relative helicity. Winds in knots (u, v), helicity m2/s2.

#include <utility>

#include "sondrix/error.hpp"
#include "sondrix/profile/profile.hpp"
#include "sondrix/result.hpp"

namespace sondrix::winds {

using Vector = std::pair<double, double>;  // (u, v), knots

struct MotionPair {
  Vector first;   // upshear / right mover
  Vector second;  // downshear / left mover
};

struct Helicity {
  double total;
  double positive;
  double negative;
};

// (u, v) at ptop minus (u, v) at pbot.
Result<Vector, WindError> wind_shear(const profile::Profile& profile, double pbot, double ptop);
// Pressure-weighted mean wind of the layer sampled every |dp| hPa, minus (stu, stv).
Result<Vector, WindError> mean_wind(const profile::Profile& profile, double pbot, double ptop, double dp, double stu,
                                    double stv);
// The plain (not pressure-weighted) mean of the same samples, minus (stu, stv).
Result<Vector, WindError> mean_wind_npw(const profile::Profile& profile, double pbot, double ptop, double dp,
                                        double stu, double stv);
// Angle (degrees, 0-180) between the 0-500 m shear and the surface inflow
// relative to the storm motion (stu, stv).
Result<double, WindError> critical_angle(const profile::Profile& profile, double stu, double stv);
// Corfidi upshear (first) and downshear (second) MCS motions.
Result<MotionPair, WindError> corfidi_mcs_motion(const profile::Profile& profile);
// Bunkers right (first) and left (second) supercell motions.
Result<MotionPair, WindError> non_parcel_bunkers_motion(const profile::Profile& profile);
// Storm-relative helicity between heights lower and upper above the surface
// (m), relative to (stu, stv). exact: the interpolated ends and the levels
// between them; otherwise samples every |dp| hPa.
Result<Helicity, WindError> helicity(const profile::Profile& profile, bool exact, double lower, double upper,
                                     double stu, double stv, double dp);

}  // namespace sondrix::winds
