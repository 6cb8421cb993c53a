// The possible-watch decision list.
#include "sondrix/watch_type.hpp"

#include <algorithm>
#include <cmath>

namespace sondrix::watch_type {

// The enum value is used directly as an index into kLabels, so the table order has to follow the
// enumerator values. A code beyond the table falls back to entry 8, "NONE".
std::string_view label(HazardType type) {
  static constexpr std::string_view kLabels[] = {"PDS TOR",     "TOR",      "MRGL TOR",       "SVR", "MRGL SVR",
                                                 "FLASH FLOOD", "BLIZZARD", "EXCESSIVE HEAT", "NONE"};
  const auto code = static_cast<std::size_t>(type);
  return code < std::size(kLabels) ? kLabels[code] : kLabels[8];
}

// Takes Celsius and returns Fahrenheit. Relative humidity is the ratio of the vapour pressures at
// dewpoint and at temperature, capped at 100 for a dewpoint above the temperature.
double heat_index_f(double sfc_tmpc, double sfc_dwpc) {
  const double t = sfc_tmpc * 9.0 / 5.0 + 32.0;
  const double rh = std::min(100.0, 100.0 * std::exp(17.67 * sfc_dwpc / (sfc_dwpc + 243.5)) /
                                        std::exp(17.67 * sfc_tmpc / (sfc_tmpc + 243.5)));
  if (t < 40.0) return t;
  const double simple = 0.5 * (t + 61.0 + (t - 68.0) * 1.2 + rh * 0.094);
  // The regression below is meant for hot air, so mild cases stop here: 70 F at 50 percent gives a
  // simple value of 69.05, the average of the two is about 69.5, and 69.05 is returned.
  if ((t + simple) / 2.0 < 80.0) return simple;
  const double r = -42.379 + 2.04901523 * t + 10.14333127 * rh - 0.22475541 * t * rh - 0.00683783 * t * t -
                   0.05481717 * rh * rh + 0.00122874 * t * t * rh + 0.00085282 * t * rh * rh -
                   1.99e-06 * t * t * rh * rh;
  if (80.0 < t && t < 112.0 && rh < 13.0) return r - 0.25 * (13.0 - rh) * std::sqrt((17.0 - std::fabs(t - 95.0)) / 17.0);
  if (80.0 < t && t < 87.0 && rh > 85.0) return r + ((87.0 - t) / 5.0) * ((rh - 85.0) / 10.0);
  return r;
}

namespace {

// Rules run from strongest to weakest and the first match wins, so reordering them would change
// the result. The out argument is written only when the function returns true.
bool tornado(const HazardInputs& in, HazardType& out) {
  const double a = in.stp_effective;
  const double b = in.stp_fixed_layer;
  if (in.inflow_base != 0.0) return false;  // every tornado rule needs a surface-based inflow layer
  if (a >= 3 && b >= 3 && in.sr_wind_4_6km >= 15 && in.srh_effective >= 200 && in.srh_0_1km >= 200 &&
      in.lapse_rate_low >= 5 && in.shear_0_8km > 45 && in.ml_cin > -50 && in.sb_lcl_hght < 1000 &&
      in.ml_lcl_hght < 1200) {
    out = HazardType::PdsTor;
    return true;
  }
  const bool one = a >= 1 || b >= 1;
  if (((a >= 3 || b >= 4) && in.ml_cin > -125) ||
      (one && (in.shear_0_8km >= 40 || in.sr_wind_4_6km >= 15) && in.ml_cin > -50) ||
      (one && (in.rh_low + in.rh_mid) / 2 >= 60 && in.lapse_rate_low >= 5 && in.ml_cin > -50)) {
    out = HazardType::Tor;
    return true;
  }
  if (one && in.ml_cin > -150) {
    out = HazardType::MrglTor;
    return true;
  }
  // The fixed-layer pair is tried only when the effective pair does not hold.
  const bool marginal = (a >= 0.5 && in.srh_effective >= 150)
                            ? in.ml_cin > -50
                            : (b >= 0.5 && in.srh_0_1km >= 150 && in.ml_cin > -50);
  // A case with either parameter at 1 or more gets this far only with ml_cin at -150 or lower, and
  // then both branches fail. What can match is a weaker setup, such as a = 0.7, srh_effective =
  // 160 and ml_cin = -40.
  if (marginal) {
    out = HazardType::MrglTor;
    return true;
  }
  return false;
}

bool severe(const HazardInputs& in, HazardType& out) {
  const double a = in.stp_effective;
  const double b = in.stp_fixed_layer;
  if (((b >= 1 || in.scp >= 4 || a >= 1) && in.mu_cin >= -50) ||
      (in.scp >= 2 && (in.ship_value >= 1 || in.dcape_input >= 750) && in.mu_cin >= -50) ||
      (in.sig_severe >= 30000 && in.mmp >= 0.6 && in.mu_cin >= -50)) {
    out = HazardType::Svr;
    return true;
  }
  // Looser limits catch what the rules above reject: scp = 1 with mu_cin = -60 fails every -50
  // test but ends up here as MrglSvr.
  if (in.mu_cin >= -75 && (in.scp >= 0.5 || in.wndg >= 0.5 || in.ship_value >= 0.5)) {
    out = HazardType::MrglSvr;
    return true;
  }
  return false;
}

}  // namespace

// Hazards are independent, so several can be listed together, in fixed order. NoWatch is appended
// unconditionally, which means the list is never empty and its first entry can be read without a
// check.
std::vector<HazardType> possible_watch(const HazardInputs& in) {
  std::vector<HazardType> list;
  HazardType type;
  if (tornado(in, type)) list.push_back(type);
  if (severe(in, type)) list.push_back(type);
  if (in.pw_flag >= 2 && in.upshear_speed < 25) list.push_back(HazardType::FlashFlood);
  // After scaling, a sfc_wspd of 31 gives 35.7 and passes, while 30 gives 34.5 and does not. The
  // precipitation test is a case-sensitive substring match, so mixed types naming "Snow" count
  // too.
  if (in.sfc_wspd * 1.15078 > 35 && in.sfc_tmpc <= 0 && in.precip_type.find("Snow") != std::string::npos) {
    list.push_back(HazardType::Blizzard);
  }
  if (heat_index_f(in.sfc_tmpc, in.sfc_dwpc) > 105) list.push_back(HazardType::ExcessiveHeat);
  list.push_back(HazardType::NoWatch);
  return list;
}

}  // namespace sondrix::watch_type
