#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ombrix_core/bundle.hpp"

namespace ombrix_products::planner {

// The loader family a planned file goes through; one per bundle descriptor, in descriptor order.
enum class PlannedFamilyKind : std::uint8_t { Surface, Pressure, Native };

// "surface", "pressure", "native".
std::string_view display(PlannedFamilyKind family);

// The family at the descriptor's position: surface analysis gives Surface, and so on.
PlannedFamilyKind family_of(ombrix_core::CanonicalBundleDescriptor descriptor);

// The planned side of one download: the native product the plan asked for, and the descriptor
// and loader family of the need that created the bundle.
struct PlannedFetch {
  std::string product;
  ombrix_core::CanonicalBundleDescriptor bundle = ombrix_core::CanonicalBundleDescriptor::SurfaceAnalysis;
  PlannedFamilyKind family = PlannedFamilyKind::Surface;

  friend bool operator==(const PlannedFetch&, const PlannedFetch&) = default;
};

}  // namespace ombrix_products::planner
