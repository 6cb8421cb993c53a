/*
 * Gives a canonical bundle id its readable text and its strict order. The order compares one field
 * at a time and stops at the first difference, running from the model down to the product. The
 * source takes part in the order but not in the text, so two ids that differ only there compare
 * unequal yet display alike.
 */
#include "ombrix_core/bundle.hpp"

namespace ombrix_core {
namespace {

// Sources in variant order, an absent source after all of them.
int source_rank(const std::optional<SourceId>& source) {
  return source ? static_cast<int>(source->index()) : static_cast<int>(SourceId::kCount);
}

}  // namespace

std::string_view display(CanonicalBundleDescriptor descriptor) {
  switch (descriptor) {
    case CanonicalBundleDescriptor::SurfaceAnalysis: return "surface_analysis";
    case CanonicalBundleDescriptor::PressureAnalysis: return "pressure_analysis";
    case CanonicalBundleDescriptor::NativeAnalysis: return "native_analysis";
  }
  // A value that matches no case gives an empty view.
  return {};
}

std::string CanonicalBundleId::display() const {
  // Hours are zero-padded to keep the widths even: hour 6 with forecast hour 12 reads "06z+f012".
  return fmt::format("{}@{}:{}{:02}z+f{:03}:{}", ombrix_core::display(descriptor), model.slug(),
                     cycle.date_yyyymmdd, cycle.hour_utc, forecast_hour, product);
}

std::strong_ordering operator<=>(const CanonicalBundleId& a, const CanonicalBundleId& b) {
  if (auto c = a.model.index() <=> b.model.index(); c != 0) return c;
  if (auto c = a.cycle <=> b.cycle; c != 0) return c;
  if (auto c = a.forecast_hour <=> b.forecast_hour; c != 0) return c;
  if (auto c = source_rank(a.source) <=> source_rank(b.source); c != 0) return c;
  if (auto c = a.descriptor <=> b.descriptor; c != 0) return c;
  return a.product <=> b.product;
}

}  // namespace ombrix_core
