// Wind analysis of the sounding profile.
#include "sondrix/winds/winds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace sondrix::winds {

namespace {

using profile::Profile;

constexpr double kKnotToMs = 0.514444;

// A single level with both components finite is enough. Scanning to the shorter of the two arrays
// keeps the index valid when their lengths differ.
bool has_wind(const Profile& profile) {
  const std::size_t n = std::min(profile.u.size(), profile.v.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(profile.u[i]) && std::isfinite(profile.v[i])) return true;
  }
  return false;
}

// The value -9999 marks missing data, so it is rejected along with NaN and infinities.
bool usable(double x) { return std::isfinite(x) && std::fabs(x + 9999.0) > 1e-10; }

struct Named {
  const char* name;
  double value;
};

// The checks every operation starts with: some wind, then each parameter
// usable, in order.
std::optional<WindError> check(const Profile& profile, std::initializer_list<Named> params) {
  if (!has_wind(profile)) return WindError::insufficient_data("wind");
  for (const Named& p : params) {
    if (!usable(p.value)) return WindError::invalid_input(std::string(p.name) + " is missing or invalid");
  }
  return std::nullopt;
}

// The samples p = pbot, pbot + s, ... while p >= ptop + s - 0.0001 (one step
// beyond ptop), with s = -|dp|, where u and v both interpolate. A zero step
// (or one lost in rounding) would never end: refused.
Result<std::vector<std::pair<double, Vector>>, WindError> layer_samples(const Profile& profile, double pbot,
                                                                         double ptop, double dp) {
  // Either sign of dp is accepted; the steps always go toward lower pressure.
  const double s = dp <= 0.0 ? dp : -dp;
  if (s == 0.0 || pbot + s == pbot) return WindError::invalid_input("dp is missing or invalid");
  std::vector<std::pair<double, Vector>> samples;
  // With pbot = 1000, ptop = 998 and a step of 1, the bound is 996.9999 and the samples are 1000,
  // 999, 998 and 997. The small margin keeps rounding from dropping the last one.
  const double bound = ptop + s - 0.0001;
  // Samples outside the profile's pressures interpolate to nothing: start at
  // the first one inside and stop below the last, whatever the bounds.
  double highest = -std::numeric_limits<double>::infinity();
  double lowest = std::numeric_limits<double>::infinity();
  for (const double p : profile.pres) {
    if (!std::isfinite(p)) continue;
    highest = std::max(highest, p);
    lowest = std::min(lowest, p);
  }
  // Without a finite pressure, highest stays at minus infinity and lowest at plus infinity, so
  // this returns an empty list.
  if (!(lowest <= highest)) return samples;
  // Skipping whole steps keeps the samples on the grid anchored at pbot: from 1005.5 with a top
  // pressure of 1000 and a step of 1, six steps are skipped and sampling starts at 999.5.
  const double first = pbot > highest ? std::ceil((pbot - highest) / -s) : 0.0;
  if (first > 1e15) return samples;  // so far up that the steps vanish in rounding
  // Each pressure is computed from pbot and the step count instead of by repeated addition, so
  // rounding errors do not build up over a long layer.
  for (double k = first;; k += 1.0) {
    const double p = pbot + k * s;
    // The negated comparison is also true for NaN, so a NaN dp ends the loop at once with no
    // samples.
    if (!(p >= bound) || p < lowest) break;
    const Vector w = profile.interp_wind(p);
    if (std::isfinite(w.first) && std::isfinite(w.second)) samples.push_back({p, w});
  }
  return samples;
}

double magnitude(const Vector& w) { return std::sqrt(w.first * w.first + w.second * w.second); }

}  // namespace

// The result is the wind at ptop minus the wind at pbot, in the profile's own wind units; levels
// in between have no effect.
Result<Vector, WindError> wind_shear(const Profile& profile, double pbot, double ptop) {
  if (auto e = check(profile, {{"pbot", pbot}, {"ptop", ptop}})) return *e;
  const Vector top = profile.interp_wind(ptop);
  const Vector bot = profile.interp_wind(pbot);
  if (!std::isfinite(top.first) || !std::isfinite(top.second) || !std::isfinite(bot.first) ||
      !std::isfinite(bot.second)) {
    return WindError::insufficient_data("wind");
  }
  return Vector{top.first - bot.first, top.second - bot.second};
}

// Each sample is weighted by its pressure, so lower levels count for more: u = 10 at 1000 and u =
// 40 at 500 average to 20. Subtracting stu and stv then makes the mean storm-relative; pass zeros
// for the plain mean.
Result<Vector, WindError> mean_wind(const Profile& profile, double pbot, double ptop, double dp, double stu,
                                    double stv) {
  if (auto e = check(profile, {{"pbot", pbot}, {"ptop", ptop}})) return *e;
  const auto samples = layer_samples(profile, pbot, ptop, dp);
  if (!samples) return samples.error();
  double w = 0.0, uu = 0.0, vv = 0.0;
  for (const auto& [p, wind] : samples.value()) {
    w += p;
    uu += p * wind.first;
    vv += p * wind.second;
  }
  // The weight sum is zero when no sample was found, and this check keeps it out of the division.
  if (w < 1e-10) return WindError::insufficient_data("wind");
  return Vector{uu / w - stu, vv / w - stv};
}

// Same sampling as mean_wind, but every sample counts equally: u = 10 at 1000 and u = 40 at 500
// average to 25.
Result<Vector, WindError> mean_wind_npw(const Profile& profile, double pbot, double ptop, double dp, double stu,
                                        double stv) {
  if (auto e = check(profile, {{"pbot", pbot}, {"ptop", ptop}})) return *e;
  const auto samples = layer_samples(profile, pbot, ptop, dp);
  if (!samples) return samples.error();
  const std::size_t k = samples.value().size();
  if (k == 0) return WindError::insufficient_data("wind");
  double uu = 0.0, vv = 0.0;
  for (const auto& [p, wind] : samples.value()) {
    uu += wind.first;
    vv += wind.second;
  }
  return Vector{uu / static_cast<double>(k) - stu, vv / static_cast<double>(k) - stv};
}

// Returns the angle in degrees, 0 to 180, between the shear from the surface to 500 m and the
// vector from the surface wind to the storm motion. With a calm surface, a 500 m wind of (10, 0)
// and storm motion (0, 10), it is 90.
Result<double, WindError> critical_angle(const Profile& profile, double stu, double stv) {
  if (auto e = check(profile, {{"stu", stu}, {"stv", stv}})) return *e;
  const double psfc = profile.pres[profile.sfc];
  const double p500 = profile.pres_at_height(profile.hght[profile.sfc] + 500.0);
  if (!std::isfinite(p500)) return WindError::insufficient_data("pressure at 500 m");
  const Vector a = profile.interp_wind(p500);
  const Vector s = profile.interp_wind(psfc);
  if (!std::isfinite(a.first) || !std::isfinite(a.second) || !std::isfinite(s.first) || !std::isfinite(s.second)) {
    return WindError::insufficient_data("wind");
  }
  const Vector shear{a.first - s.first, a.second - s.second};
  const Vector inflow{stu - s.first, stv - s.second};
  const double ms = magnitude(shear);
  const double mi = magnitude(inflow);
  if (ms < 1e-10 || mi < 1e-10) return WindError::invalid_input("zero-length vector in critical angle calculation");
  // Rounding can push the cosine of nearly parallel vectors just past 1, where acos would return
  // NaN.
  const double q = std::clamp((shear.first * inflow.first + shear.second * inflow.second) / (ms * mi), -1.0, 1.0);
  return std::acos(q) * 57.29577951308232;
}

// The pair is built from a deep mean and a low-level mean. With u of 30 and 20, the first motion
// is their difference, 10, and the second adds that to the deep mean, giving 40.
Result<MotionPair, WindError> corfidi_mcs_motion(const Profile& profile) {
  if (auto e = check(profile, {})) return *e;
  const double psfc = profile.pres[profile.sfc];
  // Over high ground the surface pressure can be below 850, and the layer then starts at the
  // surface instead of underground.
  const auto cloud = mean_wind_npw(profile, std::fmin(psfc, 850.0), 300.0, -1.0, 0.0, 0.0);
  if (!cloud) return cloud.error();
  const double p15 = profile.pres_at_height(profile.hght[profile.sfc] + 1500.0);
  if (!std::isfinite(p15)) return WindError::insufficient_data("pressure at 1.5 km");
  const auto low = mean_wind_npw(profile, psfc, p15, -1.0, 0.0, 0.0);
  if (!low) return low.error();
  const Vector m = cloud.value();
  const Vector l = low.value();
  const Vector up{m.first - l.first, m.second - l.second};
  return MotionPair{up, {m.first + up.first, m.second + up.second}};
}

Result<MotionPair, WindError> non_parcel_bunkers_motion(const Profile& profile) {
  if (auto e = check(profile, {})) return *e;
  const double psfc = profile.pres[profile.sfc];
  const double p6 = profile.pres_at_height(profile.hght[profile.sfc] + 6000.0);
  if (!std::isfinite(p6)) return WindError::insufficient_data("pressure at 6 km");
  const auto mean = mean_wind_npw(profile, psfc, p6, -1.0, 0.0, 0.0);
  if (!mean) return mean.error();
  const auto shear = wind_shear(profile, psfc, p6);
  if (!shear) return shear.error();
  const Vector m = mean.value();
  const Vector d = shear.value();
  const double md = magnitude(d);
  // The shear length is the divisor below, and a vanishing shear has no direction to deviate from.
  if (md < 1e-10) return WindError::invalid_input("near-zero 0-6 km shear; Bunkers motion undefined");
  // 7.5 m/s off the mean wind, at right angles to the shear.
  const double f = 14.578833675 / md;
  // The first motion lies to the right of the shear and the second to the left. For shear (30, 0),
  // f is about 0.486, so v becomes the mean minus 14.58 and then the mean plus 14.58.
  return MotionPair{{m.first + d.second * f, m.second - d.first * f}, {m.first - d.second * f, m.second + d.first * f}};
}

// Bounds are heights above the surface, converted to pressures before the hodograph points are
// gathered. The exact mode uses the reported levels between two interpolated end points and
// ignores dp; the other mode uses evenly stepped samples, which reach one step past the top.
Result<Helicity, WindError> helicity(const Profile& profile, bool exact, double lower, double upper, double stu,
                                     double stv, double dp) {
  if (auto e = check(profile, {{"lower", lower}, {"upper", upper}, {"stu", stu}, {"stv", stv}})) return *e;
  if (std::fabs(lower - upper) < 1e-10) return Helicity{0.0, 0.0, 0.0};
  const double hsfc = profile.hght[profile.sfc];
  const double pbot = profile.pres_at_height(lower + hsfc);
  const double ptop = profile.pres_at_height(upper + hsfc);
  if (!std::isfinite(pbot) || !std::isfinite(ptop)) return WindError::insufficient_data("pressure");

  std::vector<Vector> points;
  if (exact) {
    const Vector b = profile.interp_wind(pbot);
    const Vector t = profile.interp_wind(ptop);
    if (!std::isfinite(b.first) || !std::isfinite(b.second) || !std::isfinite(t.first) || !std::isfinite(t.second)) {
      return WindError::insufficient_data("wind");
    }
    points.push_back(b);
    for (std::size_t i = 0; i < profile.size(); ++i) {
      const double p = profile.pres[i];
      // Strict inequalities keep a level lying exactly on a bound from being added twice. Points
      // are joined in stored order, so the profile has to run from high to low pressure.
      if (std::isfinite(p) && std::isfinite(profile.u[i]) && std::isfinite(profile.v[i]) && ptop < p && p < pbot) {
        points.push_back({profile.u[i], profile.v[i]});
      }
    }
    points.push_back(t);
  } else {
    const auto samples = layer_samples(profile, pbot, ptop, dp);
    if (!samples) return samples.error();
    for (const auto& sample : samples.value()) points.push_back(sample.second);
  }
  // A single point forms no segment, so there would be nothing to sum.
  if (points.size() < 2) return WindError::too_few_points(2, points.size());

  double positive = 0.0;
  double negative = 0.0;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const double ru0 = (points[k].first - stu) * kKnotToMs;
    const double rv0 = (points[k].second - stv) * kKnotToMs;
    const double ru1 = (points[k + 1].first - stu) * kKnotToMs;
    const double rv1 = (points[k + 1].second - stv) * kKnotToMs;
    // This is the cross product of neighbouring storm-relative winds, in m2/s2. Turning clockwise
    // with height counts as positive: from (0, 10) to (10, 0) it gives 10 * 10 - 0 * 0 = 100.
    const double h = ru1 * rv0 - ru0 * rv1;
    if (h > 0.0) {
      positive += h;
    } else {
      negative += h;
    }
  }
  // The negative part keeps its sign, so the total is a plain sum of the two.
  return Helicity{positive + negative, positive, negative};
}

}  // namespace sondrix::winds
