/*
 * Checks how gridded surface fields become a core grid, and how a fetched model file reports where
 * it came from. One helper builds surface fields whose coordinate counts are independent of the
 * stated shape, so a bad shape can be made on purpose; the other builds a small fetched file with
 * a chosen source override. Two records also go through their JSON conversion, where the order of
 * the keys is compared too.
 */
#include <gtest/gtest.h>

#include "ombrix_core/error.hpp"
#include "ombrix_products/gridded/fetched_file.hpp"
#include "ombrix_products/gridded/field_sets.hpp"

namespace ombrix_products::gridded {
namespace {

using ombrix_core::OmbrixError;

// Nothing here ties the counts to nx and ny: surface(4, 3, 12, 11) is one longitude short of the
// 12 points a 4 by 3 grid needs.
SurfaceFields surface(std::uint64_t nx, std::uint64_t ny, std::size_t lat_count, std::size_t lon_count) {
  SurfaceFields s;
  s.nx = nx;
  s.ny = ny;
  for (std::size_t i = 0; i < lat_count; ++i) s.lat_deg.push_back(40.0 - 0.1 * static_cast<double>(i));
  for (std::size_t i = 0; i < lon_count; ++i) s.lon_deg.push_back(-100.0 + 0.1 * static_cast<double>(i));
  return s;
}

TEST(SurfaceFieldsCoreGrid, RefusesEmptyAndMismatchedShapes) {
  struct Case {
    SurfaceFields fields;
    const char* text;
  };
  // In the first two cases the counts agree with nx * ny = 0, so only the zero dimension can cause
  // the refusal. The last two miss 12 by one, each in a different array.
  const std::vector<Case> cases = {
      {surface(0, 3, 0, 0), "invalid grid shape: nx=0, ny=3"},
      {surface(4, 0, 0, 0), "invalid grid shape: nx=4, ny=0"},
      {surface(4, 3, 12, 11), "invalid grid shape: nx=4, ny=3"},
      {surface(4, 3, 13, 12), "invalid grid shape: nx=4, ny=3"},
  };
  for (const Case& c : cases) {
    try {
      c.fields.core_grid();
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const OmbrixError& e) {
      EXPECT_EQ(e.kind(), OmbrixError::Kind::InvalidGridShape);
      EXPECT_EQ(e.display(), c.text);
    }
  }
}

TEST(SurfaceFieldsCoreGrid, NarrowsCoordinatesToFloats) {
  const auto grid = surface(4, 3, 12, 12).core_grid();
  EXPECT_EQ(grid.nx, 4u);
  EXPECT_EQ(grid.ny, 3u);
  ASSERT_EQ(grid.lat_deg.size(), 12u);
  // Exact comparison works because both sides round a double to float: entry 5 is 40.0 - 0.1 * 5 =
  // 39.5.
  EXPECT_EQ(grid.lat_deg[5], static_cast<float>(40.0 - 0.5));
  EXPECT_EQ(grid.lon_deg[11], static_cast<float>(-100.0 + 1.1));
}

FetchedModelFile fetched_file(std::optional<ombrix_core::SourceId> override_source) {
  FetchedModelFile file;
  file.request.request = {ombrix_core::ModelId::Gfs, ombrix_core::CycleSpec::new_cycle("20240610", 12), 6,
                          "pgrb2.0p25"};
  file.request.source_override = override_source;
  file.fetched.result.resolved_source = ombrix_core::SourceId::Google;
  file.fetched.result.resolved_url = "https://example.invalid/gfs.t12z.pgrb2.0p25.f006";
  file.fetched.result.bytes = {1, 2, 3};
  return file;
}

TEST(FetchRuntimeInfo, ReportsThePlannedSideAndWhatServedIt) {
  const PlannedFetch planned{"pgrb2.0p25", ombrix_core::CanonicalBundleDescriptor::PressureAnalysis,
                             planner::PlannedFamilyKind::Pressure};
  // Without an override the requested source falls back to the one that served the file.
  const FetchRuntimeInfo without = fetched_file(std::nullopt).runtime_info(planned);
  EXPECT_EQ(without.requested_source, without.resolved_source);
  EXPECT_EQ(without.resolved_source, ombrix_core::SourceId::Google);
  const FetchRuntimeInfo with = fetched_file(ombrix_core::SourceId::Aws).runtime_info(planned);
  EXPECT_EQ(with.requested_source, ombrix_core::SourceId::Aws);

  // An ordered_json keeps insertion order, so the dumped text pins the order of the fields too.
  nlohmann::ordered_json j = with;
  EXPECT_EQ(j.dump(), R"({"planned_bundle":"pressure_analysis","planned_family":"pressure",)"
                      R"("planned_product":"pgrb2.0p25","resolved_native_product":"pgrb2.0p25",)"
                      R"("fetched_product":"pgrb2.0p25","requested_source":"Aws","resolved_source":"Google",)"
                      R"("resolved_url":"https://example.invalid/gfs.t12z.pgrb2.0p25.f006"})");
}

TEST(FetchedModelFile, BytesAreAViewOfTheFetchedBuffer) {
  const FetchedModelFile file = fetched_file(std::nullopt);
  // Equal pointers show that no copy was made, so the file has to outlive the view.
  EXPECT_EQ(file.bytes().data(), file.fetched.result.bytes.data());
  EXPECT_EQ(file.bytes().size(), 3u);
}

TEST(SharedTiming, JsonKeysInRecordOrder) {
  SharedTiming timing;
  timing.fetch_surface_ms = 12;
  timing.decode_pressure_cache_hit = true;
  nlohmann::ordered_json j = timing;
  // Only two fields are set, yet all ten keys must appear, the unset fetch records included.
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"fetch_surface_ms", "fetch_pressure_ms", "decode_surface_ms",
                                            "decode_pressure_ms", "fetch_surface_cache_hit",
                                            "fetch_pressure_cache_hit", "decode_surface_cache_hit",
                                            "decode_pressure_cache_hit", "surface_fetch", "pressure_fetch"}));
  EXPECT_EQ(j["fetch_surface_ms"], 12);
  EXPECT_EQ(j["decode_pressure_cache_hit"], true);
}

}  // namespace
}  // namespace ombrix_products::gridded
