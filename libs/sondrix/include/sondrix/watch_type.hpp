#pragma once
// The possible hazard (watch) types of a sounding, from a fixed decision list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sondrix::watch_type {

enum class HazardType : std::uint8_t {
  PdsTor = 0,
  Tor = 1,
  MrglTor = 2,
  Svr = 3,
  MrglSvr = 4,
  FlashFlood = 5,
  Blizzard = 6,
  ExcessiveHeat = 7,
  NoWatch = 8,  // "NONE"
};

// "PDS TOR", "TOR", ..., "NONE".
std::string_view label(HazardType type);

// The ingredients, in the order the compositor fills them.
struct HazardInputs {
  std::string precip_type;  // only its containing "Snow" matters
  double stp_effective;
  double stp_fixed_layer;
  double sr_wind_4_6km;  // kt
  double srh_effective;  // m2/s2
  double srh_0_1km;
  double shear_0_8km;     // kt
  double lapse_rate_low;  // degC/km
  double sb_lcl_hght;     // m above the surface
  double ml_lcl_hght;
  double ml_cin;  // J/kg
  double mu_cin;
  double inflow_base;  // 0: the effective inflow layer starts at the surface
  double scp;
  double ship_value;
  double sig_severe;
  double mmp;
  double wndg;
  double dcape_input;
  double rh_low;
  double rh_mid;
  double upshear_speed;  // kt
  double sfc_tmpc;
  double sfc_dwpc;
  double sfc_wspd;  // kt
  std::uint8_t pw_flag;
};

// Heat index (degF) of a surface temperature and dewpoint (degC).
double heat_index_f(double sfc_tmpc, double sfc_dwpc);

// The possible hazards in order of precedence; never empty, always ending with NoWatch.
std::vector<HazardType> possible_watch(const HazardInputs& inputs);

}  // namespace sondrix::watch_type
