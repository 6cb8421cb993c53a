// The grid ECAPE drivers: three parcels per column on the shared pool, a
// failed column-parcel pair written as zeros and marked in the mask.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "aero_math/parallel.hpp"
#include "calcora/calc/severe/grid.hpp"

namespace calcora::calc::severe::grid {

namespace {

constexpr std::string_view kLevelPressureLength = "ECAPE pressure levels input must have length nz";
constexpr std::string_view kVolumeLength = "ECAPE 3-D inputs must all have length nx*ny*nz";
constexpr std::string_view kSurfaceLength = "ECAPE surface inputs must all have length nx*ny";
constexpr std::string_view kStormPair =
    "storm_u and storm_v must either both be provided or both be omitted";
// The braces receive the caller's motion type text unchanged.
constexpr std::string_view kUnsupportedStormType =
    "unsupported ECAPE storm_motion_type '{}'; expected 'right_moving', 'bunkers_rm', "
    "'left_moving', 'bunkers_lm', or 'mean_wind'";

constexpr std::string_view kEntrainmentRateRange =
    "ECAPE entrainment_rate must be a finite rate between 0 and {} per metre, got {}";

// These three settings are the same for every cell and cannot be changed through
// EcapeDriverOptions.
constexpr double kMixedLayerDepthPa = 10000.0;
constexpr double kInflowBottomM = 0.0;
constexpr double kInflowTopM = 1000.0;

// Sizes of the grid, or nothing when nx * ny * nz does not fit in a size_t.
struct GridSizes {
  // Cells in one level, nx * ny; also the stride from a value to the one above or below it in the
  // same cell.
  std::size_t plane;
  std::size_t volume;
};

std::optional<GridSizes> grid_sizes(EcapeGridShape shape) {
  std::size_t plane = 0;
  std::size_t volume = 0;
  // Without the overflow test a wrapped product could match the length of much smaller inputs and
  // pass the length checks. With a 64-bit size_t, nx = ny = 2^32 would wrap to a plane of 0, which
  // empty inputs would satisfy.
  if (__builtin_mul_overflow(shape.nx, shape.ny, &plane) ||
      __builtin_mul_overflow(plane, shape.nz, &volume)) {
    return std::nullopt;
  }
  return GridSizes{plane, volume};
}

bool all_have_length(std::initializer_list<Slice> slices, std::size_t n) {
  for (const Slice s : slices) {
    if (s.size() != n) return false;
  }
  return true;
}

// What the drivers need once all checks have passed: the sizes, so they are not multiplied again
// unchecked, and the parsed storm motion type.
struct CheckedRun {
  GridSizes sizes;
  plumera::StormMotionType storm_motion_type;
};

// The checks that refuse the whole grid, in their order; the per-level
// driver has checked its level pressures before.
DriverResult<CheckedRun> check_inputs(const EcapeVolumes& volumes, const EcapeSurface& surface,
                                      EcapeGridShape shape, const EcapeDriverOptions& options,
                                      bool per_cell_pressure) {
  const std::optional<GridSizes> sizes = grid_sizes(shape);
  // A shape too large for size_t gets the volume length message, since no input could have that
  // length.
  if (!sizes) return std::string(kVolumeLength);
  // The pressure is tested apart from the other volumes because in the per-level driver it holds
  // nz values, not a full volume.
  const bool volumes_ok =
      all_have_length({volumes.temperature_c, volumes.qvapor_kgkg, volumes.height_agl_m,
                       volumes.u_ms, volumes.v_ms},
                      sizes->volume) &&
      (!per_cell_pressure || volumes.pressure_pa.size() == sizes->volume);
  if (!volumes_ok) return std::string(kVolumeLength);
  if (!all_have_length({surface.psfc_pa, surface.t2_k, surface.q2_kgkg, surface.u10_ms,
                        surface.v10_ms},
                       sizes->plane)) {
    return std::string(kSurfaceLength);
  }
  // Half a motion is refused here because resolve_grid_storm_motion would silently ignore it and
  // compute one instead.
  if (options.storm_u.has_value() != options.storm_v.has_value()) return std::string(kStormPair);
  const auto type = plumera::StormMotionType::parse_normalized(options.storm_motion_type);
  if (!type) return fmt::format(fmt::runtime(kUnsupportedStormType), options.storm_motion_type);
  // Refused here, before any column: the parcel model would fail every column on it.
  if (const auto rate = options.entrainment_rate;
      rate && !(*rate >= 0.0 && *rate <= plumera::kMaxEntrainmentRate)) {
    // A NaN rate also ends here: it fails both comparisons, and the condition negates the range
    // test. An absent rate is accepted and handed on as absent.
    return fmt::format(fmt::runtime(kEntrainmentRateRange), plumera::kMaxEntrainmentRate, *rate);
  }
  return CheckedRun{*sizes, type.value()};
}

EcapeParcelValues values_of(const plumera::Result<plumera::EcapeParcelNumbers, plumera::EcapeParcelError>& run) {
  // Default values are already the failure record: six zeros and failed = 1. Success has to set
  // the last field to 0 explicitly, as the return below does.
  if (!run) return EcapeParcelValues{};
  const plumera::EcapeParcelNumbers& r = run.value();
  return EcapeParcelValues{r.ecape, r.ncape, r.cape, r.cin, r.lfc.value_or(0.0), r.el.value_or(0.0), 0};
}

// Cells per task: enough parcels that the lanes of the ascent stay busy, few
// enough that a task's columns stay in cache.
constexpr std::size_t kCellsPerBlock = 8;

// The records of every cell, a block of cells at a time: the cells' three
// parcels are lifted together (calc_ecape_parcels, which lifts a most-unstable
// parcel that is the surface-based one only once).
template <class ColumnOf>
std::vector<EcapeCellRecord> run_cells(std::size_t plane, const EcapeDriverOptions& options,
                                       plumera::StormMotionType storm_motion_type, const ColumnOf& column_of) {
  // Every record starts out marked as failed, so a cell that is skipped below needs no further
  // handling.
  std::vector<EcapeCellRecord> records(plane);
  // Rounds up so that a partial block is not lost: 20 cells give (20 + 7) / 8 = 3 blocks, the last
  // with 4 cells. An empty plane gives no blocks.
  const std::size_t blocks = (plane + kCellsPerBlock - 1) / kCellsPerBlock;
  // Blocks can run at the same time without a lock because each writes only the records of its own
  // cells, and the records vector is not resized meanwhile.
  aero_math::parallel::for_each_index(blocks, [&](std::size_t block) {
    const std::size_t first = block * kCellsPerBlock;
    const std::size_t end = std::min(plane, first + kCellsPerBlock);
    // Sized once, before any request is built, so the columns stay in place until the block's
    // parcels have been lifted, even if requests only refer to their lists.
    std::vector<EcapeColumn> columns(end - first);
    std::vector<plumera::EcapeParcelRequest> requests;
    // Skipped cells add no requests, so a result's position alone does not tell its cell. If the
    // first cell of a block is skipped, request 0 belongs to the second; the pointer stored at the
    // same position settles it.
    std::vector<EcapeParcelValues*> targets;  // per request, the kind of record it fills
    for (std::size_t cell = first; cell < end; ++cell) {
      EcapeColumn& column = columns[cell - first];
      column = column_of(cell);
      // With fewer than two levels there is nothing to lift through; all three parcels of the cell
      // keep their zeros and failure mark.
      if (column.size() < 2) continue;
      // Worked out once per cell, since the storm motion depends on the column but not on the
      // parcel; only parcel_type changes in the loop below.
      plumera::EcapeParcelOptions parcel = ecape_cell_parcel_options(column, options, storm_motion_type);
      EcapeCellRecord& record = records[cell];
      const std::pair<plumera::EcapeParcelType, EcapeParcelValues*> kinds[] = {
          {plumera::kSurfaceBasedParcel, &record.surface_based},
          {plumera::kMixedLayerParcel, &record.mixed_layer},
          {plumera::kMostUnstableParcel, &record.most_unstable}};
      for (const auto& kind : kinds) {
        parcel.parcel_type = kind.first;
        // Requests and targets must grow in step, one entry each per parcel, or results would land
        // in the wrong record.
        requests.push_back({column.height, column.pressure, column.temperature, column.dewpoint, column.u,
                            column.v, parcel});
        targets.push_back(kind.second);
      }
    }
    const auto results = plumera::calc_ecape_parcels(requests);
    // Relies on the results coming back in the order of the requests. A parcel that failed
    // overwrites its record with the same failure values, without touching the cell's other two.
    for (std::size_t i = 0; i < results.size(); ++i) *targets[i] = values_of(results[i]);
  });
  return records;
}

// Bottom first when the pressure falls from the first level to the last, else
// when the height rises; top first otherwise.
ColumnOrientation orientation_by_heights(Slice height, EcapeGridShape shape, std::size_t plane,
                                         std::size_t cell) {
  // Guards the last-level index below, where nz - 1 would wrap around for an empty volume.
  if (shape.nz == 0) return ColumnOrientation::BottomFirst;
  const double first = height[cell];
  const double last = height[(shape.nz - 1) * plane + cell];
  // Equal heights count as bottom first, which covers a single level compared with itself.
  return first <= last ? ColumnOrientation::BottomFirst : ColumnOrientation::TopFirst;
}

ColumnOrientation orientation_of_cell(const EcapeVolumes& volumes, EcapeGridShape shape,
                                      std::size_t plane, std::size_t cell) {
  if (shape.nz == 0) return ColumnOrientation::BottomFirst;
  // Pressure decides first; heights are consulted only when the pressure does not show a
  // bottom-first column. With levels from 100000 to 20000 Pa the heights are not read at all.
  if (volumes.pressure_pa[cell] >= volumes.pressure_pa[(shape.nz - 1) * plane + cell]) {
    return ColumnOrientation::BottomFirst;
  }
  return orientation_by_heights(volumes.height_agl_m, shape, plane, cell);
}

EcapeGridFieldsWithFailureMask pack_triplet(const std::vector<EcapeCellRecord>& records) {
  return {pack_ecape_results(records, &EcapeCellRecord::surface_based),
          pack_ecape_results(records, &EcapeCellRecord::mixed_layer),
          pack_ecape_results(records, &EcapeCellRecord::most_unstable)};
}

}  // namespace

// Resolves the storm motion to plain numbers before filling the options, so the parcels of a cell
// share one motion.
plumera::EcapeParcelOptions ecape_cell_parcel_options(const EcapeColumn& column, const EcapeDriverOptions& options,
                                                      plumera::StormMotionType storm_motion_type) {
  const GridStormMotion storm =
      resolve_grid_storm_motion(column.pressure, column.height, column.u, column.v,
                                options.storm_u, options.storm_v, storm_motion_type);
  plumera::EcapeParcelOptions parcel;
  parcel.mixed_layer_depth_pa = kMixedLayerDepthPa;
  parcel.inflow_bottom_m = kInflowBottomM;
  parcel.inflow_top_m = kInflowTopM;
  parcel.storm_u_ms = storm.u;
  parcel.storm_v_ms = storm.v;
  parcel.entrainment_rate = options.entrainment_rate;
  parcel.adiabat = options.adiabat;
  // Marked as user defined whatever type the caller chose, because the two components above
  // already hold the motion resolved from that type.
  parcel.storm_motion_type = plumera::StormMotionType::UserDefined;
  return parcel;
}

// Turns a list of records into one list per quantity. The member pointer selects the parcel kind,
// so the same loop serves all three, and position c in each list is cell c.
EcapeParcelGrids pack_ecape_results(const std::vector<EcapeCellRecord>& records,
                                    EcapeParcelValues EcapeCellRecord::*kind) {
  EcapeParcelGrids grids;
  const std::size_t n = records.size();
  for (auto* list : {&grids.ecape, &grids.ncape, &grids.cape, &grids.cin, &grids.lfc, &grids.el}) {
    list->resize(n);
  }
  grids.failure_mask.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    const EcapeParcelValues& values = records[c].*kind;
    grids.ecape[c] = values.ecape;
    grids.ncape[c] = values.ncape;
    grids.cape[c] = values.cape;
    grids.cin[c] = values.cin;
    grids.lfc[c] = values.lfc;
    grids.el[c] = values.el;
    grids.failure_mask[c] = values.failed;
  }
  return grids;
}

DriverResult<EcapeGridFieldsWithFailureMask> compute_ecape_triplet_with_failure_mask(
    const EcapeVolumes& volumes, const EcapeSurface& surface, EcapeGridShape shape,
    const EcapeDriverOptions& options) {
  // The checks come before any indexing, because surface_point and the column builders read the
  // spans without bounds tests.
  const auto checked = check_inputs(volumes, surface, shape, options, true);
  if (!checked) return checked.error();
  const std::size_t plane = checked.value().sizes.plane;
  const auto type = checked.value().storm_motion_type;
  // Orientation is settled per cell here, since each cell brings its own pressures.
  const auto records = run_cells(plane, options, type, [&](std::size_t cell) {
    return build_surface_augmented_ecape_column(volumes, surface_point(surface, cell), shape, cell,
                                                orientation_of_cell(volumes, shape, plane, cell));
  });
  return pack_triplet(records);
}

DriverResult<EcapeGridFieldsWithFailureMask> compute_ecape_triplet_with_failure_mask_levels(
    const EcapeVolumes& volumes, const EcapeSurface& surface, EcapeGridShape shape,
    const EcapeDriverOptions& options) {
  const Slice levels = volumes.pressure_pa;
  // Must come first: check_inputs is told not to test the pressure, and the orientation test and
  // column builder below index this list by level.
  if (levels.size() != shape.nz) return std::string(kLevelPressureLength);
  const auto checked = check_inputs(volumes, surface, shape, options, false);
  if (!checked) return checked.error();
  const std::size_t plane = checked.value().sizes.plane;
  const auto type = checked.value().storm_motion_type;
  // The nz test keeps front and back off an empty list. Levels of 100000, 85000 and 50000 Pa
  // settle the order for the whole grid; in the reverse order each cell's heights decide. With nz
  // = 0 no column gets past its surface level, so every cell is marked as failed.
  const bool all_bottom_first = shape.nz >= 1 && levels.front() >= levels.back();
  const auto records = run_cells(plane, options, type, [&](std::size_t cell) {
    const ColumnOrientation orientation =
        all_bottom_first ? ColumnOrientation::BottomFirst
                         : orientation_by_heights(volumes.height_agl_m, shape, plane, cell);
    return build_surface_augmented_ecape_column_levels(levels, volumes, surface_point(surface, cell), shape,
                                                       cell, orientation);
  });
  return pack_triplet(records);
}

}  // namespace calcora::calc::severe::grid
