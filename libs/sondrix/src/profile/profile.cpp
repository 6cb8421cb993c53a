// Building the sounding profile and interpolating in it.
#include "sondrix/profile/profile.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

#include "sondrix/profile/columns.hpp"

namespace sondrix::profile {

namespace {

// Cleans raw sounding arrays, orders the levels from highest pressure to lowest, adds derived
// columns and interpolates by pressure or height. create checks lengths, cleans and then sorts,
// because the surface and top indices and the derived columns are all computed on sorted levels.
// from_uv converts wind components to direction and speed and passes through create, so both
// entries apply the same rules. The lookups scan from the bottom, use the first pair of levels
// that brackets the request and return NaN when there is none.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;

// A value is kept when finite and not the -9999 sentinel.
double clean(double v) { return std::isfinite(v) && std::fabs(v + 9999.0) > 1e-10 ? v : kNaN; }

std::vector<double> cleaned(std::span<const double> values, std::size_t n) {
  // The result has n entries whatever the input length, so an omitted optional column becomes all
  // NaN.
  std::vector<double> out(n, kNaN);
  for (std::size_t i = 0; i < values.size() && i < n; ++i) out[i] = clean(values[i]);
  return out;
}

std::vector<double> cleaned_pressures(std::span<const double> pres, std::size_t n) {
  std::vector<double> out = cleaned(pres, n);
  for (double& p : out) {
    // Done before sorting, so that rejected pressures move to the end with the missing ones.
    if (!possible_pressure(p)) p = kNaN;
  }
  return out;
}

// Applying one order to every column keeps each level's values together.
std::vector<double> permuted(const std::vector<double>& column, const std::vector<std::size_t>& order) {
  std::vector<double> out;
  out.reserve(order.size());
  for (const std::size_t i : order) out.push_back(column[i]);
  return out;
}

}  // namespace

std::pair<double, double> direction_speed(double u, double v) {
  if (std::isnan(u) || std::isnan(v)) return {kNaN, kNaN};
  const double speed = std::sqrt(u * u + v * v);
  if (speed < 1e-10) return {0.0, 0.0};
  // The half turn gives the direction the wind comes from: u = 10, v = 0 has an angle of 90 and
  // yields 270, a west wind.
  double direction = std::atan2(u, v) * kDegrees + 180.0;
  // A wind with u = 0 and v = -10 reaches exactly 360 and is reported as 0.
  if (direction >= 360.0) direction -= 360.0;
  if (direction < 0.0) direction += 360.0;
  return {direction, speed};
}

Result<Profile, ProfileError> Profile::create(std::span<const double> pres, std::span<const double> hght,
                                              std::span<const double> tmpc, std::span<const double> dwpc,
                                              std::span<const double> wdir, std::span<const double> wspd,
                                              std::span<const double> omeg, StationInfo station) {
  const std::size_t n = pres.size();
  if (n < 2) return ProfileError::invalid_array_length("pressure array must have at least 2 levels");
  if (hght.size() != n || tmpc.size() != n || dwpc.size() != n) {
    return ProfileError::invalid_array_length("pres, hght, tmpc, and dwpc arrays must all have the same length");
  }
  // The speed's length matters only when directions are given; without them the speeds are ignored
  // below.
  if (!wdir.empty() && (wdir.size() != n || wspd.size() != n)) {
    return ProfileError::invalid_array_length("wdir and wspd arrays must match pres length");
  }
  if (!omeg.empty() && omeg.size() != n) return ProfileError::invalid_array_length("omeg array must match pres length");

  std::vector<double> c_pres = cleaned_pressures(pres, n);
  std::vector<double> c_hght = cleaned(hght, n);
  std::vector<double> c_tmpc = cleaned(tmpc, n);
  std::vector<double> c_dwpc = cleaned(dwpc, n);
  std::vector<double> c_wdir = cleaned(wdir, n);
  std::vector<double> c_wspd = cleaned(wdir.empty() ? std::span<const double>{} : wspd, n);
  std::vector<double> c_omeg = cleaned(omeg, n);
  for (std::size_t i = 0; i < n; ++i) {
    // Direction and speed are usable only as a pair, so losing one drops both.
    if (std::isnan(c_wdir[i]) || std::isnan(c_wspd[i])) c_wdir[i] = c_wspd[i] = kNaN;
  }

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  sort_levels_by_pressure(c_pres, order);

  Profile profile;
  profile.pres = permuted(c_pres, order);
  profile.hght = permuted(c_hght, order);
  profile.tmpc = permuted(c_tmpc, order);
  profile.dwpc = permuted(c_dwpc, order);
  profile.wdir = permuted(c_wdir, order);
  profile.wspd = permuted(c_wspd, order);
  profile.omeg = permuted(c_omeg, order);

  // Sorted, the largest finite pressure is the first one.
  if (!(profile.pres[0] > 100.0)) return ProfileError::all_pressures_below_100();

  bool found = false;
  // Temperatures of NaN, 20, NaN, 5, NaN give sfc = 1 and top = 3. Levels outside that range stay
  // in the columns.
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(profile.tmpc[i])) continue;
    if (!found) profile.sfc = i;
    profile.top = i;
    found = true;
  }
  if (!found) return ProfileError::no_valid_temperature();

  profile.u.resize(n);
  profile.v.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = profile.wdir[i];
    const double s = profile.wspd[i];
    const bool ok = std::isfinite(d) && std::isfinite(s);
    // The minus sign reverses the coming-from direction: 270 at speed 10 gives u = 10 and v near
    // 0, undoing direction_speed.
    profile.u[i] = ok ? -s * std::sin(d * kRadians) : kNaN;
    profile.v[i] = ok ? -s * std::cos(d * kRadians) : kNaN;
  }

  const auto& p = profile.pres;
  const auto& t = profile.tmpc;
  const auto& td = profile.dwpc;
  profile.logp = build_column(derive_logp, p, t, td, 0, n);
  profile.vtmp = build_column(derive_vtmp, p, t, td, 0, n);
  profile.theta = build_column(derive_theta, p, t, td, 0, n);
  profile.thetae = build_column(derive_thetae, p, t, td, 0, n);
  profile.wvmr = build_column(derive_wvmr, p, t, td, 0, n);
  profile.relh = build_column(derive_relh, p, t, td, 0, n);
  profile.wetbulb = build_column(derive_wetbulb, p, t, td, 0, n);
  profile.station = std::move(station);
  return profile;
}

Result<Profile, ProfileError> Profile::from_uv(std::span<const double> pres, std::span<const double> hght,
                                               std::span<const double> tmpc, std::span<const double> dwpc,
                                               std::span<const double> u, std::span<const double> v,
                                               std::span<const double> omeg, StationInfo station) {
  // The loop below indexes u and v by the length of pres, so this must come first.
  if (u.size() != pres.size() || v.size() != pres.size()) {
    return ProfileError::invalid_array_length("u and v arrays must match pres length");
  }
  std::vector<double> direction(pres.size());
  std::vector<double> speed(pres.size());
  for (std::size_t i = 0; i < pres.size(); ++i) {
    // Cleaning precedes the conversion because two -9999 sentinels would otherwise become a speed
    // of about 14141, which create would not recognise as missing.
    std::tie(direction[i], speed[i]) = direction_speed(clean(u[i]), clean(v[i]));
  }
  return create(pres, hght, tmpc, dwpc, direction, speed, omeg, std::move(station));
}

double Profile::interp_by_pressure(std::span<const double> values, double p) const {
  if (!std::isfinite(p) || p <= 0.0) return kNaN;
  // The shorter length bounds the scan, so a short column is not read past its end.
  const std::size_t n = std::min(pres.size(), values.size());
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double p0 = pres[i];
    const double p1 = pres[i + 1];
    if (!std::isfinite(p0) || !std::isfinite(p1)) continue;
    if (!(p0 >= p && p >= p1)) continue;
    // A gap in the bracketing pair gives NaN; levels farther away are not used to bridge it.
    if (!std::isfinite(values[i]) || !std::isfinite(values[i + 1])) return kNaN;
    const double a = std::log(p0);
    const double b = std::log(p1);
    // Repeated pressures would divide by zero, so the lower level's value is taken.
    if (std::fabs(a - b) < 1e-10) return values[i];
    // Linear in the logarithm of pressure: between 1000 and 500 the halfway point is about 707,
    // not 750.
    return values[i + 1] + (std::log(p) - b) / (a - b) * (values[i] - values[i + 1]);
  }
  return kNaN;
}

double Profile::pres_at_height(double h) const {
  if (!std::isfinite(h)) return kNaN;
  for (std::size_t i = 0; i + 1 < pres.size(); ++i) {
    const double z0 = hght[i];
    const double z1 = hght[i + 1];
    if (!std::isfinite(z0) || !std::isfinite(z1) || !std::isfinite(pres[i]) || !std::isfinite(pres[i + 1])) continue;
    // Either order of heights is accepted, so a pair whose height falls with decreasing pressure
    // can still match.
    if (!((z0 <= h && h <= z1) || (z1 <= h && h <= z0))) continue;
    if (std::fabs(z1 - z0) < 1e-10) return pres[i];
    // A level's own height gives its own pressure, not exp(ln p) rounded.
    if (h == z0) return pres[i];
    if (h == z1) return pres[i + 1];
    // Heights 0 and 1000 at pressures 1000 and 900 give about 948.7 for h = 500.
    return std::exp(std::log(pres[i]) + (h - z0) / (z1 - z0) * (std::log(pres[i + 1]) - std::log(pres[i])));
  }
  return kNaN;
}

// Interpolating components avoids the wrap at north, where averaging directions 350 and 10 would
// give 180.
std::pair<double, double> Profile::interp_wind(double p) const {
  return {interp_by_pressure(u, p), interp_by_pressure(v, p)};
}

}  // namespace sondrix::profile
