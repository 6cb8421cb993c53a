#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/ids.hpp"

namespace ombrix_core {

enum class CanonicalBundleDescriptor : std::uint8_t { SurfaceAnalysis, PressureAnalysis, NativeAnalysis };

// "surface_analysis", "pressure_analysis", "native_analysis".
std::string_view display(CanonicalBundleDescriptor descriptor);

// The identity of one native GRIB file within an execution plan. Members in
// declaration order, which is also the ordering (an absent source sorts after
// every source).
struct CanonicalBundleId {
  ModelId model = ModelId::Hrrr;
  CycleSpec cycle;
  std::uint16_t forecast_hour = 0;
  std::optional<SourceId> source;
  CanonicalBundleDescriptor descriptor = CanonicalBundleDescriptor::SurfaceAnalysis;
  std::string product;

  // "{}@{}:{}{:02}z+f{:03}:{}": descriptor, model, date, cycle hour, forecast hour, product.
  std::string display() const;

  friend bool operator==(const CanonicalBundleId&, const CanonicalBundleId&) = default;
  friend std::strong_ordering operator<=>(const CanonicalBundleId& a, const CanonicalBundleId& b);
};

}  // namespace ombrix_core

template <>
struct fmt::formatter<ombrix_core::CanonicalBundleId> : fmt::formatter<std::string_view> {
  auto format(const ombrix_core::CanonicalBundleId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.display(), ctx);
  }
};
