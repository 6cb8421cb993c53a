#pragma once

// The execution planner: the file needs of every product of one model run, reduced to a plan in
// which each distinct file is listed once. Needs that resolve to the same canonical bundle share
// one planned bundle; bundles that need the same bytes share one fetch key. No I/O, no failures:
// a forecast hour nobody publishes is planned like any other and fails when fetched.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ombrix_core/bundle.hpp"
#include "ombrix_core/cycle.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_products/planner/planned_family.hpp"

namespace ombrix_products::planner {

// One need, as the product planners state it.
struct CanonicalBundleRequirement {
  // Replaces the model's default family for the descriptor (for example "nat-na").
  std::optional<std::string> native_product;
  // May differ from the builder's own hour (windowed products plan many hours in one builder).
  std::uint16_t forecast_hour = 0;
  ombrix_core::CanonicalBundleDescriptor descriptor = ombrix_core::CanonicalBundleDescriptor::SurfaceAnalysis;
};

// One need as merged into a bundle. Ordered by member; an absent text sorts first.
struct PlannedFamilyAlias {
  ombrix_core::CanonicalBundleDescriptor bundle = ombrix_core::CanonicalBundleDescriptor::SurfaceAnalysis;
  std::optional<std::string> native_product;
  std::optional<std::string> logical_family;

  friend bool operator==(const PlannedFamilyAlias&, const PlannedFamilyAlias&) = default;
  friend std::strong_ordering operator<=>(const PlannedFamilyAlias&, const PlannedFamilyAlias&) = default;
};

// The identity of one download: a bundle's id without its descriptor.
struct BundleFetchKey {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  ombrix_core::CycleSpec cycle;
  std::uint16_t forecast_hour = 0;
  std::optional<ombrix_core::SourceId> source;
  std::string product;

  friend bool operator==(const BundleFetchKey&, const BundleFetchKey&) = default;
  // Member by member; an absent source sorts after every source, as in bundle ids.
  friend std::strong_ordering operator<=>(const BundleFetchKey& a, const BundleFetchKey& b);
};

// One canonical bundle of the plan.
struct PlannedBundle {
  ombrix_core::CanonicalBundleId id;
  PlannedFetch planned;  // set by the need that created the bundle, never changed afterwards
  std::set<PlannedFamilyAlias> aliases;
  // What product planners that extract their own fields (the direct maps) read beyond the
  // family's own index entries: the whole file, or these entries (ExecutionPlanBuilder::also_read).
  bool whole_file = false;
  std::vector<std::string> extra_patterns;  // first-seen order, no repeats
  // Some need reads the family's own index entries (an empty list of them: the whole file);
  // a bundle only planners extracting their own fields asked for reads just what they name.
  bool family_entries = true;

  BundleFetchKey fetch_key() const;
  // Every logical family merged into the bundle, byte-wise sorted, without duplicates.
  std::vector<std::string> planned_family_slugs() const;
};

// The frozen plan: model, cycle and source are the same for every bundle, so the bundle list runs
// by forecast hour, then descriptor, then product text.
struct ExecutionPlan {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  ombrix_core::CycleSpec cycle;
  std::uint16_t forecast_hour = 0;
  std::optional<ombrix_core::SourceId> source;
  std::vector<PlannedBundle> bundles;

  // The distinct downloads, in key order.
  std::vector<BundleFetchKey> fetch_keys() const;
};

// The plan under construction for one model run; used by one thread.
class ExecutionPlanBuilder {
 public:
  ExecutionPlanBuilder(ombrix_core::ModelId model, ombrix_core::CycleSpec cycle, std::uint16_t forecast_hour,
                       std::optional<ombrix_core::SourceId> source);

  // Adds one need and returns the canonical id it was planned under.
  ombrix_core::CanonicalBundleId require_with_logical_family(const CanonicalBundleRequirement& requirement,
                                                             std::optional<std::string> logical_family);
  // The same need from a planner that names every message it reads through also_read: the
  // family's own index entries are not read on its account.
  ombrix_core::CanonicalBundleId require_extracted(const CanonicalBundleRequirement& requirement,
                                                   std::optional<std::string> logical_family);

  // Widens what the bundle's download holds: the whole file, or these index entries beside the
  // family's own. An id the builder did not plan is ignored.
  void also_read(const ombrix_core::CanonicalBundleId& id, bool whole_file, const std::vector<std::string>& patterns);

  ExecutionPlan build() &&;

  ombrix_core::ModelId model() const { return model_; }
  const ombrix_core::CycleSpec& cycle() const { return cycle_; }
  std::uint16_t forecast_hour() const { return forecast_hour_; }
  const std::optional<ombrix_core::SourceId>& source() const { return source_; }
  const std::map<ombrix_core::CanonicalBundleId, PlannedBundle>& bundles() const { return bundles_; }

 private:
  ombrix_core::ModelId model_;
  ombrix_core::CycleSpec cycle_;
  std::uint16_t forecast_hour_;
  std::optional<ombrix_core::SourceId> source_;
  std::map<ombrix_core::CanonicalBundleId, PlannedBundle> bundles_;

  ombrix_core::CanonicalBundleId require(const CanonicalBundleRequirement& requirement,
                                         std::optional<std::string> logical_family, bool family_entries);
};

}  // namespace ombrix_products::planner
