// Titles, presets and colour-bar tick steps of the weather and derived product kinds.
#include <array>

#include "ombrix_render/weather.hpp"

namespace ombrix_render::weather {
namespace {

using P = WeatherPreset;
// Rows are found by the numeric value of `WeatherProduct`, so their order must follow the
// enumerators. Too many rows fail to compile, but too few leave value-initialised entries at the
// end. The tick step is in the units of the preset's levels: Cape levels are 100 apart, so a step
// of 500 spans five of them.
constexpr std::array<WeatherProductInfo, kWeatherProductCount> kWeatherProducts = {{
    {"sbcape", "SBCAPE", P::Cape, 500},
    {"mlcape", "MLCAPE", P::Cape, 500},
    {"mucape", "MUCAPE", P::Cape, 500},
    {"sbecape", "SBECAPE", P::Cape, 500},
    {"mlecape", "MLECAPE", P::Cape, 500},
    {"muecape", "MUECAPE", P::Cape, 500},
    {"sb_ecape_derived_cape_ratio", "SB ECAPE/DERIVED CAPE RATIO", P::CapeRatio, 0.25},
    {"ml_ecape_derived_cape_ratio", "ML ECAPE/DERIVED CAPE RATIO", P::CapeRatio, 0.25},
    {"mu_ecape_derived_cape_ratio", "MU ECAPE/DERIVED CAPE RATIO", P::CapeRatio, 0.25},
    {"sb_ecape_native_cape_ratio", "SB ECAPE/NATIVE CAPE RATIO", P::CapeRatio, 0.25},
    {"ml_ecape_native_cape_ratio", "ML ECAPE/NATIVE CAPE RATIO", P::CapeRatio, 0.25},
    {"mu_ecape_native_cape_ratio", "MU ECAPE/NATIVE CAPE RATIO", P::CapeRatio, 0.25},
    {"sbncape", "SBNCAPE", P::Cape, 500},
    {"mlncape", "MLNCAPE", P::Cape, 500},
    {"muncape", "MUNCAPE", P::Cape, 500},
    {"sbcin", "SBCIN", P::Cin, 50},
    {"mlcin", "MLCIN", P::Cin, 50},
    {"mucin", "MUCIN", P::Cin, 50},
    {"sbecin", "SBECIN", P::Cin, 50},
    {"mlecin", "MLECIN", P::Cin, 50},
    {"muecin", "MUECIN", P::Cin, 50},
    {"ecape_cape", "ECAPE CAPE", P::Cape, 500},
    {"ecape_cin", "ECAPE CIN", P::Cin, 50},
    {"lcl", "LCL", P::Lcl, 500},
    {"lfc", "LFC", P::Lfc, 500},
    {"el", "EL", P::El, 1000},
    {"ecape_lfc", "ECAPE LFC", P::Lfc, 500},
    {"ecape_el", "ECAPE EL", P::El, 1000},
    {"srh1", "0-1 KM SRH", P::Srh, 50},
    {"srh3", "0-3 KM SRH", P::Srh, 50},
    {"stp", "STP", P::Stp, 1},
    {"stp_fixed", "STP (FIXED)", P::Stp, 1},
    {"stp_effective", "STP (EFFECTIVE)", P::Stp, 1},
    {"scp", "SCP", P::Scp, 1},
    {"ehi", "EHI", P::Ehi, 1},
    {"uhel", "UH", P::Uh, 20},
    {"ecape_scp", "ECAPE SCP (EXP)", P::Scp, 1},
    {"ecape_ehi_0_1km", "ECAPE EHI 0-1 KM (EXP)", P::Ehi, 1},
    {"ecape_ehi_0_3km", "ECAPE EHI 0-3 KM (EXP)", P::Ehi, 1},
    {"ecape_stp", "ECAPE STP (EXP)", P::Stp, 1},
}};

using D = DerivedScalePreset;
// Indexed by `DerivedProduct` in the same way, so order matters here too. Each tick step equals
// the level spacing of its preset in presets.cpp: 2 for lifted index and advection, 5 for shear
// and apparent temperature.
constexpr std::array<DerivedProductInfo, kDerivedProductCount> kDerivedProducts = {{
    {"LIFTED INDEX", D::LiftedIndex, 2, true},
    {"700 MB TEMPERATURE ADVECTION", D::TemperatureAdvection, 2, true},
    {"850 MB TEMPERATURE ADVECTION", D::TemperatureAdvection, 2, true},
    {"0-1 KM BULK SHEAR", D::BulkShear, 5, true},
    {"0-6 KM BULK SHEAR", D::BulkShear, 5, true},
    {"APPARENT TEMPERATURE", D::ApparentTemperature, 5, false},
    {"HEAT INDEX", D::ApparentTemperature, 5, false},
    {"WIND CHILL", D::ApparentTemperature, 5, false},
}};

}  // namespace

// The reference points into a table with static storage, so it stays valid for the whole run. The
// index is not range-checked; the argument must be a real enumerator.
const WeatherProductInfo& product_info(WeatherProduct product) {
  return kWeatherProducts[static_cast<std::size_t>(product)];
}

bool is_cape_ratio_product(WeatherProduct product) {
  const auto i = static_cast<std::size_t>(product);
  // These are zero-based row numbers in `kWeatherProducts`: row 6 is the first CapeRatio entry and
  // row 11 the last. Adding or moving a row before or among them means changing these bounds.
  return i >= 6 && i <= 11;
}

// Like the weather overload, this relies on a valid enumerator and returns a reference that does
// not expire.
const DerivedProductInfo& product_info(DerivedProduct product) {
  return kDerivedProducts[static_cast<std::size_t>(product)];
}

}  // namespace ombrix_render::weather
