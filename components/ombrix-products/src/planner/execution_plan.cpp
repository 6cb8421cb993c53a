/*
 * Gathers the bundle requirements of one model run and forecast setup into a plan in which each
 * canonical bundle appears once, however many products ask for it. The builder resolves each
 * requirement to a bundle id, merges repeats into the same entry and records who asked as aliases.
 * Extra reads can be attached only to a bundle already required, and build then moves everything
 * out and ends the builder's use. The finished plan can reduce its bundles further to distinct
 * fetch keys.
 */
#include "ombrix_products/planner/execution_plan.hpp"

#include <algorithm>

#include "ombrix_models/urls.hpp"

namespace ombrix_products::planner {

using ombrix_core::CanonicalBundleDescriptor;

std::string_view display(PlannedFamilyKind family) {
  switch (family) {
    case PlannedFamilyKind::Surface: return "surface";
    case PlannedFamilyKind::Pressure: return "pressure";
    case PlannedFamilyKind::Native: return "native";
  }
  // Reached only by a value outside the enumerators, which yields empty text.
  return {};
}

PlannedFamilyKind family_of(CanonicalBundleDescriptor descriptor) {
  switch (descriptor) {
    case CanonicalBundleDescriptor::SurfaceAnalysis: return PlannedFamilyKind::Surface;
    case CanonicalBundleDescriptor::PressureAnalysis: return PlannedFamilyKind::Pressure;
    case CanonicalBundleDescriptor::NativeAnalysis: return PlannedFamilyKind::Native;
  }
  return PlannedFamilyKind::Surface;
}

namespace {

// Sources in variant order, an absent source after all of them (as bundle ids order them).
int source_rank(const std::optional<ombrix_core::SourceId>& source) {
  return source ? static_cast<int>(source->index()) : static_cast<int>(ombrix_core::SourceId::kCount);
}

}  // namespace

// Orders by model, cycle, hour, source and product, the first difference deciding. The std::set in
// fetch_keys depends on this: keys equal in all five fields count as one.
std::strong_ordering operator<=>(const BundleFetchKey& a, const BundleFetchKey& b) {
  if (auto c = a.model.index() <=> b.model.index(); c != 0) return c;
  if (auto c = a.cycle <=> b.cycle; c != 0) return c;
  if (auto c = a.forecast_hour <=> b.forecast_hour; c != 0) return c;
  if (auto c = source_rank(a.source) <=> source_rank(b.source); c != 0) return c;
  return a.product <=> b.product;
}

BundleFetchKey PlannedBundle::fetch_key() const {
  return BundleFetchKey{id.model, id.cycle, id.forecast_hour, id.source, id.product};
}

// Sorted and without repeats, thanks to the set; aliases with no logical family are skipped.
std::vector<std::string> PlannedBundle::planned_family_slugs() const {
  std::set<std::string> slugs;
  for (const PlannedFamilyAlias& alias : aliases) {
    if (alias.logical_family) slugs.insert(*alias.logical_family);
  }
  return {slugs.begin(), slugs.end()};
}

// Bundles that agree on all five key fields yield a single key, so the result can be shorter than
// the list of bundles.
std::vector<BundleFetchKey> ExecutionPlan::fetch_keys() const {
  std::set<BundleFetchKey> keys;
  for (const PlannedBundle& bundle : bundles) keys.insert(bundle.fetch_key());
  return {keys.begin(), keys.end()};
}

ExecutionPlanBuilder::ExecutionPlanBuilder(ombrix_core::ModelId model, ombrix_core::CycleSpec cycle,
                                           std::uint16_t forecast_hour, std::optional<ombrix_core::SourceId> source)
    : model_(model), cycle_(std::move(cycle)), forecast_hour_(forecast_hour), source_(source) {}

ombrix_core::CanonicalBundleId ExecutionPlanBuilder::require_with_logical_family(
    const CanonicalBundleRequirement& requirement, std::optional<std::string> logical_family) {
  return require(requirement, std::move(logical_family), true);
}

// Differs from require_with_logical_family only in not asking for family entries; it does not
// cancel an earlier request for them.
ombrix_core::CanonicalBundleId ExecutionPlanBuilder::require_extracted(const CanonicalBundleRequirement& requirement,
                                                                       std::optional<std::string> logical_family) {
  return require(requirement, std::move(logical_family), false);
}

ombrix_core::CanonicalBundleId ExecutionPlanBuilder::require(const CanonicalBundleRequirement& requirement,
                                                             std::optional<std::string> logical_family,
                                                             bool family_entries) {
  // The catalogue's resolution also settles the product text: the override, else the model's
  // family for the descriptor.
  ombrix_core::CanonicalBundleId id = ombrix_models::resolve_canonical_bundle_id(
      model_, cycle_, requirement.forecast_hour, source_, requirement.descriptor, requirement.native_product);
  // Finds the existing entry or makes an empty one, so the fields below are filled only the first
  // time an id is seen.
  auto [it, created] = bundles_.try_emplace(id);
  PlannedBundle& bundle = it->second;
  if (created) {
    bundle.id = id;
    bundle.planned = PlannedFetch{id.product, requirement.descriptor, family_of(requirement.descriptor)};
    bundle.family_entries = family_entries;
  } else {
    // Once any requirement wants the family entries, the bundle keeps them, whatever the order of
    // calls.
    bundle.family_entries = bundle.family_entries || family_entries;
  }
  bundle.aliases.insert(PlannedFamilyAlias{requirement.descriptor, requirement.native_product, std::move(logical_family)});
  return id;
}

// Widens what is read from a bundle already required; an unknown id is ignored, so require has to
// come first. Patterns keep their first-seen order without repeats.
void ExecutionPlanBuilder::also_read(const ombrix_core::CanonicalBundleId& id, bool whole_file,
                                     const std::vector<std::string>& patterns) {
  const auto it = bundles_.find(id);
  if (it == bundles_.end()) return;
  PlannedBundle& bundle = it->second;
  bundle.whole_file = bundle.whole_file || whole_file;
  for (const std::string& pattern : patterns) {
    if (std::find(bundle.extra_patterns.begin(), bundle.extra_patterns.end(), pattern) == bundle.extra_patterns.end()) {
      bundle.extra_patterns.push_back(pattern);
    }
  }
}

// Callable only on an rvalue, because it moves the cycle and the bundles out of the builder.
ExecutionPlan ExecutionPlanBuilder::build() && {
  ExecutionPlan plan{model_, std::move(cycle_), forecast_hour_, source_, {}};
  plan.bundles.reserve(bundles_.size());
  for (auto& [id, bundle] : bundles_) plan.bundles.push_back(std::move(bundle));
  bundles_.clear();
  return plan;
}

}  // namespace ombrix_products::planner
