/*
 * Plans, loads, computes and renders a batch of derived weather maps for one domain and forecast
 * hour, and reports what was made and what was blocked. A run starts by choosing routes and a
 * model cycle, then loads either a cropped RRFS file pair or a general execution plan, and both
 * feed the same rendering function. That function prepares the canonical fields, renders heavy
 * recipes, then native fields, then the canonical maps still open. Its stages share one table of
 * finished maps and one set of blocked recipes, which decide what is left to draw. The last stage
 * puts the maps back into planned order.
 */
#include "ombrix_products/derived/batch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "ombrix_models/latest_run.hpp"
#include "ombrix_products/derived/render_jobs.hpp"
#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"
#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/gridded/surface.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::derived {

namespace {

namespace render = ombrix_render::render;
using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::ModelId;
using R = DerivedRecipe;

// A folder that already exists is no error. The error_code overload reports failure without
// throwing, so callers see a ProductsError that names the path.
void create_folder(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw ProductsError::io(fmt::format("cannot create folder {}: {}", path.string(), ec.message()));
}

// One frame serves every derived map of the request; single maps of every mode lay out alike.
double frame_aspect(const DerivedBatchRequest& request) {
  return shared_context::product_map_frame_aspect(render::ProductVisualMode::FilledMeteorology, true,
                                                  request.output_width, request.output_height);
}

// Fits the map for the request's domain on the given grid. A map belongs to the grid it was built
// from: after a crop it has to be built again, as its x and y run over the grid's points.
ProjectedMap projected_map_of(const ombrix_core::LatLonGrid& grid,
                              const std::optional<ombrix_core::GridProjection>& projection,
                              const DerivedBatchRequest& request) {
  return direct::build_projected_map_with_projection(grid.lat_deg, grid.lon_deg, projection, request.domain.bounds,
                                                     frame_aspect(request), request.frames.get());
}

// The run's source: the one the plan was pinned to, else the one that served the first file.
std::optional<ombrix_core::SourceId> served_source(const runtime::LoadedBundleSet& loaded) {
  if (loaded.source) return loaded.source;
  if (!loaded.fetched.empty()) return loaded.fetched.begin()->second.file.fetched.result.resolved_source;
  return std::nullopt;
}

// One identity per distinct download, in fetch-key order, each with the families merged into it.
std::vector<publication::PublishedFetchIdentity> planned_input_fetches(const runtime::LoadedBundleSet& loaded) {
  // The pointers look into the loaded set, which outlives this function's groups. The slugs are
  // owned here and moved out at the end.
  struct Group {
    const planner::PlannedBundle* first = nullptr;
    const runtime::FetchedBundleBytes* download = nullptr;
    std::vector<std::string> slugs;
  };
  std::map<planner::BundleFetchKey, Group> groups;
  for (const auto& bundle : loaded.plan.bundles) {
    const auto* download = loaded.fetched_for(bundle);
    // A planned bundle whose download did not arrive gets no identity, so the report lists just
    // the inputs that were there.
    if (download == nullptr) continue;
    Group& group = groups[bundle.fetch_key()];
    // The first bundle of a download gives the identity its product name. Later bundles with the
    // same key add nothing but further slugs.
    if (group.first == nullptr) {
      group.first = &bundle;
      group.download = download;
    }
    for (auto& slug : bundle.planned_family_slugs()) {
      // The leading product is not repeated among its own aliases, and duplicates are dropped. If
      // the first bundle's product is "a" with slugs a and b, and the second brings b and c, the
      // aliases become b, c.
      if (slug == group.first->planned.product) continue;
      if (std::find(group.slugs.begin(), group.slugs.end(), slug) == group.slugs.end()) group.slugs.push_back(slug);
    }
  }
  std::vector<publication::PublishedFetchIdentity> identities;
  for (auto& [key, group] : groups) {
    identities.push_back(publication::fetch_identity_from_cached_result_with_aliases(
        group.first->planned.product, std::move(group.slugs), group.download->file.request,
        group.download->file.fetched.result, group.download->file.fetched.bytes_sha256));
  }
  return identities;
}

// This feeds the memory estimate alone. What is fetched and computed is decided by
// derived_compute_recipes_need_pressure, so a new recipe that works on the volume has to be
// considered in both places.
bool needs_volume(DerivedRecipe recipe) {
  return recipe.is_parcel() || recipe == R::LiftedIndex || recipe == R::LapseRate700500 ||
         recipe == R::LapseRate03km || recipe == R::Ehi01km || recipe == R::Ehi03km || recipe == R::StpFixed ||
         recipe == R::ScpMu03km06kmProxy;
}

// The byte figures are estimates worked out from grid sizes and level counts; nothing is measured
// here.
DerivedMemoryProfile memory_profile(const runtime::LoadedBundleCrop& crop, const gridded::SurfaceFields& surface,
                                    const gridded::PressureFields& pressure,
                                    std::span<const DerivedRecipe> compute_recipes) {
  DerivedMemoryProfile m;
  m.source_grid_nx = crop.source_grid_nx;
  m.source_grid_ny = crop.source_grid_ny;
  m.cropped_grid_nx = crop.cropped_grid_nx;
  m.cropped_grid_ny = crop.cropped_grid_ny;
  m.crop_x_start = crop.crop_x_start;
  m.crop_x_end = crop.crop_x_end;
  m.crop_y_start = crop.crop_y_start;
  m.crop_y_end = crop.crop_y_end;
  m.surface_fetch_bytes_len = crop.surface_fetch_bytes_len;
  m.pressure_fetch_bytes_len = crop.pressure_fetch_bytes_len;
  m.pressure_level_count = pressure.nz();
  // Forty levels on a crop of 500 by 400 make 8,000,000 points, so one volume of doubles comes to
  // 64,000,000 bytes below.
  m.thermo_volume_points = m.pressure_level_count * surface.nx * surface.ny;
  // Native fields are optional in the surface file, so the ones present are counted and added to
  // the eight fields assumed for every point. On 500 by 400 points with two of them the next line
  // gives 8 * 200,000 * 10 + 1 = 16,000,001.
  const std::uint64_t optional_surface = (surface.native_sbcape_jkg ? 1 : 0) + (surface.native_mlcape_jkg ? 1 : 0) +
                                         (surface.native_mucape_jkg ? 1 : 0) + (surface.native_pblh_m ? 1 : 0);
  m.cropped_surface_decoded_bytes_estimate = 8 * surface.nx * surface.ny * (8 + optional_surface) + 1;
  m.cropped_pressure_decoded_bytes_estimate = gridded::estimated_pressure_payload_bytes(pressure);
  m.cropped_decoded_total_bytes_estimate =
      m.cropped_surface_decoded_bytes_estimate + m.cropped_pressure_decoded_bytes_estimate;
  m.compute_recipe_count = compute_recipes.size();
  m.needs_volume = std::any_of(compute_recipes.begin(), compute_recipes.end(), needs_volume);
  // The range test leans on the order of the recipe ids: whatever lies between BulkShear01km and
  // Srh03km counts as needing height. Moving ids or inserting one there changes the estimate.
  m.needs_height_agl = m.needs_volume || std::any_of(compute_recipes.begin(), compute_recipes.end(), [](R r) {
                         return r.id >= R::BulkShear01km && r.id <= R::Srh03km;
                       });
  // A volume that no recipe of the batch needs counts as zero bytes.
  m.canonical_pressure_3d_pa_bytes_estimate = m.needs_volume ? 8 * m.thermo_volume_points : 0;
  m.canonical_height_agl_3d_bytes_estimate = m.needs_height_agl ? 8 * m.thermo_volume_points : 0;
  m.canonical_shared_volume_work_bytes_estimate =
      m.canonical_pressure_3d_pa_bytes_estimate + m.canonical_height_agl_3d_bytes_estimate;
  return m;
}

// The three parts describe the same set of points: the values follow the grid's points, and the
// frame was projected from that grid.
struct NativeCrop {
  ombrix_core::LatLonGrid grid;
  std::vector<double> values;
  ProjectedMap frame;
};

// The index window of the grid points inside the domain's bounds box, which may cross the date line
// or go round the globe; none when no point is inside.
std::optional<gridded::GridWindow> bounds_window(const ombrix_core::LatLonGrid& grid, const std::array<double, 4>& bounds) {
  // The two latitudes may come in either order and are sorted. West and east must stay as given:
  // swapping 170 and -170 would turn a 20 degree box over the date line into the 340 degrees on
  // its other side.
  const geo::GeoBox box{bounds[0], bounds[1], std::min(bounds[2], bounds[3]), std::max(bounds[2], bounds[3])};
  return gridded::box_window(grid, box);
}

// A frame fitted to a domain that holds no grid point would show the whole grid instead.
void require_domain_on_grid(const ombrix_core::LatLonGrid& grid, const DerivedBatchRequest& request) {
  if (!bounds_window(grid, request.domain.bounds)) {
    throw ProductsError::other(
        fmt::format("derived projected crop for domain '{}' produced an empty domain", request.domain.slug));
  }
}

// The native field on its domain's map, cut as the canonical maps are: the frame fitted on the
// whole grid in the grid's own projection, the field cut to the points that frame shows. Cut to the
// bounds box alone, it would cover less of the frame than the domain's other maps and come out
// framed and trimmed differently.
NativeCrop crop_native_to_frame(const thermo_native::NativeThermoField& field, const DerivedBatchRequest& request) {
  const auto& grid = field.grid;
  // Tested before projecting, because the frame alone would not reveal a domain that misses the
  // grid.
  if (!bounds_window(grid, request.domain.bounds)) {
    throw ProductsError::other("requested native derived crop produced an empty domain");
  }
  ProjectedMap whole = projected_map_of(grid, field.projection, request);
  const auto intersection = gridded::classify_projected_grid_intersection(
      grid.nx, grid.ny, whole.x, whole.y, {whole.x_min, whole.x_max, whole.y_min, whole.y_max}, 2);
  using Kind = gridded::ProjectedGridIntersection::Kind;
  if (intersection.kind == Kind::Empty) {
    throw ProductsError::other("requested native derived crop produced an empty domain");
  }
  // The frame shows the whole grid, so nothing is cut. Grid and values are copied since the field
  // is only borrowed, while the map can be moved.
  if (intersection.kind == Kind::Full) return {grid, field.values, std::move(whole)};
  auto cut = gridded::crop_latlon_grid(grid, intersection.window);
  // The frame is fitted again on the cut grid so that its coordinates match the cut values. It has
  // to be built before the grid is moved into the result.
  ProjectedMap frame = projected_map_of(cut, field.projection, request);
  // The row length passed here is that of the uncut grid, because the values being read are still
  // laid out in its rows.
  return {std::move(cut), gridded::crop_2d_values(field.values, grid.nx, intersection.window), std::move(frame)};
}

// The only member a native map of the recipe reads.
std::optional<Grid> DerivedComputedFields::*native_member(DerivedRecipe recipe) {
  using F = DerivedComputedFields;
  // Returns a pointer to a member, so the caller can fill that one field without a switch of its
  // own. Null means that the recipe has no native map, which the caller turns into an error.
  switch (recipe.id) {
    case R::Sbcape: return &F::sbcape_jkg;
    case R::Sbcin: return &F::sbcin_jkg;
    case R::Sblcl: return &F::sblcl_m;
    case R::Mlcape: return &F::mlcape_jkg;
    case R::Mlcin: return &F::mlcin_jkg;
    case R::Mucape: return &F::mucape_jkg;
    case R::Mucin: return &F::mucin_jkg;
    case R::LiftedIndex: return &F::lifted_index_c;
    case R::BulkShear01km: return &F::shear_01km_kt;
    case R::BulkShear06km: return &F::shear_06km_kt;
    case R::Srh01km: return &F::srh_01km_m2s2;
    case R::Srh03km: return &F::srh_03km_m2s2;
    default: return nullptr;
  }
}

// Coordinates are compared exactly, with no tolerance, because a match lets fields computed on one
// grid stand for the other point by point.
bool same_grid(const ombrix_core::LatLonGrid& a, const ombrix_core::LatLonGrid& b) {
  return a.nx == b.nx && a.ny == b.ny && a.lat_deg == b.lat_deg && a.lon_deg == b.lon_deg;
}

// The grids, frame and fields the canonical maps of the batch are drawn from (step D).
struct CanonicalInputs {
  std::optional<ombrix_core::LatLonGrid> grid;
  std::optional<ombrix_core::GridProjection> projection;
  std::optional<ProjectedMap> projected;
  DerivedComputedFields fields;
};

}  // namespace

// Renders from bundles that are already loaded. The routes are planned again here, so the request
// and recipes must be those the loaded plan was built for. The precomputed fields, if given, are
// partly read through a pointer and must live until the call ends.
HrrrDerivedBatchReport run_derived_batch_from_loaded_bundles_with_precomputed(
    const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes, const runtime::LoadedBundleSet& loaded,
    const std::optional<PreparedSharedDerivedFields>& precomputed) {
  create_folder(request.out_dir);
  if (request.use_cache) create_folder(request.cache_root);
  const std::uint64_t start = render::monotonic_ns();

  const auto routes = plan_native_thermo_routes_with_surface_product(request.model, recipes, request.source_mode,
                                                                     request.surface_product_override);
  HrrrDerivedBatchReport report;
  report.model = request.model;
  report.date_yyyymmdd = loaded.cycle.date_yyyymmdd;
  report.cycle_utc = loaded.cycle.hour_utc;
  report.forecast_hour = request.forecast_hour;
  report.source = served_source(loaded);
  report.domain = request.domain;
  report.source_mode = request.source_mode;
  report.blockers = routes.blockers;
  // The fallback goes to the render steps, which need a definite source. The report's own source
  // stays empty when none is known.
  const ombrix_core::SourceId source = report.source.value_or(ombrix_core::SourceId::Aws);

  std::vector<std::string> input_fetch_keys;
  // With no recipe planned there is no map that could have used an input, so no fetches are
  // listed.
  if (!routes.planned_recipes.empty()) {
    report.input_fetches = planned_input_fetches(loaded);
    for (const auto& identity : report.input_fetches) {
      // Several identities can share a fetch key. The list handed to the renderers names it once,
      // in the order first met.
      if (std::find(input_fetch_keys.begin(), input_fetch_keys.end(), identity.fetch_key) == input_fetch_keys.end()) {
        input_fetch_keys.push_back(identity.fetch_key);
      }
    }
  }

  // A recipe found in either of these two containers is left out of step F, so a map made by the
  // heavy or native stage is not drawn again.
  std::map<DerivedRecipe, DerivedRenderedRecipe> made;
  std::set<DerivedRecipe> blocked;
  // The set and the report have to change together: a recipe missing from the set would still be
  // drawn in step F or be reported as missed in step G.
  const auto block = [&](DerivedRecipe recipe, std::string reason) {
    blocked.insert(recipe);
    report.blockers.push_back({std::string(recipe.slug()), std::move(reason)});
  };

  // D. Fields of the canonical maps.
  CanonicalInputs canonical;
  // These are copies because a missing isobaric file shortens them below, while the routes keep
  // the full plan for comparison.
  std::vector<DerivedRecipe> compute_list = routes.compute_recipes;
  std::vector<DerivedRecipe> heavy_list = routes.heavy_recipes;
  DerivedSharedTiming& timing = report.shared_timing;
  // Heavy recipes need the surface and pressure pair even if no compute recipe asks for it.
  bool pressure_path = derived_compute_recipes_need_pressure(compute_list) || !heavy_list.empty();
  bool canonical_whole_grid = false;  // the canonical fields cover the whole surface grid
  const DerivedComputedFields* shared_fields = nullptr;  // the hour's, read in place of canonical.fields
  std::optional<runtime::SurfacePressurePair> pair;
  if (pressure_path) {
    auto found = loaded.require_surface_pressure_pair();
    if (found.ok()) {
      pair = found.value();
    } else {
      const std::string reason = fmt::format("derived surface/pressure pair unavailable: {}", found.error());
      const bool surface_recipes_left =
          std::any_of(compute_list.begin(), compute_list.end(), [](R r) { return r.is_surface(); });
      // With no surface recipe left, the failure ends the whole batch here, before the native
      // candidates are tried. A batch of heavy recipes alone takes this way too.
      if (!surface_recipes_left) throw ProductsError::other(reason);
      // The 2 m maps need only the surface file: the recipes that need the isobaric one are blocked.
      std::vector<DerivedRecipe> surface_only;
      for (const R r : compute_list) {
        if (r.is_surface()) {
          surface_only.push_back(r);
        } else {
          block(r, reason);
        }
      }
      for (const R r : heavy_list) block(r, reason);
      // For a list of one 2 m recipe and Sbcape, the first stays and Sbcape is blocked. With the
      // path flag cleared, the surface-only branch below takes over.
      compute_list = std::move(surface_only);
      heavy_list.clear();
      pressure_path = false;
    }
  }

  if (!pressure_path && !compute_list.empty()) {
    const auto& surface = require_decoded_surface_bundle(loaded, request.forecast_hour, "derived surface-only compute");
    canonical.grid = surface.core_grid();
    // Checked before the map is fitted, so that an empty domain ends in an error and not in a map
    // of the whole grid.
    require_domain_on_grid(*canonical.grid, request);
    canonical.projection = surface.projection;
    const std::uint64_t project_start = render::monotonic_ns();
    canonical.projected = projected_map_of(*canonical.grid, canonical.projection, request);
    timing.project_ms = render::elapsed_ms(project_start);
    // Fields the hour computed once on this very grid for every domain are cut per domain below
    // like the domain's own would be, so the maps are the same bytes either way.
    if (precomputed && compute_list == routes.compute_recipes && same_grid(precomputed->grid, *canonical.grid)) {
      shared_fields = &precomputed->fields;
      timing.compute_shared = true;
    } else {
      const std::uint64_t compute_start = render::monotonic_ns();
      canonical.fields = compute_surface_only_derived_fields(surface, compute_list);
      timing.compute_ms = render::elapsed_ms(compute_start);
    }
    // Unlike the pressure branch, this one has not cut anything to the frame yet. The flag tells
    // step F to do it.
    canonical_whole_grid = true;
  } else if (pressure_path) {
    const auto& surface = pair->surface->value;
    const auto& pressure = pair->pressure->value;
    // The profile needs the crop record, which the cropped RRFS loader fills in; a set without
    // that record gets no profile.
    if (!compute_list.empty() && request.model == ModelId::RrfsA && loaded.crop) {
      timing.memory_profile = memory_profile(*loaded.crop, surface, pressure, compute_list);
    }
    const ombrix_core::LatLonGrid whole_grid = surface.core_grid();
    require_domain_on_grid(whole_grid, request);
    const std::uint64_t project_start = render::monotonic_ns();
    // This map of the uncut grid has three uses: it stands in for the precomputed map when the
    // grids agree, it decides the crop, and the heavy recipes are drawn from it.
    const ProjectedMap whole_map = projected_map_of(whole_grid, surface.projection, request);
    canonical.projection = surface.projection;
    if (precomputed) {
      const auto& pre = *precomputed;
      canonical.projection = pre.projection;
      // The precomputed fields may sit on another grid than the loaded surface. Their window must
      // be found on a map of their own grid, since the window's indices count that grid's points.
      const ProjectedMap pre_map = same_grid(pre.grid, whole_grid) ? whole_map
                                                                    : projected_map_of(pre.grid, pre.projection, request);
      const auto intersection = gridded::classify_projected_grid_intersection(
          pre.grid.nx, pre.grid.ny, pre_map.x, pre_map.y,
          {pre_map.x_min, pre_map.x_max, pre_map.y_min, pre_map.y_max}, 2);
      using Kind = gridded::ProjectedGridIntersection::Kind;
      if (intersection.kind == Kind::Empty) {
        throw ProductsError::other(
            fmt::format("derived projected crop for domain '{}' produced an empty domain", request.domain.slug));
      }
      if (intersection.kind == Kind::Full) {
        canonical.grid = pre.grid;
        canonical.projected = pre_map;
        shared_fields = &pre.fields;  // read in place: a copy would be every derived field again
      } else {
        // Grid, frame and fields are all cut with the same window, and the frame is fitted again
        // on the cut grid. The fields are read with the row length of the uncut grid.
        canonical.grid = gridded::crop_latlon_grid(pre.grid, intersection.window);
        canonical.projected = projected_map_of(*canonical.grid, pre.projection, request);
        canonical.fields = crop_computed_fields(pre.fields, pre.grid.nx, intersection.window);
      }
      // The fetch and decode times are those of the shared computation, as that is where these
      // fields came from.
      timing.fetch_decode = pre.shared_timing;
      timing.compute_shared = true;
    } else {
      if (!compute_list.empty()) {
        // The cut comes before the compute step, so the work on the volume is spent on the points
        // the frame needs. Without a crop the whole grid and its map are used.
        const auto crop = gridded::crop_heavy_domain_for_projected_extent(
            surface, pressure, whole_map.x, whole_map.y,
            {whole_map.x_min, whole_map.x_max, whole_map.y_min, whole_map.y_max}, 2);
        if (crop) {
          canonical.grid = crop->grid;
          canonical.projected = projected_map_of(crop->grid, surface.projection, request);
        } else {
          canonical.grid = whole_grid;
          canonical.projected = whole_map;
        }
        const std::uint64_t compute_start = render::monotonic_ns();
        // Surface and pressure must both come from the crop or both from the whole grid, as they
        // are combined point by point.
        canonical.fields = compute_derived_fields_generic(crop ? crop->surface : surface,
                                                          crop ? crop->pressure : pressure, compute_list);
        timing.compute_ms = render::elapsed_ms(compute_start);
      }
      timing.fetch_decode = severe::build_shared_timing_for_pair(loaded, *pair->surface_bundle, *pair->pressure_bundle);
    }
    if (!heavy_list.empty()) {
      // Heavy recipes get the uncut surface, pressure, grid and map, whatever crop the canonical
      // fields above were given.
      auto heavy = render_derived_heavy_recipes(request, heavy_list, surface, pressure, whole_grid, whole_map,
                                                report.date_yyyymmdd, report.cycle_utc, source, input_fetch_keys);
      for (auto& record : heavy.recipes) {
        // The slug is parsed before the record is moved into the table, because the move takes the
        // slug along.
        const auto recipe = DerivedRecipe::parse(record.recipe_slug);
        made.emplace(recipe.value(), std::move(record));
      }
      for (auto& blocker : heavy.blockers) {
        // The set is updated from the slug first, and then the blocker itself is moved into the
        // report.
        blocked.insert(DerivedRecipe::parse(blocker.recipe_slug).value());
        report.blockers.push_back(std::move(blocker));
      }
      timing.heavy_timing = heavy.timing;
    }
    timing.project_ms = render::elapsed_ms(project_start);
  }

  // E. Native candidates.
  for (const auto& route : routes.native_candidates) {
    const std::string slug(route.recipe.slug());
    const auto& candidate = route.candidate;
    const planner::PlannedBundle* bundle = nullptr;
    for (const auto& b : loaded.plan.bundles) {
      // The product has to match as well as the descriptor, since a plan can hold native bundles
      // of several products. The first match is taken.
      if (b.id.descriptor == CanonicalBundleDescriptor::NativeAnalysis && b.planned.product == candidate.fetch_product) {
        bundle = &b;
        break;
      }
    }
    // A bundle absent from the plan means that plan and routes do not belong together, which is an
    // error for the batch. A planned bundle that failed to download is merely a blocker.
    if (bundle == nullptr) {
      throw ProductsError::other(
          fmt::format("native thermo planner missed fetch for '{}' ({})", slug, candidate.fetch_product));
    }
    const auto* download = loaded.fetched_for(*bundle);
    if (download == nullptr) {
      const auto failure = loaded.bundle_failure(*bundle);
      block(route.recipe, failure ? fmt::format("native thermo fetch missing for {}: {}", slug, *failure)
                                  : fmt::format("native thermo fetch missing for {}", slug));
      continue;
    }
    const std::uint64_t extract_start = render::monotonic_ns();
    std::optional<thermo_native::NativeThermoField> field;
    // The field is filled for a GRIB source only. Other sources leave it empty: for WrfGdex they
    // are blocked with a message of their own, for the rest by the test after this one.
    if (const auto* grib = std::get_if<candidate_source::GribMessage>(&candidate.source)) {
      field = thermo_native::extract_native_thermo_field(request.model, grib->kind, download->file.bytes());
    } else if (request.model == ModelId::WrfGdex) {
      block(route.recipe, "WRF/GDEX NetCDF fields cannot be read by this build");
      continue;
    }
    if (!field) {
      block(route.recipe, fmt::format("native derived field '{}' not found in {}", slug, candidate.fetch_product));
      continue;
    }
    // Times add up over the candidates. One that was blocked above has left the loop already and
    // adds nothing.
    timing.native_extract_ms += render::elapsed_ms(extract_start);

    const auto member = native_member(route.recipe);
    if (member == nullptr) {
      throw ProductsError::other(fmt::format("recipe '{}' does not support native derived rendering", slug));
    }
    const std::uint64_t project_start = render::monotonic_ns();
    NativeCrop crop = crop_native_to_frame(*field, request);
    timing.project_ms += render::elapsed_ms(project_start);
    DerivedComputedFields only;
    // The native map reads this single member, so the others stay at their defaults. The grid and
    // frame of the crop are still needed for the context, so just the values are moved.
    only.*member = std::move(crop.values);
    const DerivedRenderContext context{request, crop.grid, field->projection, crop.frame, report.date_yyyymmdd,
                                       report.cycle_utc, source, only, input_fetch_keys};
    made.emplace(route.recipe, render_derived_recipe_with_route(context, route.recipe, route.route));
    report.native_thermo_artifacts.push_back({slug, route.route, candidate.semantics, candidate.auto_eligible,
                                              candidate.label, candidate.detail, candidate.fetch_product});
  }

  // F. Canonical maps.
  std::vector<DerivedRecipe> jobs;
  for (const R recipe : routes.planned_recipes) {
    // The jobs keep the planned order. Finished maps are matched to them by index further down, so
    // the renderer must return one result per job in that order.
    if (!made.contains(recipe) && !blocked.contains(recipe)) jobs.push_back(recipe);
  }
  if (!jobs.empty()) {
    // Step D prepares a grid only for compute or heavy work. A job that gets here without one
    // points to a recipe no route accounted for.
    if (!canonical.grid) throw ProductsError::other("derived render requested but no grid was prepared");
    if (!canonical.projected) throw ProductsError::other("derived render requested but no projection was prepared");
    // Maps of the whole surface grid are drawn from the window their frame shows.
    const DerivedComputedFields& fields = shared_fields != nullptr ? *shared_fields : canonical.fields;
    // The window is cut for the surface-only path alone, as the pressure path has already been
    // fitted to its frame. An empty result means that the whole grid is drawn.
    const auto window = canonical_whole_grid
                            ? cut_canonical_to_frame_window(request, *canonical.grid, *canonical.projected, fields)
                            : std::nullopt;
    // When a window was cut, the context also gets the address of the uncut grid. Window and
    // canonical inputs are declared before the context and so outlive it.
    const DerivedRenderContext context =
        window ? DerivedRenderContext{request,          window->grid, canonical.projection, window->frame,
                                      report.date_yyyymmdd, report.cycle_utc, source, window->fields,
                                      input_fetch_keys, &*canonical.grid}
               : DerivedRenderContext{request, *canonical.grid, canonical.projection, *canonical.projected,
                                      report.date_yyyymmdd, report.cycle_utc, source, fields, input_fetch_keys};
    auto rendered = render_derived_output_window(jobs, context);
    for (std::size_t i = 0; i < jobs.size(); ++i) made.emplace(jobs[i], std::move(rendered[i]));
  }

  // G. Planned order.
  for (const R recipe : routes.planned_recipes) {
    if (blocked.contains(recipe)) continue;
    const auto it = made.find(recipe);
    // A planned recipe that was neither blocked nor made stops the batch, so a map cannot vanish
    // from the report unnoticed.
    if (it == made.end()) throw ProductsError::other(fmt::format("derived renderer missed recipe '{}'", recipe.slug()));
    report.recipes.push_back(std::move(it->second));
  }
  report.total_ms = render::elapsed_ms(start);
  return report;
}

// ---------------------------------------------------------------- whole batch

DerivedBatchReport blockers_only_report(const DerivedBatchRequest& request, std::string date_yyyymmdd,
                                        std::uint8_t cycle_utc, std::optional<ombrix_core::SourceId> source,
                                        std::vector<DerivedRecipeBlocker> blockers) {
  // Used when every recipe was blocked at planning. Recipes, input fetches and timings stay at
  // their defaults, as no bundle was loaded.
  DerivedBatchReport report;
  report.model = request.model;
  report.date_yyyymmdd = std::move(date_yyyymmdd);
  report.cycle_utc = cycle_utc;
  report.forecast_hour = request.forecast_hour;
  report.source = source;
  report.domain = request.domain;
  report.source_mode = request.source_mode;
  report.blockers = std::move(blockers);
  return report;
}

std::optional<runtime::LoadedBundleSet> maybe_load_rrfs_cropped_pair_for_derived(
    const DerivedBatchRequest& request, const severe::PlannedRun& run, const PlannedDerivedSourceRoutes& routes) {
  // An empty result is no failure: it sends the caller to the general loader. Native candidates
  // rule this path out because it fetches only the surface and pressure files.
  if (request.model != ModelId::RrfsA || routes.compute_recipes.empty() ||
      !derived_compute_recipes_need_pressure(routes.compute_recipes) || !routes.native_candidates.empty()) {
    return std::nullopt;
  }
  auto plan = build_derived_execution_plan(run, request.forecast_hour, request.surface_product_override,
                                           request.pressure_product_override, true, true, {});
  // The bundles are looked up in the local plan, which has to stay in place until their keys and
  // ids have been copied further down.
  const auto* surface_bundle =
      first_planned_bundle(plan, CanonicalBundleDescriptor::SurfaceAnalysis, request.forecast_hour);
  if (surface_bundle == nullptr) throw ProductsError::other("rrfs derived crop path missing surface bundle");
  const auto* pressure_bundle =
      first_planned_bundle(plan, CanonicalBundleDescriptor::PressureAnalysis, request.forecast_hour);
  if (pressure_bundle == nullptr) throw ProductsError::other("rrfs derived crop path missing pressure bundle");

  std::uint64_t fetch_start = render::monotonic_ns();
  auto surface_file = gridded::fetch_family_file_with_patterns(
      ModelId::RrfsA, run.cycle, request.forecast_hour, run.source, surface_bundle->planned.product,
      gridded::bundle_fetch_variable_patterns(ModelId::RrfsA, surface_bundle->id.descriptor,
                                              surface_bundle->planned.product),
      request.cache_root, request.use_cache, request.archive.download);
  const Millis surface_fetch_ms = render::elapsed_ms(fetch_start);
  fetch_start = render::monotonic_ns();
  auto pressure_file = gridded::fetch_family_file(run.cycle, request.forecast_hour, run.source,
                                                  pressure_bundle->planned, request.cache_root, request.use_cache,
                                                  request.archive.download);
  const Millis pressure_fetch_ms = render::elapsed_ms(fetch_start);

  // Only the grid is decoded at first. The crop window follows from it, so the fields can then be
  // decoded for that window instead of the whole grid.
  const auto grid = gridded::decode_surface_grid(surface_file.bytes());
  std::vector<float> lat(grid.lat_deg.begin(), grid.lat_deg.end());
  std::vector<float> lon(grid.lon_deg.begin(), grid.lon_deg.end());
  const ProjectedMap map = direct::build_projected_map_with_projection(lat, lon, grid.projection,
                                                                       request.domain.bounds, frame_aspect(request));
  const auto intersection = gridded::classify_projected_grid_intersection(
      grid.nx, grid.ny, map.x, map.y, {map.x_min, map.x_max, map.y_min, map.y_max}, 2);
  using Kind = gridded::ProjectedGridIntersection::Kind;
  // The request is refused here, before the costlier field decoding starts.
  if (intersection.kind == Kind::Empty) {
    throw ProductsError::other(
        fmt::format("rrfs derived projected crop for domain '{}' produced an empty domain", request.domain.slug));
  }
  // If the frame shows the whole grid, a crop would gain nothing, and the caller loads the run
  // through the ordinary execution plan.
  if (intersection.kind == Kind::Full) return std::nullopt;
  const auto& w = intersection.window;

  std::uint64_t decode_start = render::monotonic_ns();
  // The window goes into the cache path together with the file request, which keeps crops for
  // different domains apart. The hash of the downloaded bytes is passed along with it.
  auto surface = gridded::load_or_decode_surface_cropped(
      cropped_decode_cache_path(request.cache_root, surface_file.request, "surface", w), surface_file.bytes(),
      surface_file.fetched.bytes_sha256, request.use_cache, w);
  const Millis decode_surface_ms = render::elapsed_ms(decode_start);
  decode_start = render::monotonic_ns();
  auto pressure = gridded::load_or_decode_pressure_cropped_with_shape(
      cropped_decode_cache_path(request.cache_root, pressure_file.request, "pressure", w), pressure_file.bytes(),
      pressure_file.fetched.bytes_sha256, request.use_cache, w);
  const Millis decode_pressure_ms = render::elapsed_ms(decode_start);
  // Both decodes must have the same width and height, because the compute step pairs them point by
  // point. The check comes before either is moved into the loaded set.
  gridded::validate_pressure_decode_against_surface(pressure.decode.value, pressure.shape, surface.value.nx,
                                                    surface.value.ny);

  runtime::LoadedBundleSet loaded;
  loaded.fetch_ms = surface_fetch_ms + pressure_fetch_ms;
  loaded.decode_surface_ms = decode_surface_ms;
  loaded.decode_pressure_ms = decode_pressure_ms;
  // The values are given by position: source size, window edges, cropped size, then byte counts.
  // The byte counts have to be read here, before the files are moved into the fetched table below.
  loaded.crop = runtime::LoadedBundleCrop{grid.nx,         grid.ny,         w.x0, w.x1, w.y0, w.y1, w.width(), w.height(),
                                          surface_file.bytes().size(), pressure_file.bytes().size()};
  loaded.model = run.model;
  loaded.cycle = run.cycle;
  loaded.forecast_hour = request.forecast_hour;
  loaded.source = run.source;
  // Keys and ids are copied out first because the tables need them as values and the plan that
  // holds the bundles is moved away at the end.
  const auto surface_key = surface_bundle->fetch_key();
  const auto pressure_key = pressure_bundle->fetch_key();
  const auto surface_id = surface_bundle->id;
  const auto pressure_id = pressure_bundle->id;
  loaded.surface.emplace(surface_id, std::move(surface));
  loaded.pressure.emplace(pressure_id, std::move(pressure.decode));
  loaded.fetched.emplace(surface_key, runtime::FetchedBundleBytes{surface_key, surface_fetch_ms, std::move(surface_file)});
  loaded.fetched.emplace(pressure_key,
                         runtime::FetchedBundleBytes{pressure_key, pressure_fetch_ms, std::move(pressure_file)});
  loaded.plan = std::move(plan);
  return loaded;
}

// Entry point for a request on its own: it picks the run, loads the inputs and renders without
// precomputed fields.
DerivedBatchReport run_derived_batch(const DerivedBatchRequest& request) {
  const auto recipes = plan_derived_recipes(request.recipe_slugs);
  const auto routes = plan_native_thermo_routes_with_surface_product(request.model, recipes, request.source_mode,
                                                                     request.surface_product_override);
  const bool needs_pressure =
      derived_compute_recipes_need_pressure(routes.compute_recipes) || !routes.heavy_recipes.empty();

  severe::PlannedRun run;
  // A cycle named in the request is taken as it is, with no search for whether its files are
  // available.
  if (request.cycle_utc) {
    run = {ombrix_core::CycleSpec::new_cycle(request.date_yyyymmdd, *request.cycle_utc), request.model, request.source};
  } else {
    // The latest run has to offer these products at the forecast hour. The set drops duplicates,
    // for instance when two native candidates read the same file.
    std::set<std::string> products;
    if (needs_pressure) {
      products.insert(request.surface_product_override.value_or(severe::default_surface_family_slug(request.model)));
      products.insert(request.pressure_product_override.value_or(severe::default_pressure_family_slug(request.model)));
    }
    for (const auto& route : routes.native_candidates) products.insert(route.candidate.fetch_product);
    // No product named: the search probes the model's default product.
    const auto latest = ombrix_models::latest_available_run_for_products_at_forecast_hour(
        request.archive.probe, request.model, request.source, request.date_yyyymmdd,
        {products.begin(), products.end()}, request.forecast_hour);
    run = severe::planned_run_of(latest);
  }

  // This comes after the cycle is chosen, so the report can name the run, and before anything is
  // loaded.
  if (routes.planned_recipes.empty()) {
    return blockers_only_report(request, run.cycle.date_yyyymmdd, run.cycle.hour_utc, run.source, routes.blockers);
  }

  // The cropped pair is tried first. Its surface already covers just the window, so the rendering
  // function treats that window as its whole grid.
  if (auto cropped = maybe_load_rrfs_cropped_pair_for_derived(request, run, routes)) {
    return run_derived_batch_from_loaded_bundles_with_precomputed(request, recipes, *cropped, std::nullopt);
  }
  // The plan asks for pressure, surface compute inputs and native files separately, so a batch
  // made of native maps alone does not request the compute inputs.
  auto plan = build_derived_execution_plan(run, request.forecast_hour, request.surface_product_override,
                                           request.pressure_product_override, needs_pressure,
                                           !routes.compute_recipes.empty(), routes.native_candidates);
  const auto loaded =
      runtime::load_execution_plan(std::move(plan), {request.cache_root, request.use_cache}, request.archive.download);
  return run_derived_batch_from_loaded_bundles_with_precomputed(request, recipes, loaded, std::nullopt);
}

}  // namespace ombrix_products::derived
