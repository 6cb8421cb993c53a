/*
 * Turns the bytes fetched for an execution plan into decoded surface and pressure data, held in
 * one LoadedBundleSet. Bundles decode concurrently into separate outcome slots; a single-threaded
 * pass then moves the slots into the set's maps in plan order, and a failed decode becomes a text
 * under its bundle's id instead of ending the load. Decoding reads the set's fetched files and
 * fetch failures, so fetching has to finish first, which load_execution_plan arranges. Afterwards
 * the set can be asked for a surface/pressure pair, or for a text saying why it is unavailable.
 */
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/gridded/surface.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace ombrix_products::runtime {
namespace {

using Clock = std::chrono::steady_clock;
using ombrix_core::CanonicalBundleDescriptor;

// Whole milliseconds, rounded down, so 1.9 ms counts as 1. A negative span gives 0 before any cast
// is made.
Millis elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return d.count() < 0 ? 0 : static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Scans in plan order, so the earliest of several matches wins. The pointer refers into
// plan.bundles and holds only while that vector is left unchanged.
const PlannedBundle* first_bundle(const ExecutionPlan& plan, CanonicalBundleDescriptor descriptor, std::uint16_t hour) {
  for (const auto& b : plan.bundles) {
    if (b.id.descriptor == descriptor && b.id.forecast_hour == hour) return &b;
  }
  return nullptr;
}

// Every failure of one bundle's decode becomes its text; nothing escapes to the other bundles.
template <typename Decode>
std::optional<std::string> failure_of(Decode&& decode) {
  // An exception leaving a tbb::parallel_for body would cancel iterations not yet started and be
  // rethrown to the caller, so one bad bundle would cost the rest.
  try {
    decode();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("decode failed with an unknown error");
  }
}

// One bundle's decode, made apart from the set so that bundles decode side by side.
struct SurfaceOutcome {
  // Filled exactly when failure is empty, because the assignment is the last step of the guarded
  // decode. keep_surface dereferences it on that ground.
  std::optional<gridded::CachedDecode<gridded::SurfaceFields>> decoded;
  std::optional<std::string> failure;
  Millis ms = 0;
};
struct PressureOutcome {
  // Follows the same rule as the surface outcome: present exactly when failure is empty. It also
  // carries the grid shape that keep_pressure checks.
  std::optional<gridded::CachedPressureDecode> decoded;
  bool levels_only = false;  // its members were not asked for
  std::optional<std::string> failure;
  Millis ms = 0;
};
using BundleOutcome = std::variant<std::monostate, SurfaceOutcome, PressureOutcome>;

SurfaceOutcome decode_surface_bundle(const FetchedBundleBytes& fetched, const PlanLoadOptions& options) {
  const auto start = Clock::now();
  SurfaceOutcome out;
  out.failure = failure_of([&] {
    const auto path = gridded::decode_cache_path(options.cache_root, fetched.file.request, "surface");
    out.decoded = gridded::load_or_decode_surface(path, fetched.file.bytes(), fetched.file.fetched.bytes_sha256,
                                                  options.use_cache);
  });
  // Taken after failure_of returns, so a failed decode is timed as well.
  out.ms = elapsed_ms(start);
  return out;
}

PressureOutcome decode_pressure_bundle(const FetchedBundleBytes& fetched, const PlanLoadOptions& options) {
  const auto start = Clock::now();
  PressureOutcome out;
  // Set outside the guarded part, so it is right even when the decode fails.
  out.levels_only = options.pressure_members == gridded::PressureMembers::LevelsOnly;
  out.failure = failure_of([&] {
    // Only the All mode gets the "pressure" label. Every other mode, LevelsOnly included, asks for
    // its path under "pressure_thermodynamic", which keeps a partial decode apart from a whole
    // volume.
    const bool whole = options.pressure_members == gridded::PressureMembers::All;
    const auto path = gridded::decode_cache_path(options.cache_root, fetched.file.request,
                                                 whole ? "pressure" : "pressure_thermodynamic");
    out.decoded = gridded::load_or_decode_pressure_with_shape(path, fetched.file.bytes(),
                                                              fetched.file.fetched.bytes_sha256, options.use_cache,
                                                              options.pressure_members);
  });
  out.ms = elapsed_ms(start);
  return out;
}

void keep_surface(LoadedBundleSet& set, const PlannedBundle& bundle, SurfaceOutcome outcome) {
  // Added before the failure test, so the total covers failed decodes too. It sums times of
  // bundles that ran side by side and can exceed the time that really passed.
  set.decode_surface_ms += outcome.ms;
  if (outcome.failure) {
    set.bundle_failures.insert_or_assign(bundle.id, *outcome.failure);
  } else {
    // A repeated bundle id replaces the earlier entry, so the last one in plan order stays.
    set.surface.insert_or_assign(bundle.id, std::move(*outcome.decoded));
  }
}

// A volume is checked against its hour's surface grid, when the set already holds one, before it
// is kept.
void keep_pressure(LoadedBundleSet& set, const PlannedBundle& bundle, PressureOutcome outcome) {
  set.decode_pressure_ms += outcome.ms;
  std::optional<std::string> failed = std::move(outcome.failure);
  if (!failed) {
    // The check depends on plan order: a surface bundle that comes later in the plan is not in the
    // map yet, and the volume is then kept without it.
    const PlannedBundle* surface_bundle =
        first_bundle(set.plan, CanonicalBundleDescriptor::SurfaceAnalysis, bundle.id.forecast_hour);
    // An hour with no planned surface bundle and one whose surface did not decode both end up at
    // end(), and both skip the check.
    const auto surface = surface_bundle ? set.surface.find(surface_bundle->id) : set.surface.end();
    if (surface != set.surface.end()) {
      // The validator's exception becomes the failure text, so a volume that does not match its
      // surface is refused just like one that failed to decode.
      failed = failure_of([&] {
        // Of levels alone only the grid's shape can be checked: against an empty volume.
        const gridded::PressureFields none;
        gridded::validate_pressure_decode_against_surface(outcome.levels_only ? none : outcome.decoded->decode.value,
                                                          outcome.decoded->shape, surface->second.value.nx,
                                                          surface->second.value.ny);
      });
    }
  }
  if (failed) {
    set.bundle_failures.insert_or_assign(bundle.id, *failed);
  } else {
    // Only the decode moves into the set; the shape has served its purpose by now and is dropped.
    set.pressure.insert_or_assign(bundle.id, std::move(outcome.decoded->decode));
  }
}

// The causes are tried from the earliest stage on: not planned, then failed, then no payload. For
// label "surface", hour 6 and a null bundle the text is "surface bundle not planned for f006".
std::string family_reason(const LoadedBundleSet& set, const char* label, const PlannedBundle* bundle, bool decoded) {
  if (bundle == nullptr) return fmt::format("{} bundle not planned for f{:03}", label, set.forecast_hour);
  if (auto failure = set.bundle_failure(*bundle)) return fmt::format("{} bundle failed: {}", label, *failure);
  return fmt::format("{} bundle missing decoded payload (fetched={}, decoded={}, fetch_key={})", label,
                     set.fetched_for(*bundle) != nullptr, decoded, bundle->fetch_key().product);
}

}  // namespace

// The lookup goes by fetch key, not bundle id, so bundles sharing a key get the same file. The
// pointer refers into the fetched map, and null means nothing was fetched.
const FetchedBundleBytes* LoadedBundleSet::fetched_for(const PlannedBundle& bundle) const {
  const auto found = fetched.find(bundle.fetch_key());
  return found == fetched.end() ? nullptr : &found->second;
}

// An empty result means no failure was recorded, not that a decode exists: a fetched
// NativeAnalysis bundle has neither.
std::optional<std::string> LoadedBundleSet::bundle_failure(const PlannedBundle& bundle) const {
  const auto found = bundle_failures.find(bundle.id);
  if (found == bundle_failures.end()) return std::nullopt;
  return found->second;
}

// Both halves must be planned and decoded for the set's own forecast hour. The pair holds
// addresses inside this set, so it is usable only while the set lives and keeps those entries.
aero_core::Result<SurfacePressurePair, std::string> LoadedBundleSet::require_surface_pressure_pair() const {
  const PlannedBundle* s = first_bundle(plan, CanonicalBundleDescriptor::SurfaceAnalysis, forecast_hour);
  const PlannedBundle* p = first_bundle(plan, CanonicalBundleDescriptor::PressureAnalysis, forecast_hour);
  const auto sd = s ? surface.find(s->id) : surface.end();
  const auto pd = p ? pressure.find(p->id) : pressure.end();
  if (sd != surface.end() && pd != pressure.end()) return SurfacePressurePair{s, &sd->second, p, &pd->second};
  return fmt::format("surface/pressure pair unavailable; {}; {}", family_reason(*this, "surface", s, sd != surface.end()),
                     family_reason(*this, "pressure", p, pd != pressure.end()));
}

LoadedBundleSet decode_loaded_execution_plan(LoadedBundleSet set, const PlanLoadOptions& options) {
  // Earlier results are dropped first, so a set can be decoded again with other options. The
  // fetched files and fetch failures stay, being the input.
  set.surface.clear();
  set.pressure.clear();
  set.bundle_failures.clear();
  set.decode_surface_ms = 0;
  set.decode_pressure_ms = 0;
  const auto& bundles = set.plan.bundles;
  // The bundles decode side by side on the pool (a surface file's fields while the isobaric volume
  // is unpacked); what each gave is then kept in plan order, as if they had decoded one by one.
  std::vector<BundleOutcome> outcomes(bundles.size());
  // Each iteration writes only outcomes[i] and merely looks things up in the set, so no lock is
  // needed. Writing to the set's maps from here would break that.
  tbb::parallel_for(std::size_t{0}, bundles.size(), [&](std::size_t i) {
    const PlannedBundle& bundle = bundles[i];
    const auto fetched = set.fetched.find(bundle.fetch_key());
    // Ends this iteration only. The slot stays std::monostate, and the loop below records the
    // reason.
    if (fetched == set.fetched.end()) return;
    switch (bundle.id.descriptor) {
      case CanonicalBundleDescriptor::SurfaceAnalysis:
        outcomes[i] = decode_surface_bundle(fetched->second, options);
        break;
      case CanonicalBundleDescriptor::PressureAnalysis:
        outcomes[i] = decode_pressure_bundle(fetched->second, options);
        break;
      // The slot stays std::monostate, so the merge records neither a result nor a failure for it.
      case CanonicalBundleDescriptor::NativeAnalysis: break;  // read by the products that need them
    }
  });
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    const PlannedBundle& bundle = bundles[i];
    const auto key = bundle.fetch_key();
    if (!set.fetched.contains(key)) {
      const auto failure = set.fetch_failures.find(key);
      // The fetch error is kept per key and copied here to each bundle that relied on it. The
      // fallback text covers a key found in neither map.
      set.bundle_failures.insert_or_assign(bundle.id, failure != set.fetch_failures.end()
                                                          ? failure->second
                                                          : fmt::format("planner missed fetch for bundle {}", bundle.id));
      continue;
    }
    // A slot holds one alternative, so at most one of these two calls runs.
    if (auto* surface = std::get_if<SurfaceOutcome>(&outcomes[i])) keep_surface(set, bundle, std::move(*surface));
    if (auto* pressure = std::get_if<PressureOutcome>(&outcomes[i])) keep_pressure(set, bundle, std::move(*pressure));
  }
  return set;
}

// Every fetch has ended before the first decode starts; the two stages do not overlap.
LoadedBundleSet load_execution_plan(ExecutionPlan plan, const PlanLoadOptions& options) {
  return decode_loaded_execution_plan(fetch_execution_plan(std::move(plan), options), options);
}

// Downloads go through the caller's client, where the shorter overload has one built for the call.
LoadedBundleSet load_execution_plan(ExecutionPlan plan, const PlanLoadOptions& options,
                                    const ombrix_io::DownloadClient& client) {
  return decode_loaded_execution_plan(fetch_execution_plan(std::move(plan), options, client), options);
}

}  // namespace ombrix_products::runtime
