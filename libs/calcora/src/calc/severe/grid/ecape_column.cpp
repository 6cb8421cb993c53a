// Surface-augmented columns and the storm motion of one grid cell.
#include <algorithm>
#include <cmath>

#include "calcora/calc/severe/grid.hpp"
#include "calcora/calc/wind.hpp"

namespace calcora::calc::severe::grid {

namespace {

constexpr double kZeroCelsius = 273.15;

// One NaN or infinity in any value disqualifies the whole level, which keeps the six lists of a
// column the same length.
bool all_finite(const EcapeLevel& l) {
  return std::isfinite(l.pressure) && std::isfinite(l.height) && std::isfinite(l.temperature) &&
         std::isfinite(l.dewpoint) && std::isfinite(l.u) && std::isfinite(l.v);
}

// The surface level, then the cell's levels bottom first, each through push_ecape_level.
template <class PressureOfLevel>
EcapeColumn build_column(const EcapeVolumes& volumes, const SurfacePoint& surface,
                         EcapeGridShape shape, std::size_t cell, ColumnOrientation orientation,
                         PressureOfLevel pressure_of_level) {
  EcapeColumn column;
  for (auto* list : {&column.pressure, &column.height, &column.temperature, &column.dewpoint,
                     &column.u, &column.v}) {
    // Room for the surface and all nz levels, so the lists do not reallocate while the column
    // grows.
    list->reserve(shape.nz + 1);
  }
  // The surface goes in first at height 0, so push_ecape_level measures each model level against
  // it and drops those at or below ground.
  push_ecape_level(column, {surface.pressure_pa, 0.0, surface.t2_k,
                            dewpoint_from_vapor(surface.q2_kgkg, surface.pressure_pa, surface.t2_k),
                            surface.u10_ms, surface.v10_ms});
  const std::size_t plane = shape.nx * shape.ny;
  for (std::size_t step = 0; step < shape.nz; ++step) {
    // For a top-first volume of 3 levels k runs 2, 1, 0. The order matters: if the top level came
    // right after the surface, each lower one would be dropped as out of order.
    const std::size_t k = orientation == ColumnOrientation::BottomFirst ? step : shape.nz - 1 - step;
    const std::size_t index = k * plane + cell;
    // Both indices are passed because the pressure comes either from the cell's own volume (index)
    // or from the list shared by the grid (k).
    const double pressure = pressure_of_level(k, index);
    const double temperature = volumes.temperature_c[index] + kZeroCelsius;
    push_ecape_level(column, {pressure, volumes.height_agl_m[index], temperature,
                              dewpoint_from_vapor(volumes.qvapor_kgkg[index], pressure, temperature),
                              volumes.u_ms[index], volumes.v_ms[index]});
  }
  return column;
}

}  // namespace

double dewpoint_from_vapor(double q, double pressure_pa, double temperature_k) {
  // The floors keep the logarithm finite for zero or negative vapour. A NaN passes through
  // std::max and std::min here, so push_ecape_level later drops that level.
  const double q_floor = std::max(q, 1e-10);
  const double e = std::max(pressure_pa / 100.0 * q_floor / (q_floor + 0.622), 1e-10);
  const double l = std::log(e / 6.112);
  const double dewpoint_c = 243.5 * l / (17.67 - l);
  return std::min(dewpoint_c + kZeroCelsius, temperature_k);
}

void push_ecape_level(EcapeColumn& column, const EcapeLevel& level) {
  if (!all_finite(level)) return;
  // The comparison is with the last level kept, not the last one offered, so a dropped level does
  // not affect the next. Over a surface at 95000 Pa, a level at 97500 Pa is dropped and one at
  // 92500 Pa with a positive height is kept. An empty column takes any finite level.
  if (column.size() > 0 &&
      !(level.pressure < column.pressure.back() && level.height > column.height.back())) {
    return;
  }
  column.pressure.push_back(level.pressure);
  column.height.push_back(level.height);
  column.temperature.push_back(level.temperature);
  column.dewpoint.push_back(level.dewpoint);
  column.u.push_back(level.u);
  column.v.push_back(level.v);
}

SurfacePoint surface_point(const EcapeSurface& surface, std::size_t cell) {
  return {surface.psfc_pa[cell], surface.t2_k[cell], surface.q2_kgkg[cell], surface.u10_ms[cell],
          surface.v10_ms[cell]};
}

EcapeColumn build_surface_augmented_ecape_column(const EcapeVolumes& volumes,
                                                 const SurfacePoint& surface, EcapeGridShape shape,
                                                 std::size_t cell, ColumnOrientation orientation) {
  return build_column(volumes, surface, shape, cell, orientation,
                      [&](std::size_t, std::size_t index) { return volumes.pressure_pa[index]; });
}

EcapeColumn build_surface_augmented_ecape_column_levels(Slice level_pressure_pa,
                                                        const EcapeVolumes& volumes,
                                                        const SurfacePoint& surface,
                                                        EcapeGridShape shape, std::size_t cell,
                                                        ColumnOrientation orientation) {
  return build_column(volumes, surface, shape, cell, orientation,
                      [&](std::size_t k, std::size_t) { return level_pressure_pa[k]; });
}

GridStormMotion resolve_grid_storm_motion(Slice pressure_pa, Slice height, Slice u, Slice v,
                                          std::optional<double> storm_u,
                                          std::optional<double> storm_v,
                                          plumera::StormMotionType type) {
  // A single component is not enough and falls through to the computed motion; the grid drivers
  // refuse such a pair earlier, in check_inputs.
  if (storm_u && storm_v) return {*storm_u, *storm_v};
  std::vector<double> pressure_hpa(pressure_pa.size());
  // The column holds Pa, while bunkers_storm_motion takes hPa.
  std::transform(pressure_pa.begin(), pressure_pa.end(), pressure_hpa.begin(),
                 [](double p) { return p / 100.0; });
  const wind::BunkersStormMotion motion = wind::bunkers_storm_motion(pressure_hpa, u, v, height);
  switch (type) {
    case plumera::StormMotionType::LeftMoving:
      return {motion.left_u, motion.left_v};
    case plumera::StormMotionType::MeanWind:
      return {motion.mean_u, motion.mean_v};
    default:
      return {motion.right_u, motion.right_v};
  }
}

}  // namespace calcora::calc::severe::grid
