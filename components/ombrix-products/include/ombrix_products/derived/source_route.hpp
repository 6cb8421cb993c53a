#pragma once

// Where the fields of a product's map came from. The derived lane assigns its routes when it
// plans a batch; the direct lane reports the two direct routes for the maps it draws. The texts
// are the "source_route" of both lanes' reports.

#include <cstdint>
#include <string_view>

namespace ombrix_products::derived {

enum class DerivedSourceRoute : std::uint8_t {
  CanonicalDerived = 0,             // computed by the system from the decoded field sets
  DirectNativeExact = 1,            // a direct map of decoded native fields
  DirectNativeCompositeExact = 2,   // a direct composite panel of decoded native fields
  NativeExact = 3,                  // a native model diagnostic of the same meaning
  NativeProxy = 4,                  // a native model diagnostic standing in for the quantity
  CheapDerived = 5,
  BlockedNoFastRoute = 6,           // blocked; blockers are reported without a route
};

constexpr std::string_view derived_source_route_text(DerivedSourceRoute route) {
  switch (route) {
    case DerivedSourceRoute::CanonicalDerived: return "canonical_derived";
    case DerivedSourceRoute::DirectNativeExact: return "direct_native_exact";
    case DerivedSourceRoute::DirectNativeCompositeExact: return "direct_native_composite_exact";
    case DerivedSourceRoute::NativeExact: return "native_exact";
    case DerivedSourceRoute::NativeProxy: return "native_proxy";
    case DerivedSourceRoute::CheapDerived: return "cheap_derived";
    case DerivedSourceRoute::BlockedNoFastRoute: return "blocked_no_fast_route";
  }
  return "canonical_derived";
}

}  // namespace ombrix_products::derived
