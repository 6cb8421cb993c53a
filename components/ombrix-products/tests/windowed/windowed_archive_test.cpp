// The windowed hour loaders and render jobs on HRRR-like surface files F001-F006 written by
// ecCodes and served by the loopback archive server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <algorithm>
#include <sstream>

#include <tbb/task_arena.h>

#include "fieldcodec/grib2/grid.hpp"
#include "fieldcodec/grib2/parser.hpp"
#include "fieldcodec/grib2/unpack.hpp"
#include "model_archive.hpp"
#include "ombrix_products/windowed/lane.hpp"
#include "ombrix_products/windowed/loaders.hpp"
#include "ombrix_products/windowed/render.hpp"
#include "temp_folder.hpp"

#include <map>
#include <set>

namespace ombrix_products::windowed {
namespace {

using namespace windowed_decoder;
using ombrix_core::CycleSpec;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using P = HrrrWindowedProduct;

// The grid size is repeated as --nx and --ny in the archive arguments below, and the failure texts
// checked further down spell out 40x24 and 960 values (40 * 24). A change here has to be made in
// those places too.
constexpr std::uint16_t kNx = 40, kNy = 24;

// Generator arguments, one string per model run. The 18Z run stops at F006, so a test that needs
// later hours has to switch to the 12Z run, which reaches F048.
const std::vector<std::string>& windowed_runs() {
  static const std::vector<std::string> runs = {
      " --model hrrr --cycles 18 --hours 1-6 --files sfc --sources aws --nx 40 --ny 24",
      // A whole 48-hour run, for the windows of the second day.
      " --model hrrr --cycles 12 --hours 1-48 --files sfc --sources aws --nx 40 --ny 24"};
  return runs;
}

// Built on the first call and then shared by the tests of this process. The written files are
// copied under the server's own root, so a test can move a served file without touching the
// written archive. It has to put the file back, because later tests read the same copy.
ombrix_test::LocalArchive& archive() {
  static const std::unique_ptr<ombrix_test::LocalArchive> shared = [] {
    auto created = std::make_unique<ombrix_test::LocalArchive>();
    std::filesystem::copy(testing_archive::written_archive("windowed_archive", windowed_runs()), created->root(),
                          std::filesystem::copy_options::recursive);
    return created;
  }();
  return *shared;
}

// Path on disk of the 18Z surface file for an hour. The first character of the URL path is dropped
// because joining a path that starts with a slash would discard the root.
std::filesystem::path served_file(std::uint16_t hour) {
  const auto request = ombrix_test::run(ModelId::Hrrr, testing_archive::kDate, 18, hour, "sfc");
  return archive().root() / archive().path_of(request, SourceId::Aws).substr(1);
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a script through the shell and returns what it printed to standard output. A pipe that does
// not open or a non-zero exit status throws, so a Python error cannot pass for an empty answer.
// Standard error is not captured and goes to the test's own.
std::string run_python(const std::string& code) {
  testing::TempFolder dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the interpreter opens the script.
  std::ofstream(dir / "oracle.py") << code;
  const std::string command = std::string(OMBRIX_PYTHON) + " '" + (dir / "oracle.py").string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pipe == nullptr || ::pclose(pipe) != 0) throw std::runtime_error("python oracle failed: " + out);
  return out;
}

// Gives each test fresh cache and output folders and a request for F006 of the 18Z run, which the
// tests then alter. Starting from an empty cache is what lets them expect a miss on the first load
// and a hit on the second.
class WindowedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The archive server outlives a single test. Tests that count requests in its log need to
    // start without those of the test before.
    archive().server().reset();
    request_.date_yyyymmdd = testing_archive::kDate;
    request_.domain = {"plains", {-106.0, -88.0, 30.0, 46.0}};
    request_.cache_root = cache_.path();
    request_.out_dir = out_.path();
    request_.width = 900;
    request_.height = 700;
    request_.cycle_utc = 18;
    request_.forecast_hour = 6;
  }

  // Downloads what a plan needs into the same cache root that the loaders get through request_. An
  // hour that cannot be downloaded does not throw here; the loader reports it later as that hour's
  // failure. The use_cache flag is read at the time of the call, so set it beforehand.
  runtime::LoadedBundleSet fetch(const HrrrWindowedPlan& plan, std::uint16_t f = 6) {
    auto built = windowed_execution_plan(ModelId::Hrrr, CycleSpec::new_cycle(testing_archive::kDate, 18), f,
                                         SourceId::Aws, plan);
    return runtime::fetch_execution_plan(std::move(built), {cache_.path(), request_.use_cache});
  }

  testing::TempFolder cache_;
  testing::TempFolder out_;
  HrrrWindowedBatchRequest request_;
};

TEST_F(WindowedArchiveTest, LoadersReadEveryFamilyNorthToSouth) {
  const auto plan = plan_windowed_products({P::QpfTotal, P::Uh25kmRunMax, P::Wind10mRunMax}, 6);
  HrrrWindowedPlan all = plan;
  // The snapshot hours are set by hand so that one fetch covers the fourth family as well.
  all.surface_snapshot_hours = {1, 2, 3, 4, 5, 6};
  const auto loaded = fetch(all);
  // The loaders compare this shape with the grid they decode, and an hour that differs becomes a
  // failure text instead of a decode.
  const GridShape shape{kNx, kNy};
  const auto apcp = load_apcp_hours_from_plan(&loaded, request_, all.apcp_hours, shape);
  const auto uh = load_uh_hours_from_plan(&loaded, request_, all.uh_hours, shape);
  const auto wind = load_wind10m_hours_from_plan(&loaded, request_, all.wind_hours, shape);
  const auto snap = load_surface_snapshot_hours_from_plan(&loaded, request_, all.surface_snapshot_hours, shape);

  ASSERT_EQ(apcp.decodes.size(), 6u);
  // Each hour maps to either a decode or a failure text. std::get throws if the hour failed, which
  // ends the test at this point.
  const auto& f1 = std::get<HrrrApcpDecode>(apcp.decodes.at(1));
  ASSERT_EQ(f1.records.size(), 1u);  // at F001 the run total is the hourly amount
  const auto& f4 = std::get<HrrrApcpDecode>(apcp.decodes.at(4));
  ASSERT_EQ(f4.records.size(), 2u);
  // At F004 the file holds both the 3-4 h amount and the 0-4 h total, hourly first. The ecCodes
  // comparison below relies on this order when it reads records[0].
  EXPECT_EQ(f4.records[0].window_length_hours, 1);
  EXPECT_EQ(f4.records[1].window_length_hours, 4);
  EXPECT_EQ(std::get<HrrrUhDecode>(uh.decodes.at(5)).records.size(), 1u);
  EXPECT_EQ(std::get<HrrrWind10mMaxDecode>(wind.decodes.at(2)).records.at(0).window_length_hours, 1);
  const auto& s3 = std::get<HrrrSurfaceSnapshotDecode>(snap.decodes.at(3));
  ASSERT_TRUE(s3.temperature_2m && s3.relative_humidity_2m && s3.dewpoint_2m);

  EXPECT_EQ(apcp.fetches.size(), 6u);
  // UH hours are planned against the "nat" product but read from the surface file. The record
  // keeps the planned name, and the fetch key shows the substitution.
  EXPECT_EQ(uh.fetches.at(0).planned_product, "nat");
  EXPECT_EQ(apcp.fetches.at(0).planned_product, "sfc");
  EXPECT_EQ(apcp.fetches.at(0).fetched_product, "sfc");
  ASSERT_TRUE(uh.fetches.at(0).input_fetch);
  EXPECT_NE(uh.fetches.at(0).input_fetch->fetch_key.find("nat->sfc"), std::string::npos);

  // ecCodes reads the same values; its order is the file's (rows south to north).
  const auto oracle = run_python(R"(
import eccodes
with open(")" + served_file(4).string() + R"(", "rb") as f:
    while True:
        h = eccodes.codes_grib_new_from_file(f)
        if h is None: break
        if eccodes.codes_get(h, "shortName") == "tp" and eccodes.codes_get(h, "lengthOfTimeRange") == 1:
            v = eccodes.codes_get_values(h)
            nx, ny = eccodes.codes_get(h, "Nx"), eccodes.codes_get(h, "Ny")
            for i in (0, 5 * nx + 7, (ny - 1) * nx + 3, nx * ny - 1, 600, 777):
                j, k = divmod(i, nx)
                print(i, repr(float(v[(ny - 1 - j) * nx + k])))
        eccodes.codes_release(h)
)");
  // The script prints indices in the loader's north-to-south order and looks each one up in the
  // file's south-to-north rows. For i = 5 * 40 + 7 = 207, divmod gives row 5, column 7, so it
  // reads file index (24 - 1 - 5) * 40 + 7 = 727.
  std::istringstream lines(oracle);
  std::size_t index = 0;
  double expected = 0;
  int compared = 0;
  while (lines >> index >> expected) {
    // The tolerance is relative for large values and absolute below 1: an expected 50 may differ
    // by 5e-8, an expected 0.2 by 1e-9.
    EXPECT_NEAR(f4.records[0].values.at(index), expected, 1e-9 * std::max(1.0, std::fabs(expected))) << index;
    ++compared;
  }
  // The loop ends at the first text it cannot parse and would pass without comparing anything if
  // the script found no matching message. The count makes sure that all six picked points were
  // checked.
  EXPECT_EQ(compared, 6);
}

TEST_F(WindowedArchiveTest, CacheHitsOnSecondRunAndDamagedFilesDecodeAfresh) {
  const auto plan = plan_windowed_products({P::Qpf6h, P::Uh25km3h}, 6);
  // The download happens once and the loaded set is reused, so the hits and misses below are those
  // of the decode cache alone.
  const auto loaded = fetch(plan);
  const auto first = load_apcp_hours_from_plan(&loaded, request_, plan.apcp_hours);
  EXPECT_TRUE(first.decode_cache_hits.empty());
  const auto second = load_apcp_hours_from_plan(&loaded, request_, plan.apcp_hours);
  EXPECT_EQ(second.decode_cache_hits, plan.apcp_hours);
  EXPECT_EQ(second.decodes, first.decodes);
  const auto uh_first = load_uh_hours_from_plan(&loaded, request_, plan.uh_hours);
  EXPECT_EQ(load_uh_hours_from_plan(&loaded, request_, plan.uh_hours).decode_cache_hits, plan.uh_hours);

  // One flipped payload byte: the file is moved aside and the hour decoded again.
  const auto path = windowed_decode_cache_path(cache_.path(), lookup_planner_bundle_for_hour(loaded, 5)->file.request,
                                               kUhCacheName);
  ASSERT_TRUE(std::filesystem::exists(path));
  {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the file.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-20, std::ios::end);
    const char c = static_cast<char>(f.get());
    // Reading moved the position one byte on, and a file stream needs a seek between a read and a
    // write. Without it the changed byte would not land on the one just read.
    f.seekp(-20, std::ios::end);
    f.put(static_cast<char>(c ^ 0x01));
  }
  const auto again = load_uh_hours_from_plan(&loaded, request_, plan.uh_hours);
  // Only hour 5 was damaged, so hours 4 and 6 still come from the cache. Damage to one hour must
  // not cost the others their hits.
  EXPECT_EQ(again.decode_cache_hits, (std::set<std::uint16_t>{4, 6}));
  EXPECT_EQ(again.decodes, uh_first.decodes);
  bool quarantined = false;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    // The damaged file is kept beside the original under a longer name that states the reason.
    // Only the start is compared, as the name goes on after it.
    quarantined |= e.path().filename().string().starts_with("windowed_uh25.bin.corrupt-payload_attestation_mismatch-");
  }
  EXPECT_TRUE(quarantined);
  EXPECT_TRUE(std::filesystem::exists(path));  // written again

  // An unreadable cache file is a miss, and a folder that cannot be written keeps the decode.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a folder where the file should be: neither read nor written
  // Hour 5 can now be neither read from nor written to the cache, yet its values have to match the
  // first load.
  const auto unreadable = load_uh_hours_from_plan(&loaded, request_, plan.uh_hours);
  EXPECT_TRUE(std::holds_alternative<HrrrUhDecode>(unreadable.decodes.at(5)));
  EXPECT_EQ(unreadable.decodes, uh_first.decodes);

  // With the cache off nothing is read or written.
  HrrrWindowedBatchRequest off = request_;
  off.use_cache = false;
  // This folder does not exist beforehand, so its absence afterwards shows that nothing was
  // written.
  off.cache_root = cache_ / "unused";
  const auto uncached = load_apcp_hours_from_plan(&loaded, off, plan.apcp_hours);
  EXPECT_TRUE(uncached.decode_cache_hits.empty());
  EXPECT_FALSE(std::filesystem::exists(cache_ / "unused"));
}

// Every way a cache file of each family can be damaged: the file is moved aside, the hour decoded
// afresh from its download to the same values, and the cache written again.
template <class Loader>
void expect_damage_repaired(const Loader& load, const std::filesystem::path& path, const std::string& name) {
  using Damage = void (*)(const std::filesystem::path&);
  // The loader passed in must load exactly one hour, and the path must be that hour's cache file
  // for the same family, since the checks expect zero hits after damage and one after repair. The
  // lambdas capture nothing, so they convert to plain function pointers.
  const std::pair<const char*, Damage> damages[] = {
      {"payload byte flipped",
       [](const std::filesystem::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekg(-5, std::ios::end);
         const char c = static_cast<char>(f.get());
         f.seekp(-5, std::ios::end);
         f.put(static_cast<char>(c ^ 0x10));
       }},
      {"cut in half",
       [](const std::filesystem::path& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
      {"emptied", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0); }},
      {"header of another version",
       [](const std::filesystem::path& p) {
         // A stream opened this way starts at position 0 and does not truncate, so the put
         // replaces the first byte of the header and leaves the rest.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.put('\x09');
       }},
  };
  // This load fills the cache, so there is a file to damage, and its values are the reference for
  // each later load.
  const auto fresh = load();
  ASSERT_TRUE(std::filesystem::exists(path)) << name;
  for (const auto& [label, damage] : damages) {
    SCOPED_TRACE(name + ": " + label);
    // Files set aside by the previous kind of damage are removed first, so the count of one below
    // belongs to this damage alone.
    for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
      if (e.path().filename().string().starts_with(name + ".bin.corrupt-")) std::filesystem::remove(e.path());
    }
    damage(path);
    const auto again = load();
    EXPECT_TRUE(again.decode_cache_hits.empty());
    EXPECT_EQ(again.decodes, fresh.decodes);
    int quarantined = 0;
    for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
      quarantined += e.path().filename().string().starts_with(name + ".bin.corrupt-");
    }
    EXPECT_EQ(quarantined, 1);
    // The load before this one had to decode afresh and write the cache again. A hit now shows
    // that the new file is readable, not merely present.
    const auto healed = load();
    EXPECT_EQ(healed.decode_cache_hits.size(), 1u);
    EXPECT_EQ(healed.decodes, fresh.decodes);
  }
}

TEST_F(WindowedArchiveTest, DamagedCacheFilesOfEveryFamilyAreQuarantined) {
  HrrrWindowedPlan plan;
  // One hour is enough for the four families, as each has its own cache file for it.
  plan.apcp_hours = plan.uh_hours = plan.wind_hours = plan.surface_snapshot_hours = {4};
  const auto loaded = fetch(plan);
  const GridShape shape{kNx, kNy};
  const std::set<std::uint16_t> hour{4};
  // The root and the request are the same for each family; the cache name alone tells their files
  // apart.
  const auto path = [&](const char* name) {
    return windowed_decode_cache_path(cache_.path(), lookup_planner_bundle_for_hour(loaded, 4)->file.request, name);
  };
  expect_damage_repaired([&] { return load_apcp_hours_from_plan(&loaded, request_, hour, shape); },
                         path(kApcpCacheName), kApcpCacheName);
  expect_damage_repaired([&] { return load_uh_hours_from_plan(&loaded, request_, hour, shape); }, path(kUhCacheName),
                         kUhCacheName);
  expect_damage_repaired([&] { return load_wind10m_hours_from_plan(&loaded, request_, hour, shape); },
                         path(kWind10mCacheName), kWind10mCacheName);
  expect_damage_repaired([&] { return load_surface_snapshot_hours_from_plan(&loaded, request_, hour, shape); },
                         path(kSurfaceSnapshotCacheName), kSurfaceSnapshotCacheName);
}

TEST_F(WindowedArchiveTest, HourFailuresStayWithTheirHour) {
  HrrrWindowedPlan plan;
  plan.wind_hours = {5, 6, 9};  // F009 is not in the archive
  const auto loaded = fetch(plan, 9);
  const auto wind = load_wind10m_hours_from_plan(&loaded, request_, plan.wind_hours, GridShape{kNx, kNy});
  ASSERT_TRUE(std::holds_alternative<std::string>(wind.decodes.at(9)));
  EXPECT_TRUE(std::get<std::string>(wind.decodes.at(9)).starts_with("hour 9 fetch failed: ")) << std::get<std::string>(wind.decodes.at(9));
  // The failed hour leaves no fetch record; its failure text in decodes is the only trace of it.
  EXPECT_EQ(wind.fetches.size(), 2u);
  // Without a bundle set, the requested hour still gets an entry with a failure text; the loader
  // does not throw.
  EXPECT_EQ(load_wind10m_hours_from_plan(nullptr, request_, {3}).decodes.at(3),
            HourDecode<HrrrWind10mMaxDecode>(std::string("planner produced no bundles for hour 3")));

  // A file on another grid is not mixed into the windows.
  HrrrWindowedBatchRequest uncached = request_;
  // Hour 5 was cached by the load above. Turning the cache off forces a decode from the GRIB file,
  // where the grid dimensions are known.
  uncached.use_cache = false;
  // The swapped shape also has 960 points, so a comparison of sizes alone would let it through.
  // The dimensions read from the file catch it.
  const auto other = load_wind10m_hours_from_plan(&loaded, uncached, {5}, GridShape{kNy, kNx});
  ASSERT_TRUE(std::holds_alternative<std::string>(other.decodes.at(5)));
  EXPECT_EQ(std::get<std::string>(other.decodes.at(5)), "GRIB grid 40x24 differs from the map grid 24x40");
  // ... also when its decode comes from the cache (which keeps no grid: the sizes are compared).
  const auto cached = load_wind10m_hours_from_plan(&loaded, request_, {6}, GridShape{20, 40});
  // The cache hit is recorded even though the hour then fails the size check: 40 * 24 = 960 values
  // against 20 * 40 = 800.
  EXPECT_EQ(cached.decode_cache_hits, (std::set<std::uint16_t>{6}));
  ASSERT_TRUE(std::holds_alternative<std::string>(cached.decodes.at(6)));
  EXPECT_EQ(std::get<std::string>(cached.decodes.at(6)), "F006 decode holds 960 values, the map grid 20x40 needs 800");
}

// Names the run outright, so the batch does not have to look for the latest one. It has to agree
// with the request's date and cycle.
ombrix_models::LatestAvailableRun run18() {
  return {CycleSpec::new_cycle(testing_archive::kDate, 18), ModelId::Hrrr, SourceId::Aws};
}

// Joins slug and reason into one text per blocker, so a single comparison covers which products
// were blocked, why and in what order.
std::vector<std::string> blocker_texts(const HrrrWindowedBatchReport& report) {
  std::vector<std::string> out;
  for (const auto& b : report.blockers) out.push_back(std::string(slug(b.product)) + ": " + b.reason);
  return out;
}

std::vector<P> rendered(const HrrrWindowedBatchReport& report) {
  std::vector<P> out;
  for (const auto& p : report.products) out.push_back(p.product);
  return out;
}

// Both batches drew the requested products in request order, the same metadata and PNG bytes.
void expect_same_maps(const HrrrWindowedBatchReport& a, const HrrrWindowedBatchReport& b,
                      const std::vector<P>& requested) {
  // A fatal assertion leaves only this helper, not the calling test. Once both lists equal the
  // requested one, their sizes agree and indexing b by a's positions is in range.
  ASSERT_EQ(rendered(a), requested);
  ASSERT_EQ(rendered(b), requested);
  for (std::size_t i = 0; i < a.products.size(); ++i) {
    SCOPED_TRACE(std::string(slug(a.products[i].product)));
    EXPECT_EQ(b.products[i].metadata, a.products[i].metadata);
    EXPECT_EQ(read_bytes(b.products[i].output_path), read_bytes(a.products[i].output_path));
  }
}

TEST_F(WindowedArchiveTest, BatchAtHourSixRendersFourAndBlocksTheDayTotal) {
  request_.products = {P::Qpf6h, P::QpfTotal, P::Uh25km3h, P::Wind10mRunMax, P::Qpf24h};
  const auto report = run_hrrr_windowed_batch_with_context(request_, run18());
  EXPECT_EQ(rendered(report), (std::vector<P>{P::Qpf6h, P::QpfTotal, P::Uh25km3h, P::Wind10mRunMax}));
  EXPECT_EQ(blocker_texts(report), (std::vector<std::string>{"qpf_24h: 24-h QPF requires forecast hour >= 24"}));
  for (const auto& p : report.products) {
    EXPECT_TRUE(std::filesystem::file_size(p.output_path) > 1000) << p.output_path;
    EXPECT_EQ(p.output_path.filename().string(), windowed_file_name(testing_archive::kDate, 18, 6, "plains", p.product));
  }
  // Hour 6 carries the 0-6 h total: both QPF products read it directly.
  EXPECT_EQ(report.products[0].metadata.strategy, "direct APCP 6h accumulation");
  EXPECT_EQ(report.products[1].metadata.strategy, "direct APCP 6h accumulation");
  // The run maximum of wind has no single field to read at hour 6, so it is folded from the six
  // hourly maxima.
  EXPECT_EQ(report.products[3].metadata.contributing_forecast_hours, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
  // A 3-h window ending at hour 6 covers 3-6 h, and each hourly maximum is filed under its closing
  // hour: 4, 5 and 6.
  EXPECT_EQ(report.shared_timing.nat_hours_loaded, (std::vector<std::uint16_t>{4, 5, 6}));
  EXPECT_EQ(report.shared_timing.surface_hours_loaded, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(report.shared_timing.uh_hour_fetches.size(), 3u);
  EXPECT_EQ(report.cycle_utc, 18);
  ASSERT_TRUE(report.shared_timing.geometry_fetch);
  EXPECT_EQ(report.shared_timing.geometry_fetch->planned_product, "sfc");

  // Every hour file is fetched once, both families together; no byte range is asked for twice.
  std::map<std::string, int> ranges;
  std::set<std::string> grib_paths;
  for (const auto& logged : archive().server().log()) {
    if (logged.method != "GET" || logged.path.ends_with(".idx")) continue;
    // The key joins path and byte range, so several ranges of one file count separately and only a
    // repeat of the same range reaches 2.
    ++ranges[logged.path + " " + logged.range];
    grib_paths.insert(logged.path);
  }
  EXPECT_EQ(grib_paths.size(), 6u);
  for (const auto& [range, count] : ranges) EXPECT_EQ(count, 1) << range;

  // The JSON value sorts its keys and prints a run total's window as null.
  const auto json = to_json_value(report);
  EXPECT_EQ(json.begin().key(), "blockers");
  EXPECT_TRUE(json["products"][1]["metadata"]["window_hours"].is_null());
  EXPECT_EQ(json["products"][2]["product"], "Uh25km3h");
  EXPECT_EQ(json["shared_timing"]["uh_hour_fetches"][0]["planned_product"], "nat");

  // A second run is served by the caches: nothing is downloaded and no decode is written again.
  archive().server().reset();
  // Write times are noted before the second run. A decode cache that was written again would show
  // up as a changed time even if its content were the same.
  std::map<std::filesystem::path, std::filesystem::file_time_type> written;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cache_.path())) {
    if (e.path().filename().string().starts_with("windowed_")) written[e.path()] = e.last_write_time();
  }
  EXPECT_EQ(written.size(), 6u + 3u + 6u);  // APCP, UH and wind hours
  const auto again = run_hrrr_windowed_batch_with_context(request_, run18());
  EXPECT_EQ(rendered(again), rendered(report));
  EXPECT_TRUE(again.shared_timing.geometry_fetch_cache_hit && again.shared_timing.geometry_decode_cache_hit);
  for (const auto* list : {&again.shared_timing.surface_hour_fetches, &again.shared_timing.uh_hour_fetches,
                           &again.shared_timing.wind_hour_fetches}) {
    for (const auto& fetch : *list) EXPECT_TRUE(fetch.fetch_cache_hit) << fetch.hour;
  }
  // No logged method equals "none", so any request at all fails here and prints its path. An empty
  // log passes.
  for (const auto& logged : archive().server().log()) EXPECT_EQ(logged.method, "none") << logged.path;
  for (const auto& [path, time] : written) EXPECT_EQ(std::filesystem::last_write_time(path), time) << path;

  // One flipped payload byte in a windowed cache: quarantined, decoded afresh, still rendered.
  const auto damaged = std::find_if(written.begin(), written.end(),
                                    [](const auto& e) { return e.first.filename() == "windowed_uh25.bin"; })->first;
  {
    // The map is sorted by path, so this is the first UH cache file in path order. Any of the
    // three would serve, since the 3-h maximum needs them all.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-9, std::ios::end);
    const char c = static_cast<char>(file.get());
    file.seekp(-9, std::ios::end);
    file.put(static_cast<char>(c ^ 0x40));
  }
  const auto repaired = run_hrrr_windowed_batch_with_context(request_, run18());
  EXPECT_EQ(rendered(repaired), rendered(report));
  bool quarantined = false;
  for (const auto& e : std::filesystem::directory_iterator(damaged.parent_path())) {
    quarantined |= e.path().filename().string().starts_with("windowed_uh25.bin.corrupt-payload_attestation_mismatch");
  }
  EXPECT_TRUE(quarantined);
}

// With one thread every hour is loaded on its own; with eight, hours are loaded and decoded
// several at a time. Both give the same maps, byte for byte, from the same hours.
TEST_F(WindowedArchiveTest, HoursLoadedTogetherGiveTheSameMaps) {
  request_.products = {P::Qpf1h, P::QpfTotal, P::Uh25kmRunMax, P::Uh25km3h, P::Wind10mRunMax, P::Wind10m1hMax};
  const auto run_in_arena = [&](int threads, const std::filesystem::path& folder) {
    HrrrWindowedBatchRequest request = request_;
    request.out_dir = out_ / folder;
    // Each run has its own cache as well as its own output folder. With a shared cache the second
    // run would read the first one's decodes and the loading under test would not take place.
    request.cache_root = cache_ / folder;
    // TBB work started inside execute is limited to this arena's threads, so the argument sets how
    // many hours can be handled at once.
    tbb::task_arena arena(threads);
    return arena.execute([&] { return run_hrrr_windowed_batch_with_context(request, run18()); });
  };
  const auto alone = run_in_arena(1, "alone");
  const auto together = run_in_arena(8, "together");
  expect_same_maps(alone, together, request_.products);
  EXPECT_EQ(together.products[2].metadata.contributing_forecast_hours, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
  for (const auto* list : {&together.shared_timing.surface_hour_fetches, &together.shared_timing.uh_hour_fetches,
                           &together.shared_timing.wind_hour_fetches}) {
    std::vector<std::uint16_t> hours;
    for (const auto& fetch : *list) hours.push_back(fetch.hour);
    // Hours may finish in any order when loaded together; the report must still list them by hour.
    EXPECT_TRUE(std::is_sorted(hours.begin(), hours.end()));
  }
  // The run maximum needs hours 1 to 6 and the 3-h window reuses 4 to 6 of them, so there are six
  // fetches and not nine.
  EXPECT_EQ(together.shared_timing.uh_hour_fetches.size(), 6u);
}

// Render threads take the next product as soon as their map is written and share the grid's
// tables: one thread or three, the maps are the same bytes and come back in product order.
TEST_F(WindowedArchiveTest, OneOrSeveralRenderThreadsDrawTheSameMaps) {
  // Seven products for at most three threads, so some thread has to draw more than one map. The
  // families are mixed to make the order of the results worth checking.
  request_.products = {P::Wind10m1hMax, P::Qpf1h, P::Uh25km1h, P::QpfTotal, P::Uh25km3h, P::Qpf6h, P::Wind10mRunMax};
  const char* before = std::getenv("OMBRIX_RENDER_THREADS");
  // The value is copied into a string because the pointer from getenv may become invalid once
  // setenv changes the variable.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  const auto run_with = [&](const char* threads) {
    ::setenv("OMBRIX_RENDER_THREADS", threads, 1);
    HrrrWindowedBatchRequest request = request_;
    // File names do not depend on the thread count, so each run needs its own folder. The cache
    // root stays shared: the second run can reuse the first one's decodes, and what is compared is
    // the drawing.
    request.out_dir = out_ / (std::string("threads_") + threads);
    return run_hrrr_windowed_batch_with_context(request, run18());
  };
  const auto one = run_with("1");
  const auto three = run_with("3");
  // The setting is restored before the comparison. A variable that was not set is removed again,
  // since an empty value is not the same as none.
  if (kept) ::setenv("OMBRIX_RENDER_THREADS", kept->c_str(), 1);
  else ::unsetenv("OMBRIX_RENDER_THREADS");
  expect_same_maps(one, three, request_.products);
}

// At F048 the 0-48 h windows are joined from their 24 h halves when those are drawn too: the maps
// and metadata are those of the same windows folded hour by hour in a batch without the halves.
TEST_F(WindowedArchiveTest, WindowsJoinedFromTheirHalvesDrawWhatTheirOwnFoldsDraw) {
  const std::vector<P> whole = {P::Wind10m0to48hMax, P::Wind10mRunMax, P::Temp2m0to48hMax, P::Vpd2m0to48hMin,
                                P::Rh2m0to48hRange};
  // F048 exists only in the 12Z run, so the cycle changes along with the hour, and the run below
  // must name the same cycle.
  request_.forecast_hour = 48;
  request_.cycle_utc = 12;
  const ombrix_models::LatestAvailableRun run{CycleSpec::new_cycle(testing_archive::kDate, 12), ModelId::Hrrr,
                                              SourceId::Aws};
  HrrrWindowedBatchRequest alone = request_;
  alone.products = whole;
  alone.out_dir = out_ / "alone";
  HrrrWindowedBatchRequest with_halves = request_;
  with_halves.products = whole;
  // Wind and relative humidity get both halves of their whole window. Temperature and Vpd2m get a
  // single half with the opposite extreme, for instance a 0-24 h minimum beside a 0-48 h maximum,
  // which cannot stand in for the whole window.
  for (const P half : {P::Wind10m0to24hMax, P::Wind10m24to48hMax, P::Temp2m0to24hMin, P::Vpd2m24to48hMax,
                       P::Rh2m0to24hRange, P::Rh2m24to48hRange}) {
    with_halves.products.push_back(half);
  }
  with_halves.out_dir = out_ / "with_halves";
  const auto a = run_hrrr_windowed_batch_with_context(alone, run);
  auto b = run_hrrr_windowed_batch_with_context(with_halves, run);
  ASSERT_TRUE(b.blockers.empty());
  // Eleven maps come back, five whole windows and six halves. Cutting the list to the first five
  // lets it be compared with the batch that drew the whole windows alone.
  b.products.resize(whole.size());  // the halves come after the whole windows, in request order
  expect_same_maps(a, b, whole);
}

TEST_F(WindowedArchiveTest, MissingHourBlocksTheProductsThatNeedIt) {
  const auto hour5 = served_file(5);
  const auto kept = cache_ / "kept_f05";
  // The file is moved, not deleted, as the archive is shared with other tests. A rename works only
  // within one file system, so both temporary folders have to be on the same one.
  std::filesystem::rename(hour5, kept);
  request_.products = {P::Uh25km3h, P::Uh25km1h, P::Qpf1h, P::QpfTotal};
  request_.use_cache = false;
  const auto report = run_hrrr_windowed_batch_with_context(request_, run18());
  // Put back before the first assertion, so a failed check cannot leave the shared archive without
  // hour 5.
  std::filesystem::rename(kept, hour5);
  // The run total at hour 6 does not need hour 5's file; the 3-h UH maximum does.
  EXPECT_EQ(rendered(report), (std::vector<P>{P::Uh25km1h, P::Qpf1h, P::QpfTotal}));
  ASSERT_EQ(report.blockers.size(), 1u);
  EXPECT_EQ(report.blockers[0].product, P::Uh25km3h);
  EXPECT_TRUE(report.blockers[0].reason.starts_with("hour 5 fetch failed: ")) << report.blockers[0].reason;
  // This list holds the hours the plan asked for, so hour 5 is in it despite its failure. The
  // fetch records below count only the two hours that arrived.
  EXPECT_EQ(report.shared_timing.nat_hours_loaded, (std::vector<std::uint16_t>{4, 5, 6}));
  EXPECT_EQ(report.shared_timing.uh_hour_fetches.size(), 2u);
}

TEST_F(WindowedArchiveTest, NothingToFetchAndNoCanvas) {
  request_.products = {P::Qpf6h};
  // A 6-h total cannot end at hour 3, so the only product is blocked and no windowed hour is
  // planned.
  request_.forecast_hour = 3;
  const auto report = run_hrrr_windowed_batch_with_context(request_, run18());
  EXPECT_TRUE(report.products.empty());
  ASSERT_EQ(report.blockers.size(), 1u);
  EXPECT_TRUE(report.shared_timing.surface_hours_loaded.empty() && report.shared_timing.nat_hours_loaded.empty());
  std::set<std::string> fetched;
  for (const auto& logged : archive().server().log()) {
    if (logged.method == "GET" && !logged.path.ends_with(".idx")) fetched.insert(logged.path);
  }
  EXPECT_EQ(fetched.size(), 1u);  // the geometry of hour 3 alone

  request_.products = {P::Qpf1h};
  // The forecast hour is still 3, where a 1-h amount can be drawn, so the zero width is the one
  // thing that stands in the way.
  request_.width = 0;
  try {
    run_hrrr_windowed_batch_with_context(request_, run18());
    // Reached only if nothing was thrown. An exception of another type is not caught below and
    // fails the test as well.
    ADD_FAILURE() << "rendered without a canvas";
  } catch (const ProductsError& e) {
    EXPECT_EQ(e.display(), "missing projected map for windowed batch");
  }
}

TEST_F(WindowedArchiveTest, UnwritableMapEndsTheBatch) {
  // The map that cannot be written stands between two that can. Only the first of those is checked
  // afterwards, since the batch makes no promise here about a product that comes after the
  // failure.
  request_.products = {P::Qpf1h, P::Uh25km1h, P::Wind10m1hMax};
  // A folder where the 1-h UH map should go: its file cannot be written.
  std::filesystem::create_directories(out_ / windowed_file_name(testing_archive::kDate, 18, 6, "plains", P::Uh25km1h) / "x");
  // The entry x keeps the folder non-empty, so a plain remove could not clear the way for the map
  // either.
  try {
    run_hrrr_windowed_batch_with_context(request_, run18());
    ADD_FAILURE() << "the batch hid a failed write";
  } catch (const ProductsError& e) {
    // The error has to name the map that failed, so the slug from its file name is looked for in
    // the text.
    EXPECT_NE(e.display().find("uh_2to5km_1h_max"), std::string::npos) << e.display();
  }
  // The other maps' files stay.
  EXPECT_TRUE(std::filesystem::exists(out_ / windowed_file_name(testing_archive::kDate, 18, 6, "plains", P::Qpf1h)));
}

// Messages the selection must refuse or skip, written by ecCodes.
TEST(WindowedSelection, MessagesWithoutTimeRangeOrOffLevel) {
  testing::TempFolder dir;
  // Each message is a 4 x 3 grid holding the values 0 to 11. Heights are stored in tenths through
  // a scale factor of 1, which allows levels slightly off the nominal one. Statistical messages
  // cover steps 2 to 3, a one-hour window; the others have no time range.
  run_python(R"(
import eccodes
def msg(cat, num, surface, value, statistical, path):
    h = eccodes.codes_grib_new_from_samples("GRIB2")
    if statistical:
        eccodes.codes_set(h, "productDefinitionTemplateNumber", 8)
    eccodes.codes_set(h, "parameterCategory", cat)
    eccodes.codes_set(h, "parameterNumber", num)
    eccodes.codes_set(h, "typeOfFirstFixedSurface", surface)
    eccodes.codes_set(h, "scaleFactorOfFirstFixedSurface", 1)
    eccodes.codes_set(h, "scaledValueOfFirstFixedSurface", int(value * 10))
    if statistical:
        eccodes.codes_set(h, "typeOfStatisticalProcessing", 2)
        eccodes.codes_set(h, "startStep", 2)
        eccodes.codes_set(h, "endStep", 3)
    eccodes.codes_set(h, "Ni", 4)
    eccodes.codes_set(h, "Nj", 3)
    eccodes.codes_set_values(h, [float(i) for i in range(12)])
    with open(path, "ab") as f:
        f.write(eccodes.codes_get_message(h))
    eccodes.codes_release(h)
d = ")" + dir.path().string() + R"("
msg(7, 199, 103, 5000, False, d + "/uh_instant.grib2")
msg(7, 199, 103, 5000.3, True, d + "/uh_off_level.grib2")
msg(7, 199, 103, 4999.8, True, d + "/uh_near_level.grib2")
msg(2, 1, 103, 10, False, d + "/wind_instant.grib2")
msg(2, 1, 103, 10, True, d + "/wind_max.grib2")
msg(0, 0, 103, 2, False, d + "/t2.grib2")
)");
  const auto bytes = [&](const char* name) { return read_bytes(dir / name); };
  // Parameter and level match but there is no time range, so the message is refused with its own
  // text and not passed over as some other field.
  EXPECT_EQ(std::get<std::string>(decode_uh_hour(bytes("uh_instant.grib2"), std::nullopt)),
            "native UH message missing hourly max-window metadata");
  // A level 0.3 away from 5000 is passed over, while the one 0.2 away, checked next, is accepted.
  EXPECT_EQ(std::get<std::string>(decode_uh_hour(bytes("uh_off_level.grib2"), std::nullopt)),
            "no native 2-5 km UH max fields were found in subset");
  EXPECT_TRUE(std::holds_alternative<HrrrUhDecode>(decode_uh_hour(bytes("uh_near_level.grib2"), std::nullopt)));
  // Unlike UH, an instantaneous 10 m wind is simply skipped, so the result is the text for nothing
  // found.
  EXPECT_EQ(std::get<std::string>(decode_wind10m_hour(bytes("wind_instant.grib2"), std::nullopt)),
            "no native 10 m wind max fields were found in subset");
  const auto wind = decode_wind10m_hour(bytes("wind_max.grib2"), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<HrrrWind10mMaxDecode>(wind));
  // Rows stored north to south (the sample's scanning mode) stay as they are.
  EXPECT_EQ(std::get<HrrrWind10mMaxDecode>(wind).records[0].values[4], 4.0);
  const auto snap = decode_surface_snapshot_hour(bytes("t2.grib2"), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<HrrrSurfaceSnapshotDecode>(snap));
  // Temperature alone is enough for a snapshot. A field the file lacks stays an empty optional and
  // does not fail the hour.
  EXPECT_FALSE(std::get<HrrrSurfaceSnapshotDecode>(snap).relative_humidity_2m);
  // Six bytes are too few for the 16-byte indicator section that opens a GRIB2 message. The
  // decoder has to return a failure text here, not throw.
  EXPECT_FALSE(std::get<std::string>(decode_apcp_hour(std::vector<std::uint8_t>{'G', 'R', 'I', 'B', 0, 0}, std::nullopt)).empty());
  // A readable file that merely holds another field gets the text for nothing found.
  EXPECT_EQ(std::get<std::string>(decode_apcp_hour(bytes("t2.grib2"), std::nullopt)),
            "no APCP surface accumulation fields were found in subset");
}

}  // namespace
}  // namespace ombrix_products::windowed
