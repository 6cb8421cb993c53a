#pragma once
// A sounding column handed in from outside (JSON through the Python module):
// its record, the checks every column passes, its conversion to the sondrix
// profile, and the analysed sounding with entraining CAPE for three parcels,
// rendered as the full sheet.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ombrix_sounding/error.hpp"
#include "plumera/ecape_parcel.hpp"
#include "sondrix/profile/profile.hpp"
#include "sondrix/render/compositor.hpp"
#include "sondrix/result.hpp"

namespace ombrix_sounding::bridge {

using error::SoundingBridgeError;

template <class T>
using Result = sondrix::Result<T, SoundingBridgeError>;

struct SoundingMetadata {
  std::string station_id;
  std::string valid_time;
  std::optional<double> latitude_deg;
  std::optional<double> longitude_deg;
  std::optional<double> elevation_m;
  std::optional<std::string> sample_method;
  std::optional<double> box_radius_lat_deg;
  std::optional<double> box_radius_lon_deg;
};

// Level i is (pressure_hpa[i], height_m_msl[i], ...), surface first.
struct SoundingColumn {
  std::vector<double> pressure_hpa;
  std::vector<double> height_m_msl;
  std::vector<double> temperature_c;
  std::vector<double> dewpoint_c;
  std::vector<double> u_ms;
  std::vector<double> v_ms;
  std::vector<double> omega_pa_s;  // empty, or one value per level
  SoundingMetadata metadata;

  // The first failing check, in a fixed order: level count, lengths, finite
  // values, pressure range, pressure order, height order, dewpoint against
  // temperature.
  Result<std::monostate> validate() const;
  Result<sondrix::profile::Profile> to_sondrix_profile() const;
};

Result<std::monostate> validate_finite(const std::string& name, std::span<const double> values);
// Every pressure above 0 and at most sondrix::profile::kMaxPressureHpa.
Result<std::monostate> validate_pressure_range(std::span<const double> values);            // pressure_hpa
Result<std::monostate> validate_monotonic_non_increasing(std::span<const double> values);  // pressure_hpa
Result<std::monostate> validate_monotonic_non_decreasing(std::span<const double> values);  // height_m_msl
Result<std::monostate> validate_dewpoint_not_above_temperature(std::span<const double> temperature,
                                                              std::span<const double> dewpoint);

inline constexpr double kMsToKnots = 1.9438444924406046;
inline constexpr double kKnotsToMs = 0.5144444444444445;
// Winds within this distance of the missing-value sentinel are missing.
inline constexpr double kWindSentinel = -9999.0;
inline constexpr double kWindSentinelTolerance = 1e-10;

// One parcel's entraining-CAPE results; NaN marks a missing value.
struct EcapeParcelSummary {
  double ecape;       // J/kg, entraining run
  double ncape;       // entraining run
  double cape;        // J/kg, undiluted run
  double cin;         // J/kg, undiluted run
  double cape_0_3km;  // J/kg
  double cape_0_6km;  // J/kg
  double lfc_m_agl;
  double el_m_agl;

  static EcapeParcelSummary missing();
};

// The column handed to the entraining-CAPE model, in SI units.
struct EcapeProfileInputs {
  std::vector<double> pressure_pa;
  std::vector<double> height_m;  // above mean sea level
  std::vector<double> temperature_k;
  std::vector<double> dewpoint_k;
  std::vector<double> u_ms;
  std::vector<double> v_ms;
  double surface_height_m = 0.0;  // height of the first level
};

// The profile's levels whose converted values are all usable.
EcapeProfileInputs ecape_inputs_from_profile(const sondrix::profile::Profile& profile);

// Two runs of the parcel model (entraining, then undiluted) for one parcel
// kind (0 surface-based, 1 most-unstable, 2 mixed-layer); all NaN when either fails.
EcapeParcelSummary verified_ecape_parcel(const EcapeProfileInputs& inputs, plumera::EcapeParcelType kind);

// Trapezoid integral (J/kg) of the positive buoyancy of the run's parcel from
// its first height up to `depth_m` above it.
double positive_buoyancy_to_depth(const plumera::EcapeParcelResult& result, double depth_m);

class NativeSounding {
 public:
  // Fails only when the column is refused or the profile cannot be built.
  static Result<NativeSounding> from_column(const SoundingColumn& column);

  // The full sheet with the repainted title, locator map, summary and table
  // as PNG bytes; the plain sondrix sheet when the repaint fails. Never fails.
  std::vector<std::uint8_t> render_full_png() const;

  sondrix::render::compositor::ComputedParams parameters;
  SoundingMetadata metadata;
  sondrix::profile::Profile profile;
  std::array<EcapeParcelSummary, 3> ecape;  // SB, ML, MU

 private:
  NativeSounding(sondrix::render::compositor::ComputedParams parameters, SoundingMetadata metadata,
                 sondrix::profile::Profile profile, std::array<EcapeParcelSummary, 3> ecape)
      : parameters(std::move(parameters)),
        metadata(std::move(metadata)),
        profile(std::move(profile)),
        ecape(ecape) {}
};

}  // namespace ombrix_sounding::bridge
