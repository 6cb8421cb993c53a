// The heavy derived recipes (entraining CAPE and what is drawn from it) on a domain of one
// full-size HRRR-like hour (1799 x 1059 grid, 40 isobaric levels, written by
// tests/fixtures/make_model_archive.py; shared with the derived-fields benchmark). Prints the
// entraining-CAPE triplet time of the heavy render beside the grid driver's own columns per
// second on the same crop, and the rest of the heavy render (guard, volume, composites, maps) as
// a share of the whole. Arguments: west east south north (default: the southern Plains).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.hpp"
#include "ombrix_calc/ecape.hpp"
#include "full_hour_archive.hpp"
#include "ombrix_products/derived/render_jobs.hpp"
#include "ombrix_products/gridded/heavy_volume.hpp"
#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/gridded/surface.hpp"
#include "ombrix_products/heavy/guard.hpp"

namespace {

using namespace ombrix_products;
using R = derived::DerivedRecipe;

using ombrix_bench::kLevels;
// These are references to functions, so archive_root() below calls the shared helper and nothing
// runs at start-up.
const auto& archive_root = ombrix_bench::full_hour_archive_root;
const auto& read_file = ombrix_bench::read_whole_file;

using ombrix_bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
  // The order is west, east, south, north in degrees. Only exactly four arguments replace the
  // defaults; with any other number they stay.
  std::array<double, 4> bounds{-102.0, -94.0, 31.0, 38.0};
  if (argc == 5) {
    for (int i = 0; i < 4; ++i) bounds[static_cast<std::size_t>(i)] = std::atof(argv[i + 1]);
  }
  // The date, cycle and hour in these names repeat the settings fixed in full_hour_archive_root
  // and have to change together with them.
  const auto folder = archive_root() / "aws" / "hrrr.20240610" / "conus";
  const auto sfc = read_file(folder / "hrrr.t18z.wrfsfcf07.grib2");
  const auto prs = read_file(folder / "hrrr.t18z.wrfprsf07.grib2");
  const auto surface = gridded::load_or_decode_surface(folder / "unused.bin", sfc, {}, false).value;
  const auto pressure = gridded::decode_pressure_with_shape(prs).fields;
  const auto grid = surface.core_grid();

  derived::DerivedBatchRequest request;
  request.domain = {"bench", bounds};
  request.out_dir = std::filesystem::temp_directory_path() / "ombrix_products_heavy_bench_maps";
  std::filesystem::create_directories(request.out_dir);
  request.output_width = 1200;
  request.output_height = 900;
  // Bounds from the command line may cover much of the grid, so large domains are allowed here.
  request.allow_large_heavy_domain = true;
  // One size is prepared, passed as a span of a single pair. It has to equal the request's output
  // size and the size looked up below, whose result is dereferenced without a test.
  const std::pair<std::uint32_t, std::uint32_t> size{1200, 900};
  const auto maps = gridded::build_projected_maps_for_sizes(surface, bounds, {&size, 1});
  const auto& projected = *maps.get(1200, 900);
  // The printed table speaks of 13 maps in fixed text, so a change to this list needs a change
  // there.
  const std::vector<R> recipes = {R::Sbecape, R::Mlecape, R::Muecape, R::SbEcapeDerivedCapeRatio,
                                  R::MlEcapeDerivedCapeRatio, R::MuEcapeDerivedCapeRatio, R::Sbncape, R::Sbecin,
                                  R::Mlecin, R::EcapeScp, R::EcapeEhi01km, R::EcapeEhi03km, R::EcapeStp};

  // The grid driver alone on the same crop: its columns per second.
  const auto guard = heavy::crop_and_guard_heavy_domain(surface, pressure, projected, "bench", 2, true);
  // Without a crop the full fields are used. With one, s and p refer to fields held by guard,
  // which therefore has to outlive them.
  const auto& s = guard.crop ? guard.crop->surface : surface;
  const auto& p = guard.crop ? guard.crop->pressure : pressure;
  // The volume is prepared before the driver's clock starts, so driver_s holds the triplet
  // computation alone.
  const auto volume = gridded::prepare_heavy_volume_timed(s, p, false);
  // Level pressures and heights above ground come from the prepared volume, while temperature,
  // moisture and wind come from the pressure fields. Both must belong to the same crop, or the
  // columns would not line up.
  const ombrix_calc::VolumeInputs vin{volume.levels_pa, p.temperature_c_3d, p.qvapor_kgkg_3d, volume.height_agl_3d_m,
                                      p.u_ms_3d, p.v_ms_3d, p.nz()};
  const ombrix_calc::SurfaceInputs sin{s.psfc_pa, s.t2_k, s.q2_kgkg, s.u10_ms, s.v10_ms};
  const auto driver_start = std::chrono::steady_clock::now();
  const auto triplet =
      ombrix_calc::ecape::compute_ecape_triplet_with_failure_mask_from_parts(s.nx, s.ny, vin, sin, {});
  const double driver_s = seconds_since(driver_start);
  if (!triplet.ok()) {
    std::printf("driver failed: %s\n", triplet.error().to_string().c_str());
    return 1;
  }

  const auto render_start = std::chrono::steady_clock::now();
  // The render receives the full fields, not s and p, because guarding and preparing the volume
  // are part of what it is timed for.
  const auto heavy = derived::render_derived_heavy_recipes(request, recipes, surface, pressure, grid, projected,
                                                           "20240610", 18, ombrix_core::SourceId::Aws, {});
  const double render_s = seconds_since(render_start);
  const auto& t = heavy.timing;
  // Both rates divide by the column count the render reports, so the driver's rate is right only
  // while its crop above has the same number of columns. As an example, 100000 columns in 4 s give
  // 25000 columns per second.
  const double columns = static_cast<double>(t.cropped_cells);
  std::printf("domain %.1f..%.1f E, %.1f..%.1f N: %llu of %llu columns (%s), %llu levels, %u threads\n", bounds[0],
              bounds[1], bounds[2], bounds[3], static_cast<unsigned long long>(t.cropped_cells),
              static_cast<unsigned long long>(t.full_cells), t.crop_kind.c_str(),
              static_cast<unsigned long long>(t.pressure_levels), std::thread::hardware_concurrency());
  std::printf("%-44s %10s %14s\n", "", "seconds", "columns/s");
  std::printf("%-44s %10.2f %14.0f\n", "grid driver: ECAPE triplet alone", driver_s, columns / driver_s);
  std::printf("%-44s %10.2f %14.0f\n", "heavy render: ECAPE map fields (triplet+)", t.ecape_triplet_ms / 1000.0,
              columns / (t.ecape_triplet_ms / 1000.0));
  // What remains after taking the triplet stage, given in milliseconds, from the wall time in
  // seconds. A 20 s render with 15000 ms in that stage leaves 5 s, a share of 25%.
  const double rest = render_s - t.ecape_triplet_ms / 1000.0;
  std::printf("%-44s %10.2f %13.0f%%\n", "rest: guard, volume, 13 maps (share)", rest, 100.0 * rest / render_s);
  std::printf("%-44s %10.2f\n", "whole heavy render", render_s);
  std::printf("failed column-parcels: %llu; maps written: %zu\n",
              static_cast<unsigned long long>(t.ecape_failed_columns), heavy.recipes.size());
  return 0;
}
