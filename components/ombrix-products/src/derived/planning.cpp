/*
 * Turns requested slugs into distinct recipes, the recipes' needs into a download plan, and the
 * loaded bundles of such a plan into the fields a derived batch shares. Recipes that need the
 * isobaric volume go through a cache entry: the preparation either reads kept fields or computes
 * them and hands the entry back in `unkept`, for keep_shared_derived_fields to write afterwards.
 * Recipes that need the surface alone are computed every time and have no entry. The check for
 * kept fields and the preparation must see the same request and recipes, since both derive the
 * entry from the same route plan.
 */
#include "ombrix_products/derived/planning.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "ombrix_products/derived/fields_cache.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/publication_provenance.hpp"

namespace ombrix_products::derived {

using ombrix_core::CanonicalBundleDescriptor;

// Keeps the order in which recipes first appear and drops repeats after parsing, so two spellings
// of one recipe count once: "ml_cape", "sbcape", "mlcape" gives Mlcape, Sbcape. The first slug
// that does not parse throws, and no partial list is returned.
std::vector<DerivedRecipe> plan_derived_recipes(const std::vector<std::string>& slugs) {
  std::vector<DerivedRecipe> recipes;
  for (const std::string& slug : slugs) {
    auto parsed = DerivedRecipe::parse(slug);
    // The parser's message is prefixed with the slug as the caller typed it, because the message
    // itself shows at most the folded form.
    if (!parsed.ok()) throw ProductsError::other(fmt::format("{}: {}", slug, parsed.error()));
    const DerivedRecipe recipe = parsed.value();
    if (std::find(recipes.begin(), recipes.end(), recipe) == recipes.end()) recipes.push_back(recipe);
  }
  return recipes;
}

// The pointer refers into `plan`, so it is good only while that plan lives and its bundle list is
// unchanged. Null means that no bundle has both this descriptor and this hour; of several that
// match, the first wins.
const planner::PlannedBundle* first_planned_bundle(const planner::ExecutionPlan& plan,
                                                   CanonicalBundleDescriptor descriptor, std::uint16_t forecast_hour) {
  for (const auto& bundle : plan.bundles) {
    if (bundle.id.descriptor == descriptor && bundle.id.forecast_hour == forecast_hour) return &bundle;
  }
  return nullptr;
}

// Adds to `builder` what the derived recipes need. The pressure and surface cases exclude each
// other, with pressure first: when `needs_pressure` is set, `needs_surface` is not looked at. The
// native candidates are added in either case, and also when both flags are false.
void require_derived_bundles(planner::ExecutionPlanBuilder& builder, const severe::PlannedRun& run,
                             std::uint16_t forecast_hour, const std::optional<std::string>& surface_product,
                             const std::optional<std::string>& pressure_product, bool needs_pressure,
                             bool needs_surface, std::span<const PlannedNativeThermoRoute> candidates) {
  std::set<std::string> required_products;
  if (needs_pressure) {
    // The severe plan is built only to be copied from, so derived and severe products ask for the
    // same surface and pressure files.
    const auto severe = severe::build_severe_execution_plan(run, forecast_hour, surface_product, pressure_product);
    for (const auto& bundle : severe.bundles) {
      for (const auto& alias : bundle.aliases) {
        // Each alias is required again under its own product name and logical family, because one
        // bundle can stand for several logical requests and taking the bundle alone would lose
        // them.
        builder.require_with_logical_family({alias.native_product, bundle.id.forecast_hour, alias.bundle},
                                            alias.logical_family);
      }
    }
  } else if (needs_surface) {
    // An override names the surface product; without one the model's default family is used, the
    // only place in this branch where the model matters.
    builder.require_with_logical_family(
        {surface_product.value_or(severe::default_surface_family_slug(run.model)), forecast_hour,
         CanonicalBundleDescriptor::SurfaceAnalysis},
        std::string("sfc"));
  }
  for (const auto& route : candidates) {
    const std::string& product = route.candidate.fetch_product;
    // Several recipes may take their native field from the same product. The set lets the first of
    // them add the requirement and skips the rest, so three routes on one product give one
    // NativeAnalysis requirement.
    if (!required_products.insert(product).second) continue;
    builder.require_with_logical_family({product, forecast_hour, CanonicalBundleDescriptor::NativeAnalysis},
                                        fmt::format("thermo-native:{}", product));
  }
}

// Starts an empty plan for the run's model, cycle and source and fills it through
// require_derived_bundles, which callers with a builder of their own can use directly.
planner::ExecutionPlan build_derived_execution_plan(const severe::PlannedRun& run, std::uint16_t forecast_hour,
                                                    const std::optional<std::string>& surface_product,
                                                    const std::optional<std::string>& pressure_product,
                                                    bool needs_pressure, bool needs_surface,
                                                    std::span<const PlannedNativeThermoRoute> candidates) {
  planner::ExecutionPlanBuilder builder(run.model, run.cycle, forecast_hour, run.source);
  require_derived_bundles(builder, run, forecast_hour, surface_product, pressure_product, needs_pressure, needs_surface,
                          candidates);
  // build() is called on an rvalue, so the builder is given up here and must not be used
  // afterwards.
  return std::move(builder).build();
}

namespace {

// The decoded isobaric volume of `pair` inside `loaded`, as a volume the caller may change.
gridded::PressureFields& own_pressure_of(runtime::LoadedBundleSet& loaded, const runtime::SurfacePressurePair& pair) {
  // The match is by address, not by id or content: `pair` must have been taken from this very set,
  // and the set must not have been decoded anew since. A pair from a copy of the set ends in the
  // throw below.
  for (auto& [id, decoded] : loaded.pressure) {
    if (&decoded == pair.pressure) return decoded.value;
  }
  throw ProductsError::other("derived surface/pressure pair is not part of its decoded set");
}

// Where the fields of a whole-grid pair are kept between calls, under the key of this build and
// of the two downloads' bytes. Entries are read only when both files came from the download
// cache: a fresh download's fields are computed and replace the entry. A cropped pair keeps none,
// nor does a build that carries no identity (its code could not be told from another's) or a
// download whose bytes have no recorded digest.
struct FieldsEntry {
  DerivedFieldsEntry entry;
  bool readable = false;
};

// Works from the fetched files alone and reads no decoded volume, so it can be asked before
// anything is decoded. An empty result means the fields are neither read from nor written to the
// cache.
std::optional<FieldsEntry> fields_entry(const DerivedBatchRequest& request, const runtime::LoadedBundleSet& loaded,
                                        const planner::PlannedBundle& surface_bundle,
                                        const planner::PlannedBundle& pressure_bundle,
                                        std::span<const DerivedRecipe> recipes) {
  if (!request.use_cache || loaded.crop) return std::nullopt;
  const auto* surface = loaded.fetched_for(surface_bundle);
  const auto* pressure = loaded.fetched_for(pressure_bundle);
  if (surface == nullptr || pressure == nullptr) return std::nullopt;
  const auto& surface_file = surface->file;
  const auto& pressure_file = pressure->file;
  if (surface_file.fetched.bytes_sha256.empty() || pressure_file.fetched.bytes_sha256.empty()) return std::nullopt;
  const auto build = publication_provenance::build_identity_of_this_process();
  if (!build) return std::nullopt;
  // One fresh download is enough to clear `readable`. The entry is still returned then, so the
  // computed fields have a place to be stored.
  return FieldsEntry{derived_fields_entry(request.cache_root, {surface_file.request, surface_file.fetched.bytes_sha256},
                                          {pressure_file.request, pressure_file.fetched.bytes_sha256}, recipes, *build),
                     surface_file.fetched.cache_hit && pressure_file.fetched.cache_hit};
}

// A volume decoded as its common levels alone (PressureMembers::LevelsOnly): a decoded volume
// always holds its members.
bool holds_levels_only(const gridded::PressureFields& volume) {
  // Both tests are needed: a volume with no levels at all is empty too, but it was not loaded in
  // the levels-only form.
  return volume.temperature_c_3d.empty() && !volume.pressure_levels_hpa.empty();
}

// The cache never fails the fields: an entry that cannot be read is computed again, one that
// cannot be stored is left unwritten.
std::optional<DerivedComputedFields> read_kept_fields(const DerivedFieldsEntry& entry, std::uint64_t points) {
  try {
    return load_derived_fields(entry, points);
  } catch (const ProductsError&) {
    return std::nullopt;
  }
}


// `consumable`, when given, is `loaded` itself, whose isobaric volume no one reads after.
std::optional<PreparedSharedDerivedFields> prepare_shared(const DerivedBatchRequest& request,
                                                          std::span<const DerivedRecipe> recipes,
                                                          const runtime::LoadedBundleSet& loaded,
                                                          runtime::LoadedBundleSet* consumable) {
  // Only `compute_recipes` are handled here. Recipes routed to native fields, to the heavy group
  // or to a blocker are left out, and if nothing else was asked for there is nothing to prepare.
  const auto routes = plan_native_thermo_routes_with_surface_product(request.model, recipes, request.source_mode,
                                                                     request.surface_product_override);
  if (routes.compute_recipes.empty()) return std::nullopt;
  PreparedSharedDerivedFields prepared;
  if (derived_compute_recipes_need_pressure(routes.compute_recipes)) {
    const auto pair_of = [&] {
      auto pair = loaded.require_surface_pressure_pair();
      if (!pair.ok()) throw ProductsError::other(fmt::format("derived surface/pressure pair unavailable: {}", pair.error()));
      return pair.value();
    };
    // The pair holds pointers into `loaded`. It stays valid until the set is replaced by the
    // second decode further down.
    runtime::SurfacePressurePair p = pair_of();
    const auto entry = fields_entry(request, loaded, *p.surface_bundle, *p.pressure_bundle, routes.compute_recipes);
    std::optional<DerivedComputedFields> kept;
    // The size of the surface grid is passed along as the number of points expected in the entry.
    if (entry && entry->readable) kept = read_kept_fields(entry->entry, p.surface->value.nx * p.surface->value.ny);
    if (kept) {
      prepared.fields = std::move(*kept);
    } else {
      if (holds_levels_only(p.pressure->value)) {
        // Loaded as its levels alone for the fields kept, which could not be read after all: the
        // members are decoded now.
        if (consumable == nullptr) {
          // Without a set it may change, this path cannot decode the members, and computing from
          // the empty arrays is no option, so it throws.
          throw ProductsError::other("derived fields need the isobaric volume, which was loaded as its levels alone");
        }
        *consumable = runtime::decode_loaded_execution_plan(
            std::move(*consumable),
            {request.cache_root, request.use_cache, gridded::PressureMembers::Thermodynamic});
        // The set was moved from and assigned anew, so the old pair points at bundles that are
        // gone. `loaded` and `*consumable` are the same object, which is why asking `loaded` again
        // finds the new volume.
        p = pair_of();
      }
      // With a consumable set the computation receives the volume as mutable and may take its
      // heights; otherwise the volume is left as it was for other readers.
      prepared.fields = consumable != nullptr
                            ? compute_derived_fields_taking_heights(p.surface->value, own_pressure_of(*consumable, p),
                                                                    routes.compute_recipes)
                            : compute_derived_fields_generic(p.surface->value, p.pressure->value,
                                                             routes.compute_recipes);
      // Written by the caller, which need not wait for it (keep_shared_derived_fields).
      if (entry) prepared.unkept = entry->entry;
    }
    // Timing is filled only for a surface/pressure pair; the surface-only path below leaves it at
    // its default.
    prepared.shared_timing = severe::build_shared_timing_for_pair(loaded, *p.surface_bundle, *p.pressure_bundle);
    prepared.grid = p.surface->value.core_grid();
    prepared.projection = p.surface->value.projection;
    return prepared;
  }
  // No compute recipe needs the volume, so a missing or failed pressure bundle does not matter
  // here; only the surface bundle of the requested hour has to be decoded.
  const auto& surface = require_decoded_surface_bundle(loaded, request.forecast_hour, "derived surface-only shared prepare");
  prepared.fields = compute_surface_only_derived_fields(surface, routes.compute_recipes);
  prepared.grid = surface.core_grid();
  prepared.projection = surface.projection;
  return prepared;
}

}  // namespace

// Does nothing when the fields came from the cache or had no entry, since `unkept` is then empty.
// Any exception while storing is dropped, which also keeps it from ending the process through
// noexcept; the fields in `prepared` stay usable.
void keep_shared_derived_fields(const PreparedSharedDerivedFields& prepared) noexcept {
  if (!prepared.unkept) return;
  try {
    store_derived_fields(*prepared.unkept, prepared.fields);
  } catch (...) {
  }
}

// True only if prepare_shared would find a readable entry for these recipes that is already
// stored. Its reading can still fail later, so a true result does not promise that the volume will
// not be needed.
bool derived_fields_kept(const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes,
                         const runtime::LoadedBundleSet& fetched) {
  const auto routes = plan_native_thermo_routes_with_surface_product(request.model, recipes, request.source_mode,
                                                                     request.surface_product_override);
  if (!derived_compute_recipes_need_pressure(routes.compute_recipes)) return false;
  const auto* surface = first_planned_bundle(fetched.plan, CanonicalBundleDescriptor::SurfaceAnalysis, fetched.forecast_hour);
  const auto* pressure = first_planned_bundle(fetched.plan, CanonicalBundleDescriptor::PressureAnalysis, fetched.forecast_hour);
  if (surface == nullptr || pressure == nullptr) return false;
  const auto entry = fields_entry(request, fetched, *surface, *pressure, routes.compute_recipes);
  return entry && entry->readable && derived_fields_stored(entry->entry);
}

// For a set that others still read: the volume is not changed, so one loaded as its levels alone
// can be served only from kept fields.
std::optional<PreparedSharedDerivedFields> prepare_shared_derived_fields(const DerivedBatchRequest& request,
                                                                         std::span<const DerivedRecipe> recipes,
                                                                         const runtime::LoadedBundleSet& loaded) {
  return prepare_shared(request, recipes, loaded, nullptr);
}

// Passes the same set twice, once to read and once to change. The set may be decoded again and its
// isobaric volume altered, so references into it from before the call must not be used after it.
std::optional<PreparedSharedDerivedFields> prepare_shared_derived_fields_taking_heights(
    const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes, runtime::LoadedBundleSet& loaded) {
  return prepare_shared(request, recipes, loaded, &loaded);
}

// The reference points into `loaded` and lives no longer than it. `step` opens each error text, to
// tell which stage lacked the bundle; a bundle that was never planned is reported apart from one
// that was planned but not decoded.
const gridded::SurfaceFields& require_decoded_surface_bundle(const runtime::LoadedBundleSet& loaded,
                                                             std::uint16_t forecast_hour, std::string_view step) {
  const auto* bundle = first_planned_bundle(loaded.plan, CanonicalBundleDescriptor::SurfaceAnalysis, forecast_hour);
  if (bundle == nullptr) throw ProductsError::other(fmt::format("{} missing planned surface bundle", step));
  const auto decoded = loaded.surface.find(bundle->id);
  if (decoded != loaded.surface.end()) return decoded->second.value;
  // A bundle is undecoded because its download or its decode failed; that failure is the cause
  // the user needs, the missing decode only its consequence.
  if (const auto failure = loaded.bundle_failure(*bundle)) {
    throw ProductsError::other(fmt::format("{} missing decoded surface bundle: {}", step, *failure));
  }
  throw ProductsError::other(fmt::format("{} missing decoded surface bundle", step));
}

}  // namespace ombrix_products::derived
