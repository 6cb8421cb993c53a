/*
 * Follows model bundles from an execution plan through fetching, decoding and the decode cache to
 * surface and pressure fields. Results are judged against ecCodes values read from the same served
 * files, against an earlier load, or against exact error texts. The cache tests depend on load
 * order: a first load fills the test's own folder, and later ones must hit it, miss it or recover
 * from damage. Other tests alter the loaded set or the GRIB bytes to show that a failure stays
 * with its bundle and that unfit input is refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "grib_reference.hpp"
#include "model_archive.hpp"
#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/gridded/surface.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace ombrix_products::runtime {
namespace {

using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::CycleSpec;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using planner::CanonicalBundleRequirement;
using testing_archive::archive;
using testing_reference::eccodes_field;
namespace gp = ombrix_core::grid_projection;
namespace fs = std::filesystem;

constexpr auto kSurfaceBundle = CanonicalBundleDescriptor::SurfaceAnalysis;
constexpr auto kPressureBundle = CanonicalBundleDescriptor::PressureAnalysis;
constexpr auto kNativeBundle = CanonicalBundleDescriptor::NativeAnalysis;
// Columns and rows of the archive's HRRR grid; one level is therefore 48 * 29 = 1392 values, the
// stride between levels in a volume.
constexpr std::size_t kNx = 48, kNy = 29;

// The plan has one forecast hour of its own and each need carries another, so a caller wanting a
// usable pair must give them the same hour.
ExecutionPlan plan_of(std::uint8_t cycle, std::uint16_t hour,
                      const std::vector<std::pair<CanonicalBundleDescriptor, std::uint16_t>>& needs) {
  planner::ExecutionPlanBuilder b(ModelId::Hrrr, CycleSpec::new_cycle(testing_archive::kDate, cycle), hour, SourceId::Aws);
  for (const auto& [descriptor, need_hour] : needs) b.require_with_logical_family(CanonicalBundleRequirement{std::nullopt, need_hour, descriptor}, std::nullopt);
  return std::move(b).build();
}

class DecodePlanTest : public testing::Test {
 protected:
  void SetUp() override {
    archive().server().reset();
    // Process id and test name in the folder keep tests that run side by side from sharing
    // entries. Removing the folder first clears what an earlier process with the same id may have
    // left.
    cache_ = fs::path(OMBRIX_TEST_BINARY_DIR) /
             ("decode-cache-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(cache_);
  }
  // One test takes write permission away from cache folders, which would stop remove_all from
  // emptying them, so owner rights are put back first. The iterator yields a folder before it
  // descends into it, so the rights are in place by the time it is opened. Errors are ignored
  // because a test may leave no folder at all.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(cache_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(cache_, ignored); it != fs::recursive_directory_iterator(); ++it) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(cache_, ignored);
  }

  // Loads the surface, pressure and native bundles of hour 6 of the 18z cycle with caching on.
  // Calling it twice in a test is what exercises the cache.
  LoadedBundleSet load_pair(gridded::PressureMembers members = gridded::PressureMembers::All) const {
    return load_execution_plan(plan_of(18, 6, {{kSurfaceBundle, 6}, {kPressureBundle, 6}, {kNativeBundle, 6}}), {cache_, true, members});
  }
  static fs::path served(const std::string& product) {
    const auto request = ombrix_test::run(ModelId::Hrrr, testing_archive::kDate, 18, 6, product);
    // The leading slash is cut off because joining an absolute path with / would discard root().
    return archive().root() / archive().path_of(request, SourceId::Aws).substr(1);
  }

  fs::path cache_;
};

// The archive's Lambert rows run south to north: point (row j, column i) of a decoded field is
// ecCodes' point (ny - 1 - j, i).
std::size_t file_index(std::size_t decoded) { return (kNy - 1 - decoded / kNx) * kNx + decoded % kNx; }

TEST_F(DecodePlanTest, HrrrPairDecodesOnTheNativeGridWithTheCommonLevels) {
  const LoadedBundleSet set = load_pair();
  // The streamed text is evaluated only if the assertion fails, and then the map has a first entry
  // to read.
  ASSERT_TRUE(set.bundle_failures.empty()) << set.bundle_failures.begin()->second;
  ASSERT_EQ(set.surface.size(), 1u);
  ASSERT_EQ(set.pressure.size(), 1u);  // the native bundle is fetched, not decoded
  const auto pair = set.require_surface_pressure_pair();
  ASSERT_TRUE(pair.ok()) << pair.error();
  const gridded::SurfaceFields& s = pair->surface->value;
  const gridded::PressureFields& p = pair->pressure->value;
  EXPECT_FALSE(pair->surface->cache_hit);

  EXPECT_EQ(s.nx, kNx);
  EXPECT_EQ(s.ny, kNy);
  EXPECT_EQ(s.projection, (ombrix_core::GridProjection{gp::LambertConformal{38.5, 38.5, -97.5}}));
  EXPECT_FALSE(s.orog_missing);
  // Specific humidity is missing at 700 hPa: it is not a common level.
  EXPECT_EQ(p.pressure_levels_hpa, (std::vector<double>{1000, 850, 500, 300}));
  // Vertical velocity is missing at 500 hPa, a common level: the member is absent, the rest stands.
  EXPECT_FALSE(p.omega_pa_s_3d);
  EXPECT_TRUE(p.absolute_vorticity_s_3d && p.cloud_ice_kgkg_3d && p.graupel_kgkg_3d);
  EXPECT_FALSE(p.pressure_3d_pa);

  const auto sfc = served("sfc");
  // This is the 2 m temperature message, despite the variable's name: it supplies the reference
  // coordinates and also the values that t2_k is compared with.
  const auto lat = eccodes_field(sfc, 0, 0, 0, 103, 2);
  const auto q2 = eccodes_field(sfc, 0, 1, 0, 103, 2);
  const auto t850 = eccodes_field(served("prs"), 0, 0, 0, 100, 85000);
  const std::size_t n = kNx * kNy;
  // A stride of 37 shares no factor with the row length of 48, so the samples move through
  // different columns as well as rows.
  for (std::size_t i = 0; i < n; i += 37) {
    // Decoded index 37 is row 0, column 37, which is file index 28 * 48 + 37 = 1381.
    const std::size_t f = file_index(i);
    EXPECT_NEAR(s.lat_deg[i], lat.latitudes[f], 1e-4) << i;
    // The reference may count longitudes from 0 to 360 while the decoded ones are signed: 262.5
    // becomes -97.5.
    EXPECT_NEAR(s.lon_deg[i], lat.longitudes[f] > 180 ? lat.longitudes[f] - 360 : lat.longitudes[f], 1e-4) << i;
    EXPECT_NEAR(s.t2_k[i], lat.values[f], 1e-9) << i;
    // The file holds specific humidity q and the decoded field is the mixing ratio q / (1 - q); q
    // = 0.01 gives about 0.0101.
    EXPECT_NEAR(s.q2_kgkg[i], q2.values[f] / (1 - q2.values[f]), 1e-12) << i;
    EXPECT_NEAR(p.temperature_c_3d[n + i], t850.values[f] - 273.15, 1e-9) << i;  // level 1 = 850 hPa
  }
}

TEST_F(DecodePlanTest, SecondLoadIsServedBitIdenticalFromTheCache) {
  const LoadedBundleSet first = load_pair();
  const LoadedBundleSet second = load_pair();
  const auto& s1 = first.surface.begin()->second;
  const auto& s2 = second.surface.begin()->second;
  const auto& p1 = first.pressure.begin()->second;
  const auto& p2 = second.pressure.begin()->second;
  EXPECT_FALSE(s1.cache_hit || p1.cache_hit);
  EXPECT_TRUE(s2.cache_hit && p2.cache_hit);
  // The entry's path can be worked out from the fetched request and the name "surface" alone.
  // Bundle 0 is the surface one.
  EXPECT_EQ(s2.cache_path, gridded::decode_cache_path(cache_, second.fetched_for(second.plan.bundles.at(0))->file.request, "surface"));
  EXPECT_EQ(s1.value, s2.value);  // member by member, every bit (the fixture has no missing points)
  EXPECT_EQ(p1.value, p2.value);
}

// A thermodynamic-only volume holds the five members bit for bit as the whole one and none of the
// optional ones, through a cache entry of its own on both sides: neither load is served the other's.
TEST_F(DecodePlanTest, ThermodynamicVolumeLeavesTheOptionalMembersOut) {
  using gridded::PressureMembers;
  // Both orders are needed: an entry shared by the two kinds would serve the second load a volume
  // with too few members in one order and too many in the other.
  for (const auto order : {std::array{PressureMembers::Thermodynamic, PressureMembers::All},
                           std::array{PressureMembers::All, PressureMembers::Thermodynamic}}) {
    // Without this the second round would hit the entries stored by the first, and the check that
    // neither load was cached would fail.
    fs::remove_all(cache_);
    const LoadedBundleSet first = load_pair(order[0]);
    const LoadedBundleSet second = load_pair(order[1]);
    const auto& thermo = (order[0] == PressureMembers::Thermodynamic ? first : second).pressure.begin()->second;
    const auto& whole = (order[0] == PressureMembers::All ? first : second).pressure.begin()->second;
    EXPECT_FALSE(thermo.cache_hit || whole.cache_hit);
    EXPECT_NE(thermo.cache_path, whole.cache_path);
    // Shows that the whole volume really has optional members; if it had none, the comparison
    // below would prove nothing.
    ASSERT_TRUE(whole.value.absolute_vorticity_s_3d && whole.value.graupel_kgkg_3d);
    // The expected volume is the whole one with each member in the optional table reset, so a
    // member added to that table is covered here too.
    gridded::PressureFields expected = whole.value;
    for (const auto& m : gridded::kOptionalPressureMembers) (expected.*m.member).reset();
    EXPECT_EQ(thermo.value, expected);
    // The thermodynamic entry must still be there after both loads, whichever of them came last.
    EXPECT_TRUE(load_pair(PressureMembers::Thermodynamic).pressure.begin()->second.cache_hit);
  }
}

TEST_F(DecodePlanTest, DamagedEntryIsQuarantinedAndDecodedAfresh) {
  const LoadedBundleSet first = load_pair();
  const fs::path entry = first.pressure.begin()->second.cache_path;
  {
    // Opening for both reading and writing keeps the file's content. Reading the byte moves the
    // position on, so it is set back before the write, and flipping one bit is certain to change
    // the byte. The block closes the stream, so the damage is on disk before the next load.
    std::fstream f(entry, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-100, std::ios::end);
    const char byte = static_cast<char>(f.get());
    f.seekp(-100, std::ios::end);
    f.put(static_cast<char>(byte ^ 0x01));
  }
  const LoadedBundleSet second = load_pair();
  const auto& p = second.pressure.begin()->second;
  EXPECT_FALSE(p.cache_hit);
  EXPECT_EQ(p.value, first.pressure.begin()->second.value);
  std::vector<std::string> quarantined;
  // The damaged entry is expected beside the original under a longer name that gives the reason,
  // and there must be exactly one.
  for (const auto& e : fs::directory_iterator(entry.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("pressure.bin.corrupt-")) quarantined.push_back(name);
  }
  ASSERT_EQ(quarantined.size(), 1u);
  EXPECT_TRUE(quarantined[0].starts_with("pressure.bin.corrupt-payload_attestation_mismatch-")) << quarantined[0];
  EXPECT_TRUE(load_pair().pressure.begin()->second.cache_hit);  // stored again
}

TEST_F(DecodePlanTest, CacheThatCannotBeWrittenNeverFailsTheDecode) {
  const LoadedBundleSet reference = load_pair();
  const fs::path decoded = reference.surface.begin()->second.cache_path.parent_path();
  const fs::path other_decoded = reference.pressure.begin()->second.cache_path.parent_path();

  // A read-only decoded folder without entries (root may still write there: then it is a miss).
  for (const auto& folder : {decoded, other_decoded}) {
    // Entries go first for two reasons: an entry left in place could still be read and give a hit,
    // and deleting it needs the write permission taken away on the next line.
    for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  LoadedBundleSet set = load_pair();
  ASSERT_TRUE(set.bundle_failures.empty()) << set.bundle_failures.begin()->second;
  EXPECT_EQ(set.surface.begin()->second.value, reference.surface.begin()->second.value);
  EXPECT_EQ(set.pressure.begin()->second.value, reference.pressure.begin()->second.value);
  // Only the miss is checked here, not a cache error, since under root the store may succeed.
  EXPECT_FALSE(set.surface.begin()->second.cache_hit);

  // A decoded "folder" that is a file: nothing can be stored, the failure is reported beside the value.
  for (const auto& folder : {decoded, other_decoded}) {
    // Write permission has to return before the folder's content can be removed.
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder);
    // The temporary stream closes at the end of the statement, so the blocking file is complete
    // before the load.
    std::ofstream(folder) << "not a folder";
  }
  set = load_pair();
  ASSERT_TRUE(set.bundle_failures.empty()) << set.bundle_failures.begin()->second;
  const auto& s = set.surface.begin()->second;
  EXPECT_FALSE(s.cache_hit);
  ASSERT_TRUE(s.cache_error.has_value());
  EXPECT_EQ(s.value, reference.surface.begin()->second.value);
  EXPECT_EQ(set.pressure.begin()->second.value, reference.pressure.begin()->second.value);
}

TEST_F(DecodePlanTest, SurfaceGeometryOfARun) {
  const ombrix_models::LatestAvailableRun run{CycleSpec::new_cycle(testing_archive::kDate, 18), ModelId::Hrrr, SourceId::Aws};
  // Without a product name the surface product is chosen by the planner, which must arrive at
  // "sfc".
  const auto geometry = gridded::load_surface_geometry_from_latest(run, 6, std::nullopt, cache_, true);
  EXPECT_EQ(geometry.planned.product, "sfc");
  EXPECT_EQ(geometry.grid.nx, kNx);
  EXPECT_EQ(geometry.grid.ny, kNy);
  // The grid keeps coordinates as float and the surface as double, so the double is narrowed
  // before the exact comparison.
  EXPECT_EQ(geometry.grid.lat_deg[0], static_cast<float>(geometry.surface.value.lat_deg[0]));
  EXPECT_FALSE(geometry.surface.cache_hit);
  // Naming the product outright leads to the same cache entry as leaving it to the planner.
  EXPECT_TRUE(gridded::load_surface_geometry_from_latest(run, 6, "sfc", cache_, true).surface.cache_hit);
  // Failure is thrown here, whereas load_execution_plan records it in the set's failure maps.
  EXPECT_THROW(gridded::load_surface_geometry_from_latest(run, 9, std::nullopt, cache_, true), std::exception);
}

TEST_F(DecodePlanTest, MissingBundlesBecomeReasons) {
  // 21z publishes only the surface file of f007.
  const LoadedBundleSet set = load_execution_plan(plan_of(21, 7, {{kSurfaceBundle, 7}, {kPressureBundle, 7}}), {cache_, false});
  ASSERT_EQ(set.surface.size(), 1u);
  EXPECT_TRUE(set.pressure.empty());
  // Bundles keep the order in which plan_of required them, so index 1 is the pressure bundle.
  const PlannedBundle& pressure = set.plan.bundles.at(1);
  const auto failure = set.bundle_failure(pressure);
  ASSERT_TRUE(failure.has_value());
  // A bundle that was not fetched gives the fetch failure's text unchanged as its own reason.
  EXPECT_EQ(*failure, set.fetch_failures.begin()->second);
  EXPECT_EQ(set.fetched_for(pressure), nullptr);
  EXPECT_FALSE(set.surface.begin()->second.cache_hit);
  EXPECT_FALSE(fs::exists(set.surface.begin()->second.cache_path));  // caching off writes nothing

  const auto pair = set.require_surface_pressure_pair();
  ASSERT_FALSE(pair.ok());
  EXPECT_EQ(pair.error(),
            "surface/pressure pair unavailable; surface bundle missing decoded payload (fetched=true, decoded=true, "
            "fetch_key=sfc); pressure bundle failed: " + *failure);

  // The same set asked for an hour without planned bundles.
  LoadedBundleSet other = load_execution_plan(plan_of(21, 7, {{kSurfaceBundle, 7}, {kPressureBundle, 7}}), {cache_, false});
  // The set's hour changes while its bundles stay at f007, so the lookup by hour finds neither of
  // them.
  other.forecast_hour = 6;
  EXPECT_EQ(other.require_surface_pressure_pair().error(),
            "surface/pressure pair unavailable; surface bundle not planned for f006; pressure bundle not planned for f006");

  // A bundle whose key is in neither map.
  const auto surface_id = other.plan.bundles.at(0).id;
  // The plan keeps its bundles but both the fetched files and the fetch failures are gone, so
  // decoding has to supply a reason itself.
  other.fetched.clear();
  other.fetch_failures.clear();
  other = decode_loaded_execution_plan(std::move(other), {cache_, false});
  EXPECT_EQ(other.bundle_failures.at(surface_id), "planner missed fetch for bundle " + surface_id.display());
  EXPECT_TRUE(other.surface.empty());
}

// The bundles of a plan decode side by side but are kept as if one by one: a volume whose grid is
// not its hour's surface grid is refused for that bundle alone, the surface being kept.
TEST_F(DecodePlanTest, AVolumeOffItsSurfaceGridIsRefusedAndTheSurfaceKept) {
  LoadedBundleSet set = load_pair();
  const auto surface_id = set.plan.bundles.at(0).id;
  const auto pressure_id = set.plan.bundles.at(1).id;
  // The replacement below goes into bundle 0, so the test stops here if that is not the surface.
  ASSERT_EQ(surface_id.descriptor, kSurfaceBundle);
  ASSERT_EQ(pressure_id.descriptor, kPressureBundle);
  // The surface file of the hour replaced by a global model's file, on another grid.
  std::ifstream in(archive().root() /
                       archive().path_of(ombrix_test::run(ModelId::Gfs, testing_archive::kDate, 18, 6, "pgrb2.0p25"),
                                         SourceId::Aws).substr(1),
                   std::ios::binary);
  // Only the bytes are exchanged; the request still names the HRRR surface file, so the mismatch
  // can be noticed only after decoding.
  set.fetched.at(set.plan.bundles.at(0).fetch_key()).file.fetched.result.bytes =
      std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Caching is off because load_pair has just stored the real surface, and a hit on that entry
  // would hide the replaced bytes.
  set = decode_loaded_execution_plan(std::move(set), {cache_, false});
  // Asserted before at() below, which would throw if the surface had been dropped along with the
  // volume.
  ASSERT_EQ(set.surface.count(surface_id), 1u) << set.bundle_failures.begin()->second;
  const auto& other = set.surface.at(surface_id).value;
  EXPECT_EQ(set.bundle_failures.at(pressure_id),
            fmt::format("pressure decode shape {}x{} did not match surface shape {}x{}", kNx, kNy, other.nx, other.ny));
  EXPECT_TRUE(set.pressure.empty());
}

TEST_F(DecodePlanTest, PressureDecodeRefusals) {
  // A file that cannot be opened comes back as an empty vector, not as an error.
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  const auto sfc = read(served("sfc"));
  const auto prs = read(served("prs"));
  const auto nat = read(served("nat"));
  const auto error_of = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "accepted";
  };
  // The native file serves as a valid GRIB file whose messages are not on pressure levels.
  EXPECT_EQ(error_of([&] { gridded::decode_pressure_with_shape(nat); }), "pressure family had no isobaric GRIB messages");
  std::vector<std::uint8_t> two_grids = prs;  // an HRRR-like file followed by a GFS-like one
  const auto gfs = read(archive().root() /
                        archive().path_of(ombrix_test::run(ModelId::Gfs, testing_archive::kDate, 18, 6, "pgrb2.0p25"),
                                          SourceId::Aws).substr(1));
  // GRIB messages carry their own lengths and grids, so two files joined end to end still read as
  // one.
  two_grids.insert(two_grids.end(), gfs.begin(), gfs.end());
  EXPECT_EQ(error_of([&] { gridded::decode_pressure_with_shape(two_grids); }),
            "pressure family contained inconsistent grid shapes");
  EXPECT_EQ(error_of([&] { gridded::load_or_decode_surface({}, prs, {}, false); }),
            "missing GRIB message for requested candidates");
  const auto prs_file = fieldcodec::grib2::parser::Grib2File::view_bytes(prs);
  EXPECT_EQ(error_of([&] { gridded::decode_orography(prs_file.messages); }),
            "missing surface orography/geopotential-height field");
  EXPECT_EQ(error_of([&] { gridded::decode_surface_mixing_ratio(prs_file.messages, {}, {}); }),
            "missing 2m specific humidity/dewpoint/RH field for surface thermodynamics");
  // The cut falls at half the byte count, wherever that lies within a message, so a refusal is
  // required but its text is not fixed.
  const std::vector<std::uint8_t> truncated(prs.begin(), prs.begin() + static_cast<std::ptrdiff_t>(prs.size() / 2));
  EXPECT_NE(error_of([&] { gridded::decode_pressure_with_shape(truncated); }), "accepted");
  EXPECT_NE(error_of([&] { gridded::load_or_decode_surface({}, truncated, {}, false); }), "accepted");

  // The volume against its surface grid.
  const auto decoded = gridded::decode_pressure_with_shape(prs);
  EXPECT_EQ(decoded.shape, (gridded::GridShape{kNx, kNy}));
  EXPECT_NO_THROW(gridded::validate_pressure_decode_against_surface(decoded.fields, decoded.shape, kNx, kNy));
  // Without a shape the check rests on the field lengths: 48 * 29 * 4 levels = 5568 values.
  EXPECT_NO_THROW(gridded::validate_pressure_decode_against_surface(decoded.fields, std::nullopt, kNx, kNy));
  // The fields do fit 48x29 here; the stated shape alone is off by a row and must be enough for a
  // refusal.
  EXPECT_EQ(error_of([&] {
              gridded::validate_pressure_decode_against_surface(decoded.fields, gridded::GridShape{kNx, kNy - 1}, kNx, kNy);
            }),
            "pressure decode shape 48x28 did not match surface shape 48x29");
  // With no shape to compare, the 5568 values are measured against 48 * 28 * 4 = 5376.
  EXPECT_EQ(error_of([&] { gridded::validate_pressure_decode_against_surface(decoded.fields, std::nullopt, kNx, kNy - 1); }),
            "pressure decode fields did not match the surface grid shape");
  auto longer = decoded.fields;
  // The required members still fit, so this shows that optional members are measured as well, and
  // named in the error.
  longer.absolute_vorticity_s_3d->push_back(0.0);
  EXPECT_EQ(error_of([&] { gridded::validate_pressure_decode_against_surface(longer, std::nullopt, kNx, kNy); }),
            "pressure decode optional field absolute_vorticity_s_3d did not match the surface grid shape");

  // The cropped decode keeps the native values of the window.
  const gridded::GridWindow window{10, 20, 5, 8};
  const auto cropped = gridded::decode_pressure_cropped_with_shape(prs, window);
  EXPECT_EQ(cropped.shape, (gridded::GridShape{10, 3}));
  EXPECT_EQ(cropped.fields.temperature_c_3d,
            gridded::crop_3d_values(decoded.fields.temperature_c_3d, kNx, kNy, 4, window));
  // The window ends at column 50 on a grid of 48. It must be refused, not clipped as the padded
  // windows of an extent are.
  EXPECT_EQ(error_of([&] { gridded::decode_pressure_cropped_with_shape(prs, {40, 50, 0, 3}); }),
            "crop window x 40..50, y 0..3 does not fit a 48x29 grid");
  const auto surface = gridded::load_or_decode_surface({}, sfc, {}, false).value;
  // The whole file (the plan fetches only the messages it decodes) holds the model's own CAPE and PBL height.
  ASSERT_TRUE(surface.native_sbcape_jkg && surface.native_mlcape_jkg && surface.native_mucape_jkg && surface.native_pblh_m);
  // Equal fields would suggest that one CAPE message had been taken for both parcels.
  EXPECT_NE(*surface.native_mlcape_jkg, *surface.native_mucape_jkg);
  const auto cropped_surface = gridded::load_or_decode_surface_cropped({}, sfc, {}, false, window).value;
  EXPECT_EQ(cropped_surface.nx, 10u);
  EXPECT_EQ(cropped_surface.ny, 3u);
  EXPECT_EQ(cropped_surface.q2_kgkg.size(), 30u);
  // Cropping while decoding and cropping the finished fields must agree in every member, including
  // derived ones such as the mixing ratio.
  EXPECT_EQ(cropped_surface, gridded::crop_surface_fields(surface, window));
}

}  // namespace
}  // namespace ombrix_products::runtime

namespace ombrix_products::runtime {
namespace {

// The served file without the messages whose inventory entry (variable, level) is listed.
std::vector<std::uint8_t> without(const fs::path& grib, const std::vector<std::pair<std::string, std::string>>& dropped) {
  std::ifstream in(grib, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::uint8_t> out;
  // The index drives the copy: each entry gives the offset and length of a message, and those kept
  // are appended whole and in order. With an empty drop list all indexed messages are copied.
  for (const auto& entry : testing_archive::read_idx(grib)) {
    // Variable and level must both match, so dropping HGT at the surface leaves HGT on the
    // pressure levels.
    if (std::find(dropped.begin(), dropped.end(), std::pair{entry.variable, entry.level}) != dropped.end()) continue;
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(entry.offset),
               file.begin() + static_cast<std::ptrdiff_t>(entry.offset + entry.length));
  }
  return out;
}

TEST_F(DecodePlanTest, FallbacksOfFilesLackingAField) {
  // No terrain: zeros, flagged, never a failure.
  const auto no_terrain = gridded::load_or_decode_surface({}, without(served("sfc"), {{"HGT", "surface"}}), {}, false).value;
  EXPECT_TRUE(no_terrain.orog_missing);
  EXPECT_EQ(no_terrain.orog_m, std::vector<double>(kNx * kNy, 0.0));

  // Moisture from relative humidity alone; an RH level whose temperature is missing is left out
  // instead of failing the volume.
  std::vector<std::pair<std::string, std::string>> dropped = {{"TMP", "300 mb"}};
  // With specific humidity and dew point gone from these five levels, relative humidity is the
  // moisture source left.
  for (const char* level : {"1000 mb", "850 mb", "700 mb", "500 mb", "300 mb"}) {
    dropped.emplace_back("SPFH", level);
    dropped.emplace_back("DPT", level);
  }
  const auto from_rh = gridded::decode_pressure_with_shape(without(served("prs"), dropped)).fields;
  // 700 hPa appears here although the specific humidity volume lacks it, and 300 hPa drops out
  // with its temperature.
  EXPECT_EQ(from_rh.pressure_levels_hpa, (std::vector<double>{1000, 850, 700, 500}));
  const auto from_q = gridded::decode_pressure_with_shape(without(served("prs"), {})).fields;
  // The archive's humidities describe one moist state: the mixing ratios agree within the RH
  // field's packing (850 hPa is level 1 of both volumes).
  const std::size_t n = kNx * kNy;
  for (std::size_t i = 0; i < n; i += 41) {
    // Level 1 is compared because it is 850 hPa in both; level 2 would set 500 hPa against 700
    // hPa.
    const double q = from_q.qvapor_kgkg_3d[n + i], r = from_rh.qvapor_kgkg_3d[n + i];
    // For q = 0.01 the tolerance is 0.0002 + 0.00002 = 0.00022; the fixed part keeps it from
    // vanishing where the air is dry.
    EXPECT_NEAR(r, q, 0.02 * q + 2e-5) << i;
  }
}

}  // namespace
}  // namespace ombrix_products::runtime
