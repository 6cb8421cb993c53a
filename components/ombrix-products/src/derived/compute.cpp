// The derived grids of one run, computed in a fixed order through the calculation services from
// the decoded field sets: parcels, the 2 m state, column indices, shear and helicity, the
// composites over them, then temperature advection on 700 and 850 hPa.

#include "ombrix_products/derived/compute.hpp"

#include <array>
#include <bitset>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "grid_spacing.hpp"
#include "ombrix_calc/derived.hpp"
#include "ombrix_calc/severe.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/heavy_volume.hpp"

namespace ombrix_products::derived {
namespace {

using R = DerivedRecipe;
using gridded::PressureFields;
using gridded::SurfaceFields;
using ombrix_calc::error::Result;

// A shear of 10 m/s leaves here as about 19.4 kt. The composites still take the unconverted m/s
// grid.
constexpr double kKnotsPerMs = 1.9438445;
constexpr double kSecondsPerHour = 3600.0;

// The requested recipes as a set, so order and duplicates in the list make no difference. Bits are
// set by index() and tested by Id, so the two must number the recipes alike; a number at or above
// kCount makes the bitset throw std::out_of_range.
class RecipeSet {
 public:
  explicit RecipeSet(std::span<const DerivedRecipe> recipes) {
    for (const DerivedRecipe r : recipes) bits_.set(r.index());
  }
  bool has(R::Id id) const { return bits_.test(id); }
  bool any(std::initializer_list<R::Id> ids) const {
    for (const R::Id id : ids) {
      if (has(id)) return true;
    }
    return false;
  }

 private:
  std::bitset<DerivedRecipe::kCount> bits_;
};

// Turns recipes into the intermediate results they depend on, so a composite pulls in its inputs
// without the caller listing them. Ehi01km alone, for example, sets sb_parcel, srh_01km and
// ehi_01km. A composite that gains an input must be added to that input's list here, or the
// matching require() in compute_generic throws.
struct Needs {
  bool sb_parcel, ml_parcel, mu_parcel, surface_state, apparent_temperature, lifted_index, lapse_700_500,
      lapse_0_3km, shear_01km, shear_06km, srh_01km, srh_03km, ehi_01km, ehi_03km, stp_fixed, scp_proxy,
      advection_700, advection_850;

  explicit Needs(const RecipeSet& r)
      : sb_parcel(r.any({R::Sbcape, R::Sbcin, R::Sblcl, R::Ehi01km, R::Ehi03km, R::StpFixed})),
        ml_parcel(r.any({R::Mlcape, R::Mlcin})),
        mu_parcel(r.any({R::Mucape, R::Mucin, R::ScpMu03km06kmProxy})),
        // The apparent temperature has a service of its own; the state is computed only for the
        // other seven 2 m grids.
        surface_state(r.any({R::ThetaE2m10mWinds, R::Vpd2m, R::DewpointDepression2m, R::Wetbulb2m,
                             R::FireWeatherComposite, R::HeatIndex2m, R::WindChill2m})),
        apparent_temperature(r.has(R::ApparentTemperature2m)),
        lifted_index(r.has(R::LiftedIndex)),
        lapse_700_500(r.has(R::LapseRate700500)),
        lapse_0_3km(r.has(R::LapseRate03km)),
        shear_01km(r.has(R::BulkShear01km)),
        shear_06km(r.any({R::BulkShear06km, R::StpFixed, R::ScpMu03km06kmProxy})),
        srh_01km(r.any({R::Srh01km, R::Ehi01km, R::StpFixed})),
        srh_03km(r.any({R::Srh03km, R::Ehi03km, R::ScpMu03km06kmProxy})),
        ehi_01km(r.has(R::Ehi01km)),
        ehi_03km(r.has(R::Ehi03km)),
        stp_fixed(r.has(R::StpFixed)),
        scp_proxy(r.has(R::ScpMu03km06kmProxy)),
        advection_700(r.has(R::TemperatureAdvection700mb)),
        advection_850(r.has(R::TemperatureAdvection850mb)) {}

  bool any_parcel() const { return sb_parcel || ml_parcel || mu_parcel; }
  // Pressures: the parcels and the three column indices take one pressure per level.
  bool pressure_volume() const { return any_parcel() || lifted_index || lapse_700_500 || lapse_0_3km; }
  // Shear and helicity need heights above ground but no pressure, so they count here and not in
  // pressure_volume(). The 2 m recipes and the advection grids are in neither, and so run without
  // the volume being set up.
  bool column_volume() const {
    return pressure_volume() || shear_01km || shear_06km || srh_01km || srh_03km;
  }
};

[[noreturn]] void fail(std::string text) { throw ProductsError::other(std::move(text)); }

// Unwraps a service result: an error becomes a ProductsError carrying the service's text, and a
// value is moved out rather than copied.
template <class T>
T take(Result<T>&& result) {
  if (!result.ok()) fail(result.error().to_string());
  return std::move(result).value();
}

// Returns a reference into the optional, so the optional must outlive its use. With Needs and the
// compute steps in agreement this does not throw; it catches a dependency left out of Needs.
template <class T>
const T& require(const std::optional<T>& value, std::string_view what) {
  if (!value) fail(fmt::format("derived compute missing required dependency: {}", what));
  return *value;
}

// Takes the grid by value: a temporary passed in is scaled in its own buffer, while a named grid
// is copied and stays unscaled for later use.
Grid scaled(Grid values, double factor) {
  for (double& v : values) v *= factor;
  return values;
}

// Throws the core library's shape error directly, not through fail(). Both entry paths call it
// before any service sees the dimensions.
void check_grid(const SurfaceFields& s) {
  if (s.nx == 0 || s.ny == 0) throw ombrix_core::OmbrixError::invalid_grid_shape(s.nx, s.ny);
}

// The initializer is positional: pressure, temperature, mixing ratio, then the u and v winds.
// Swapping two of them would still compile if their types match.
ombrix_calc::SurfaceInputs surface_inputs(const SurfaceFields& s) {
  return {s.psfc_pa, s.t2_k, s.q2_kgkg, s.u10_ms, s.v10_ms};
}

// The 2 m recipes, the same in both entries.
void compute_surface_recipes(const SurfaceFields& s, const RecipeSet& recipes, const Needs& needs,
                             DerivedComputedFields& out) {
  // Either flag alone is enough to run the state service, because the apparent temperature is
  // taken from the same state.
  if (!needs.surface_state && !needs.apparent_temperature) return;
  // One walk over the cells serves both kinds of recipe.
  auto state = take(ombrix_calc::derived::compute_surface_thermo_state(s.nx, s.ny, surface_inputs(s)));
  // Each grid is moved out of the state at most once, since every recipe takes a different member.
  // A new recipe sharing a member with another would find it already emptied and has to copy
  // instead.
  if (needs.surface_state) {
    if (recipes.has(R::ThetaE2m10mWinds)) {
      // This recipe fills three outputs: the winds go along with the theta-e grid. They are
      // assigned from the const surface set, which must stay intact for the later steps.
      out.theta_e_2m_k = std::move(state.equivalent_potential_temperature_k);
      out.surface_u10_ms = s.u10_ms;
      out.surface_v10_ms = s.v10_ms;
    }
    if (recipes.has(R::Vpd2m)) out.vpd_2m_hpa = std::move(state.vapor_pressure_deficit_hpa);
    if (recipes.has(R::DewpointDepression2m)) out.dewpoint_depression_2m_c = std::move(state.dewpoint_depression_c);
    if (recipes.has(R::Wetbulb2m)) out.wetbulb_2m_c = std::move(state.wet_bulb_temperature_c);
    if (recipes.has(R::FireWeatherComposite)) out.fire_weather_composite = std::move(state.fire_weather_composite);
    if (recipes.has(R::HeatIndex2m)) out.heat_index_2m_c = std::move(state.heat_index_c);
    if (recipes.has(R::WindChill2m)) out.wind_chill_2m_c = std::move(state.wind_chill_c);
  }
  if (needs.apparent_temperature) out.apparent_temperature_2m_c = std::move(state.apparent_temperature_c);
}

// Temperature advection on one pressure surface, °C per hour. Rows run north to south, so one
// row step is -dy in the northward frame of the v wind; on a latitude/longitude grid each row's
// east-west spacing is its own (it shrinks with the cosine of the latitude).
Grid temperature_advection_cph(const SurfaceFields& s, const PressureFields& p, int level_hpa,
                               std::pair<double, double> spacing) {
  const std::size_t cells = s.nx * s.ny;
  // Gets one field on the wanted level, from a stored level or by interpolation. When neither is
  // possible the whole run fails, with the level and field named in the message.
  const auto slice = [&](std::span<const double> volume, std::string_view name) {
    auto values = pressure_level_slice_or_interp(p, volume, cells, static_cast<double>(level_hpa));
    if (!values) fail(fmt::format("missing {} mb {} slice in HRRR pressure bundle", level_hpa, name));
    return std::move(*values);
  };
  const Grid t = slice(p.temperature_c_3d, "temperature");
  const Grid u = slice(p.u_ms_3d, "u-wind");
  const Grid v = slice(p.v_ms_3d, "v-wind");
  const auto [dx, dy] = spacing;

  // A surface set without a projection also takes the single-spacing route below.
  const bool latlon = s.projection && std::holds_alternative<ombrix_core::grid_projection::LatitudeLongitude>(*s.projection);
  if (!latlon) {
    // The service's per-second rate becomes per hour: -0.001 °C/s is -3.6 °C/h.
    return scaled(take(ombrix_calc::derived::compute_temperature_advection_700mb({t, u, v, s.nx, s.ny, dx, -dy})),
                  kSecondsPerHour);
  }
  // The two terms apart: the east-west one per unit column step, then divided by the row's
  // spacing.
  const Grid zero(cells, 0.0);
  // With v zeroed only the east-west term remains, and a dx of 1.0 leaves it undivided. The real
  // spacing can then be applied row by row, which one call with one dx could not do.
  const Grid along_x =
      take(ombrix_calc::derived::compute_temperature_advection_700mb({t, u, zero, s.nx, s.ny, 1.0, -dy}));
  // With u zeroed the dx argument has no effect on the result; the north-south term already
  // carries its true spacing through -dy.
  const Grid along_y =
      take(ombrix_calc::derived::compute_temperature_advection_700mb({t, zero, v, s.nx, s.ny, 1.0, -dy}));
  const std::vector<double> row_dx = row_spacing_m(s);
  Grid out(cells);
  for (std::size_t j = 0; j < s.ny; ++j) {
    for (std::size_t i = 0; i < s.nx; ++i) {
      const std::size_t c = j * s.nx + i;
      // Only the east-west term is divided by the row's spacing. An along_x of -10 on a row spaced
      // 2000 m, with along_y zero, gives -0.005 °C/s, or -18 °C/h.
      out[c] = (along_x[c] / row_dx[j] + along_y[c]) * kSecondsPerHour;
    }
  }
  return out;
}

// The parcels' grids the recipes take, all parcels in one pass over the columns; the composites
// read theirs from `out`, so that no grid is held twice.
void compute_parcels(std::size_t nx, std::size_t ny, const Needs& needs, const ombrix_calc::VolumeInputs& vol,
                     const ombrix_calc::SurfaceInputs& sfc, DerivedComputedFields& out) {
  using Request = ombrix_calc::severe::CapeCinRequest;
  std::vector<Request> requests;
  // Only the surface-based request sets the third flag, and only its lcl_height is read below. The
  // order sb, ml, mu must match the order in which the results are consumed.
  if (needs.sb_parcel) requests.push_back(Request{"sb", true, true, true, false});
  if (needs.ml_parcel) requests.push_back(Request{"ml", true, true, false, false});
  if (needs.mu_parcel) requests.push_back(Request{"mu", true, true, false, false});
  auto grids = take(ombrix_calc::severe::compute_cape_cin(nx, ny, vol, sfc, requests, std::nullopt));
  // Results are matched to requests by position, not by name. With only ml and mu requested, the
  // first result is ml and the second mu, so each block that took a result must step on before the
  // next one.
  auto next = grids.begin();
  if (needs.sb_parcel) {
    out.sbcape_jkg = std::move(next->cape);
    out.sbcin_jkg = std::move(next->cin);
    out.sblcl_m = std::move(next->lcl_height);
    ++next;
  }
  if (needs.ml_parcel) {
    out.mlcape_jkg = std::move(next->cape);
    out.mlcin_jkg = std::move(next->cin);
    ++next;
  }
  if (needs.mu_parcel) {
    out.mucape_jkg = std::move(next->cape);
    out.mucin_jkg = std::move(next->cin);
  }
}

// `heights`, when given, is the volume's geopotential heights, free to become heights above ground.
DerivedComputedFields compute_generic(const SurfaceFields& surface, const PressureFields& pressure,
                                      std::span<const DerivedRecipe> recipe_list, gridded::VolumeList* heights) {
  // Shared inputs come first (shape, pressure, heights), then the parcels and single grids, and
  // the composites after the results they read.
  const RecipeSet recipes(recipe_list);
  const Needs needs(recipes);
  check_grid(surface);
  const std::size_t nx = surface.nx, ny = surface.ny;
  DerivedComputedFields out;

  std::optional<std::array<std::uint64_t, 3>> shape;
  if (needs.column_volume()) {
    // Without levels there is no column to work on, so the run stops with a length mismatch on nz.
    // Recipes that need no volume never reach this check.
    if (pressure.pressure_levels_hpa.empty()) {
      fail(ombrix_calc::error::CalcError(ombrix_calc::error::LengthMismatch{"nz", 1, 0}).to_string());
    }
    shape = std::array<std::uint64_t, 3>{nx, ny, pressure.pressure_levels_hpa.size()};
  }

  // The parcels and the column indices take one pressure per level: an isobaric level has the
  // same pressure in every column, so a volume of them would only repeat the levels per cell.
  std::optional<std::span<const double>> pressure_pa;
  // Backs the pressure_pa span when the levels are converted here, so it has to live at function
  // scope: inside the branch, the span would dangle.
  std::vector<double> owned_pressure;
  if (needs.pressure_volume()) {
    // A full pressure volume, when the bundle has one, takes precedence over the level list.
    if (pressure.pressure_3d_pa) {
      pressure_pa = std::span<const double>(*pressure.pressure_3d_pa);
    } else {
      // The levels are copied and converted from hPa to Pa, so 850 becomes 85000, and the bundle's
      // own list stays in hPa.
      owned_pressure = scaled(pressure.pressure_levels_hpa, 100.0);
      pressure_pa = std::span<const double>(owned_pressure);
    }
  }

  std::optional<std::span<const double>> height_agl;
  gridded::VolumeList owned_heights;
  if (needs.column_volume()) {
    const auto& s = require(shape, "volume shape for height_agl");
    // In-place conversion saves a second volume of nx * ny * nz doubles, but overwrites the
    // caller's heights. They must not be converted a second time or read as geopotential heights
    // afterwards.
    if (heights != nullptr) {
      gridded::height_agl_3d_in_place(surface, *heights, nx, ny, s);
      height_agl = std::span<const double>(*heights);
    } else {
      owned_heights = gridded::compute_height_agl_3d(surface, pressure, nx, ny, s);
      height_agl = std::span<const double>(owned_heights);
    }
  }

  const auto sfc = surface_inputs(surface);
  // Built on demand, so the require() checks run only for a step that uses the volume. The spans
  // refer to storage owned by this function or the caller.
  const auto volume_inputs = [&]() -> ombrix_calc::VolumeInputs {
    const auto& p = require(pressure_pa, "pressure volume for derived thermodynamics");
    const auto& h = require(height_agl, "height_agl for derived thermodynamics");
    const auto& s = require(shape, "volume shape for derived thermodynamics");
    return {p, pressure.temperature_c_3d, pressure.qvapor_kgkg_3d, h, pressure.u_ms_3d, pressure.v_ms_3d, s[2]};
  };
  // Leaves pressure out, so a run with only shear or helicity recipes works with pressure_pa
  // unset.
  const auto wind_inputs = [&]() -> ombrix_calc::WindVolumeInputs {
    const auto& s = require(shape, "volume shape for wind diagnostics");
    const auto& h = require(height_agl, "height_agl for wind diagnostics");
    return {pressure.u_ms_3d, pressure.v_ms_3d, h, nx, ny, s[2]};
  };
  // Must run before the composites, which read CAPE and LCL from `out`. It also means that `out`
  // can hold grids nobody asked for: Ehi01km alone fills sbcape_jkg, sbcin_jkg and sblcl_m too.
  if (needs.any_parcel()) compute_parcels(nx, ny, needs, volume_inputs(), sfc, out);

  compute_surface_recipes(surface, recipes, needs, out);

  if (needs.lifted_index) {
    out.lifted_index_c = take(ombrix_calc::derived::compute_lifted_index(nx, ny, volume_inputs(), sfc));
  }
  if (needs.lapse_700_500) {
    out.lapse_rate_700_500_cpkm = take(ombrix_calc::derived::compute_lapse_rate_700_500(nx, ny, volume_inputs(), sfc));
  }
  if (needs.lapse_0_3km) {
    out.lapse_rate_0_3km_cpkm = take(ombrix_calc::derived::compute_lapse_rate_0_3km(nx, ny, volume_inputs(), sfc));
  }
  if (needs.shear_01km) {
    out.shear_01km_kt = scaled(take(ombrix_calc::derived::compute_shear_01km(wind_inputs())), kKnotsPerMs);
  }
  // Kept locally for the composites. The shear matters most: its output grid is in knots, while
  // STP and SCP are given m/s.
  std::optional<Grid> shear_06km_ms, srh_01km, srh_03km;
  if (needs.shear_06km) {
    shear_06km_ms = take(ombrix_calc::derived::compute_shear_06km(wind_inputs()));
    // Passing the named grid makes scaled() work on a copy. Moving it in would leave the
    // composites an emptied grid.
    out.shear_06km_kt = scaled(*shear_06km_ms, kKnotsPerMs);
  }
  if (needs.srh_01km) {
    srh_01km = take(ombrix_calc::derived::compute_srh_01km(wind_inputs()));
    out.srh_01km_m2s2 = *srh_01km;
  }
  if (needs.srh_03km) {
    srh_03km = take(ombrix_calc::derived::compute_srh_03km(wind_inputs()));
    out.srh_03km_m2s2 = *srh_03km;
  }

  if (needs.ehi_01km) {
    const auto& cape = require(out.sbcape_jkg, "surface-based CAPE/CIN outputs for EHI 0-1 km");
    const auto& srh = require(srh_01km, "0-1 km SRH for EHI 0-1 km");
    out.ehi_01km = take(ombrix_calc::derived::compute_ehi_01km(nx, ny, cape, srh));
  }
  if (needs.ehi_03km) {
    const auto& cape = require(out.sbcape_jkg, "surface-based CAPE/CIN outputs for EHI 0-3 km");
    const auto& srh = require(srh_03km, "0-3 km SRH for EHI 0-3 km");
    // The same service as for 0-1 km; only the helicity grid passed in differs.
    out.ehi_03km = take(ombrix_calc::derived::compute_ehi_01km(nx, ny, cape, srh));
  }
  // Depends on four results: surface-based CAPE and LCL, 0-1 km helicity and 0-6 km shear. Needs
  // switches on all of them for StpFixed.
  if (needs.stp_fixed) {
    const auto& cape = require(out.sbcape_jkg, "surface-based CAPE/CIN outputs for STP fixed");
    const auto& lcl = require(out.sblcl_m, "surface-based CAPE/CIN outputs for STP fixed");
    const auto& srh = require(srh_01km, "0-1 km SRH for STP fixed");
    const auto& shear = require(shear_06km_ms, "0-6 km shear for STP fixed");
    out.stp_fixed = take(ombrix_calc::severe::compute_stp_fixed({cape, lcl, srh, shear, nx, ny}));
  }
  // Uses the most-unstable parcel's CAPE, unlike the EHI and STP steps, with helicity and shear
  // from fixed layers.
  if (needs.scp_proxy) {
    const auto& cape = require(out.mucape_jkg, "most-unstable CAPE/CIN outputs for SCP proxy");
    const auto& srh = require(srh_03km, "0-3 km SRH for SCP proxy");
    const auto& shear = require(shear_06km_ms, "0-6 km shear for SCP proxy");
    out.scp_mu_03km_06km_proxy = take(ombrix_calc::severe::compute_scp_effective({cape, srh, shear, nx, ny}));
  }

  // The spacing is estimated once for both levels, and only when one of them is wanted.
  if (needs.advection_700 || needs.advection_850) {
    const auto spacing = estimate_grid_spacing_m(surface);
    if (needs.advection_700) out.temperature_advection_700mb_cph = temperature_advection_cph(surface, pressure, 700, spacing);
    if (needs.advection_850) out.temperature_advection_850mb_cph = temperature_advection_cph(surface, pressure, 850, spacing);
  }
  return out;
}

}  // namespace

// Leaves the pressure set unchanged, at the cost of a separate height volume when the recipes need
// one.
DerivedComputedFields compute_derived_fields_generic(const SurfaceFields& surface, const PressureFields& pressure,
                                                     std::span<const DerivedRecipe> recipes) {
  return compute_generic(surface, pressure, recipes, nullptr);
}

// After this call gh_m_3d holds heights above ground if any recipe needed the column volume, and
// is unchanged otherwise. Use it only when the caller is done with the geopotential heights.
DerivedComputedFields compute_derived_fields_taking_heights(const SurfaceFields& surface, PressureFields& pressure,
                                                            std::span<const DerivedRecipe> recipes) {
  return compute_generic(surface, pressure, recipes, &pressure.gh_m_3d);
}

// For callers that have no pressure set. A list that needs pressure is refused outright, before
// anything is computed, rather than returned with those grids missing.
DerivedComputedFields compute_surface_only_derived_fields(const SurfaceFields& surface,
                                                          std::span<const DerivedRecipe> recipe_list) {
  if (derived_compute_recipes_need_pressure(recipe_list)) {
    fail("surface-only derived compute received a pressure-dependent recipe");
  }
  check_grid(surface);
  const RecipeSet recipes(recipe_list);
  DerivedComputedFields out;
  compute_surface_recipes(surface, recipes, Needs(recipes), out);
  return out;
}

}  // namespace ombrix_products::derived
