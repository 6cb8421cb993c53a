/*
 * Pins the printed form of bundle identifiers and the order in which they sort. Both tests build
 * identifiers through one helper that fills the cycle by braces instead of calling new_cycle, so a
 * short date such as "2024" can serve as a sorting case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ombrix_core/bundle.hpp"

namespace ombrix_core {
namespace {

CanonicalBundleId bundle(ModelId model, std::string date, std::uint8_t hour, std::uint16_t fh,
                         std::optional<SourceId> source, CanonicalBundleDescriptor d, std::string product) {
  return CanonicalBundleId{model, CycleSpec{std::move(date), hour}, fh, source, d, std::move(product)};
}

TEST(CanonicalBundleId, DisplayForm) {
  using D = CanonicalBundleDescriptor;
  // The hour is padded to two digits and the forecast hour to at least three: 6 prints as 06 and
  // 12 as f012, while 1234 keeps its four digits. The Aws source of the second case does not
  // appear in its text.
  EXPECT_EQ(bundle(ModelId::RrfsA, "20240601", 6, 12, std::nullopt, D::NativeAnalysis, "nat-na").display(),
            "native_analysis@rrfs-a:2024060106z+f012:nat-na");
  EXPECT_EQ(bundle(ModelId::Hrrr, "20240601", 12, 3, SourceId::Aws, D::SurfaceAnalysis, "sfc").display(),
            "surface_analysis@hrrr:2024060112z+f003:sfc");
  EXPECT_EQ(bundle(ModelId::Gfs, "20240601", 0, 1234, std::nullopt, D::PressureAnalysis, "pgrb2.0p25").display(),
            "pressure_analysis@gfs:2024060100z+f1234:pgrb2.0p25");
}

// Neighbouring rows fix the precedence: model, date, hour, forecast hour, source, descriptor,
// product. A missing source sorts last, the reverse of std::optional's own ordering, where an
// empty value comes first.
TEST(CanonicalBundleId, OrdersMemberByMemberWithAbsentSourceLast) {
  using D = CanonicalBundleDescriptor;
  // Listed in their expected order.
  const std::vector<CanonicalBundleId> ordered = {
      bundle(ModelId::Hrrr, "2024", 0, 0, SourceId::Aws, D::SurfaceAnalysis, "sfc"),  // prefix date sorts first
      bundle(ModelId::Hrrr, "20240601", 0, 5, SourceId::Nomads, D::NativeAnalysis, "z"),
      bundle(ModelId::Hrrr, "20240601", 1, 0, SourceId::Aws, D::SurfaceAnalysis, "sfc"),
      bundle(ModelId::Hrrr, "20240601", 1, 3, SourceId::Aws, D::PressureAnalysis, "prs"),
      bundle(ModelId::Hrrr, "20240601", 1, 3, SourceId::Gdex, D::SurfaceAnalysis, "sfc"),
      bundle(ModelId::Hrrr, "20240601", 1, 3, std::nullopt, D::SurfaceAnalysis, "prs"),
      bundle(ModelId::Hrrr, "20240601", 1, 3, std::nullopt, D::SurfaceAnalysis, "sfc"),
      bundle(ModelId::Hrrr, "20240601", 1, 3, std::nullopt, D::NativeAnalysis, "a"),
      bundle(ModelId::Gfs, "20000101", 0, 0, SourceId::Aws, D::SurfaceAnalysis, "a"),
  };
  std::vector<CanonicalBundleId> shuffled(ordered.rbegin(), ordered.rend());
  std::swap(shuffled[1], shuffled[4]);
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, ordered);
}

}  // namespace
}  // namespace ombrix_core
