/*
 * Runs execution plans through fetch_execution_plan against a test archive server and checks which
 * bytes arrive, which requests were made and where failures end up. plan_of turns a list of needs
 * into a plan, options() points the load at a cache directory private to the test, and the results
 * are compared with the served files on disk and with the server's request log. The archive is
 * shared between tests, so the server is reset before each one and the log then covers that test
 * alone. One test also decodes the fetched messages and compares them with ecCodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "fieldcodec/grib2/grid.hpp"
#include "fieldcodec/grib2/parser.hpp"
#include "fieldcodec/grib2/unpack.hpp"
#include "model_archive.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace ombrix_products::runtime {
namespace {

using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::CycleSpec;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using planner::CanonicalBundleRequirement;
using testing_archive::archive;
constexpr auto kSurface = CanonicalBundleDescriptor::SurfaceAnalysis;
constexpr auto kPressure = CanonicalBundleDescriptor::PressureAnalysis;
constexpr auto kNative = CanonicalBundleDescriptor::NativeAnalysis;

// An absent product leaves the choice to the builder's default for the descriptor. An absent
// family adds no slug to the bundle.
struct Need {
  CanonicalBundleDescriptor descriptor;
  std::uint16_t hour;
  std::optional<std::string> product = std::nullopt;
  std::optional<std::string> family = std::nullopt;
};

// The plan's own hour is 7 whatever hours the needs ask for, and EmptyPlanGivesAnEmptySet reads it
// back.
ExecutionPlan plan_of(ModelId model, std::optional<SourceId> source, const std::vector<Need>& needs) {
  planner::ExecutionPlanBuilder b(model, CycleSpec::new_cycle(testing_archive::kDate, 18), 7, source);
  for (const Need& n : needs) b.require_with_logical_family(CanonicalBundleRequirement{n.product, n.hour, n.descriptor}, n.family);
  return std::move(b).build();
}

// Gives each test a clean server log and an empty cache path, plus helpers that work out the
// expected bytes from the served files independently of the fetch code.
class FetchPlanTest : public testing::Test {
 protected:
  void SetUp() override {
    archive().server().reset();
    // The process id and test name keep tests that run in parallel out of each other's cache.
    cache_ = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) /
             ("fetch-cache-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an interrupted run under the same name could turn a first fetch into a cache
    // hit.
    std::filesystem::remove_all(cache_);
  }
  void TearDown() override { std::filesystem::remove_all(cache_); }

  PlanLoadOptions options(bool use_cache) const { return PlanLoadOptions{cache_, use_cache}; }

  static std::filesystem::path served(ModelId model, std::uint16_t hour, const std::string& product,
                                      SourceId source = SourceId::Aws) {
    const auto request = ombrix_test::run(model, testing_archive::kDate, 18, hour, product);
    // The leading slash has to go: joining a path with an absolute right-hand side would discard
    // the archive root.
    return archive().root() / archive().path_of(request, source).substr(1);
  }

  // The inventory entries of a served file that the patterns select, in file order.
  static std::vector<testing_archive::IdxEntry> selected_entries(const std::filesystem::path& grib,
                                                                 const std::vector<std::string>& patterns) {
    std::vector<testing_archive::IdxEntry> out;
    for (const auto& entry : testing_archive::read_idx(grib)) {
      // A pattern is either a bare variable or "variable:level". "TMP:500 mb" takes entries whose
      // variable is exactly TMP and whose level contains "500 mb", while "TMP" takes that variable
      // at every level.
      const bool wanted = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
        const auto colon = p.find(':');
        if (colon == std::string::npos) return entry.variable == p;
        return entry.variable == p.substr(0, colon) && entry.level.find(p.substr(colon + 1)) != std::string::npos;
      });
      // An entry is added once even if several patterns match it, and file order is kept, so the
      // result lines up with the messages of a fetched subset.
      if (wanted) out.push_back(entry);
    }
    return out;
  }

  // The bytes of those messages, concatenated.
  static std::vector<std::uint8_t> selected_messages(const std::filesystem::path& grib,
                                                     const std::vector<std::string>& patterns) {
    std::ifstream in(grib, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::uint8_t> out;
    for (const auto& entry : selected_entries(grib, patterns)) {
      // Offset and length are in bytes from the start of the whole served file, so the file is
      // read in full before it is cut up.
      out.insert(out.end(), file.begin() + entry.offset, file.begin() + entry.offset + entry.length);
    }
    return out;
  }

  static std::vector<std::uint8_t> bytes_of(const FetchedBundleBytes& fetched) {
    return {fetched.file.bytes().begin(), fetched.file.bytes().end()};
  }

  std::filesystem::path cache_;
};

TEST_F(FetchPlanTest, EachDistinctFileOnceWithOnlyItsSelectedMessagesThenFromTheCache) {
  // The two surface needs differ only in how they name the product and in family, so they share
  // one key and four needs give three downloads.
  const ExecutionPlan plan = plan_of(ModelId::Hrrr, SourceId::Aws,
                                     {{kSurface, 7, std::nullopt, "surface"},
                                      {kSurface, 7, "sfc", "direct"},
                                      {kPressure, 7, std::nullopt, "pressure"},
                                      {kNative, 7, std::nullopt, "native"}});
  ASSERT_EQ(plan.fetch_keys().size(), 3u);
  EXPECT_EQ(plan.bundles[0].planned_family_slugs(), (std::vector<std::string>{"direct", "surface"}));

  const LoadedBundleSet set = fetch_execution_plan(plan, options(true));
  EXPECT_TRUE(set.fetch_failures.empty());
  ASSERT_EQ(set.fetched.size(), 3u);

  std::map<std::string, int> idx_gets;
  std::set<std::pair<std::string, std::string>> requested;
  for (const auto& r : archive().server().log()) {
    if (r.path.ends_with(".idx")) ++idx_gets[r.path];
    // Inserting a path and range pair a second time fails, which catches a repeated request even
    // when the bytes come out right.
    EXPECT_TRUE(requested.insert({r.path, r.range}).second) << "requested twice: " << r.path << " " << r.range;
  }
  EXPECT_EQ(idx_gets.size(), 2u);  // the native file has no patterns: fetched whole, no inventory
  for (const auto& [path, count] : idx_gets) EXPECT_EQ(count, 1) << path;

  // Every key holds exactly the messages its bundles' patterns select (the native file whole).
  std::map<std::string, std::vector<std::uint8_t>> by_product;
  // The product alone is enough as a map key here, since all needs are for hour 7.
  for (const auto& [key, fetched] : set.fetched) by_product[key.product] = bytes_of(fetched);
  const auto sfc = served(ModelId::Hrrr, 7, "sfc");
  const auto prs = served(ModelId::Hrrr, 7, "prs");
  const auto nat = served(ModelId::Hrrr, 7, "nat");
  EXPECT_EQ(by_product["sfc"], selected_messages(sfc, gridded::bundle_fetch_variable_patterns(ModelId::Hrrr, kSurface, "sfc")));
  // Without this, patterns that selected every message would pass the comparison above without
  // showing that a subset was fetched.
  EXPECT_LT(by_product["sfc"].size(), std::filesystem::file_size(sfc));
  EXPECT_EQ(by_product["prs"], selected_messages(prs, gridded::bundle_fetch_variable_patterns(ModelId::Hrrr, kPressure, "prs")));
  EXPECT_EQ(by_product["nat"].size(), std::filesystem::file_size(nat));
  // The set's fetch_ms is the total of the single fetch times, not the time that passed.
  Millis sum = 0;
  for (const auto& [key, fetched] : set.fetched) {
    sum += fetched.fetch_ms;
    EXPECT_FALSE(fetched.file.fetched.cache_hit);
    EXPECT_EQ(fetched.fetch_key, key);
  }
  EXPECT_EQ(set.fetch_ms, sum);

  // Clears the log, so that an empty log after the second load proves the cache answered
  // everything.
  archive().server().reset();
  const LoadedBundleSet again = fetch_execution_plan(plan, options(true));
  EXPECT_TRUE(archive().server().log().empty());
  ASSERT_EQ(again.fetched.size(), 3u);
  for (const auto& [key, fetched] : again.fetched) {
    EXPECT_TRUE(fetched.file.fetched.cache_hit) << key.product;
    EXPECT_EQ(bytes_of(fetched), by_product[key.product]);
  }
}

// What ecCodes reads from every message of a served file, by the message's offset.
std::map<std::uint64_t, std::vector<double>> eccodes_values(const std::filesystem::path& grib,
                                                            const std::filesystem::path& out) {
  // The script writes one file for each message, named by the message's byte offset and holding
  // raw little-endian doubles. read_idx gives the same offsets, which is how values and inventory
  // entries are matched below, and reading the files straight into doubles expects a little-endian
  // host.
  std::filesystem::create_directories(out);
  const std::string code =
      "import sys, eccodes\n"
      "f = open(sys.argv[1], 'rb')\n"
      "while True:\n"
      "    offset = f.tell()\n"
      "    h = eccodes.codes_grib_new_from_file(f)\n"
      "    if h is None: break\n"
      "    eccodes.codes_get_values(h).astype('<f8').tofile('%s/%d.f64' % (sys.argv[2], offset))\n"
      "    eccodes.codes_release(h)\n";
  std::ofstream(out / "read.py") << code;
  const std::string command = std::string(OMBRIX_PYTHON) + " '" + (out / "read.py").string() + "' '" + grib.string() +
                              "' '" + out.string() + "'";
  // A failed script throws here, so missing values cannot pass for an empty reference.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ecCodes read failed");
  std::map<std::uint64_t, std::vector<double>> values;
  for (const auto& entry : testing_archive::read_idx(grib)) {
    std::ifstream in(out / (std::to_string(entry.offset) + ".f64"), std::ios::binary);
    // The count comes from the file size: a 48 by 29 grid has 1392 values in 11136 bytes. If the
    // script wrote no file for an inventory offset, file_size throws.
    std::vector<double> v(std::filesystem::file_size(out / (std::to_string(entry.offset) + ".f64")) / sizeof(double));
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
    values[entry.offset] = std::move(v);
  }
  return values;
}

TEST_F(FetchPlanTest, FetchedMessagesDecodeToWhatEcCodesReadsOnTheHrrrGrid) {
  const ExecutionPlan plan = plan_of(ModelId::Hrrr, SourceId::Aws, {{kSurface, 6}, {kPressure, 6}});
  const LoadedBundleSet set = fetch_execution_plan(plan, options(false));
  ASSERT_EQ(set.fetched.size(), 2u);
  for (const auto& [key, fetched] : set.fetched) {
    const auto grib = served(ModelId::Hrrr, 6, key.product);
    // The load runs without the cache, so cache_ serves only as scratch space for the script, and
    // TearDown removes it.
    const auto reference = eccodes_values(grib, cache_ / key.product);
    // The m-th fetched message is the m-th selected entry, whose offset finds its values in the
    // reference. The size check below must hold before the loop indexes both lists.
    const auto entries = selected_entries(grib, fetched.file.request.variable_patterns);
    const auto file = fieldcodec::grib2::parser::Grib2File::view_bytes(fetched.file.bytes());
    ASSERT_EQ(file.messages.size(), entries.size()) << key.product;
    for (std::size_t m = 0; m < entries.size(); ++m) {
      const auto values = fieldcodec::grib2::unpack::unpack_message(file.messages[m]);
      const auto& expected = reference.at(entries[m].offset);
      ASSERT_EQ(values.size(), expected.size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        // The tolerance is relative for magnitudes above 1 and absolute below: an expected 100000
        // allows 1e-4, an expected 0 allows 1e-9.
        ASSERT_NEAR(values[i], expected[i], 1e-9 * std::max(1.0, std::abs(expected[i]))) << key.product << " message " << m;
      }
    }
    // The real HRRR Lambert grid, reduced: first point at 21.138123 N, 122.719528 W, rows south to north.
    const auto& grid = file.messages.front().grid;
    EXPECT_EQ(grid.template_number, 30);
    EXPECT_EQ(grid.nx, 48u);
    EXPECT_EQ(grid.ny, 29u);
    EXPECT_EQ(grid.scanning_mode & 0x40, 0x40);
    const auto coords = fieldcodec::grib2::grid::grid_latlon(grid);
    ASSERT_EQ(coords.latitudes.size(), 48u * 29u);
    EXPECT_NEAR(coords.latitudes.front(), 21.138123, 1e-4);
    // Accepts longitudes in either convention: both -122.719528 and 237.280472 come out as
    // 237.280472 after adding 360 and taking the remainder.
    EXPECT_NEAR(std::fmod(coords.longitudes.front() + 360.0, 360.0), 237.280472, 1e-4);
    EXPECT_NEAR(coords.latitudes.back(), 47.84, 0.05);  // the north-east corner of the HRRR domain
  }
}

TEST_F(FetchPlanTest, GfsSurfaceAndPressureShareOneDownload) {
  const ExecutionPlan plan = plan_of(ModelId::Gfs, SourceId::Aws, {{kSurface, 6}, {kPressure, 6}});
  ASSERT_EQ(plan.fetch_keys().size(), 1u);
  const LoadedBundleSet set = fetch_execution_plan(plan, options(false));
  ASSERT_EQ(set.fetched.size(), 1u);
  const auto& fetched = set.fetched.begin()->second;
  const auto& patterns = fetched.file.request.variable_patterns;
  // Both bundles sit behind this one key, so the expected patterns are worked out from the plan's
  // whole bundle list and not from a single descriptor.
  EXPECT_EQ(patterns, key_variable_patterns(plan.bundles, fetched.fetch_key));
  EXPECT_EQ(bytes_of(fetched), selected_messages(served(ModelId::Gfs, 6, "pgrb2.0p25"), patterns));

  std::set<std::pair<std::string, std::string>> requested;
  int idx_gets = 0;
  for (const auto& r : archive().server().log()) {
    idx_gets += r.path.ends_with(".idx");
    EXPECT_TRUE(requested.insert({r.path, r.range}).second) << "requested twice: " << r.path << " " << r.range;
  }
  EXPECT_EQ(idx_gets, 1);
  EXPECT_FALSE(std::filesystem::exists(cache_));  // nothing written without the cache
}

TEST_F(FetchPlanTest, FailuresStayWithTheirKeysWhileTheOthersLoad) {
  // f007's surface file is gone (404); "subh" is a product this archive never published.
  const auto missing = "/" + std::filesystem::relative(served(ModelId::Hrrr, 7, "sfc"), archive().root()).string();
  // The data file and its inventory both answer 404, so neither a subset nor a whole-file request
  // can succeed.
  archive().server().always(missing, {{"status", 404}});
  archive().server().always(missing + ".idx", {{"status", 404}});
  const ExecutionPlan plan = plan_of(ModelId::Hrrr, SourceId::Aws,
                                     {{kSurface, 6}, {kSurface, 7}, {kPressure, 7}, {kNative, 7, "subh"}, {kSurface, 1000}});
  const auto keys = plan.fetch_keys();
  ASSERT_EQ(keys.size(), 5u);
  const LoadedBundleSet set = fetch_execution_plan(plan, options(false));

  std::map<std::string, std::string> failures;
  // The width of 3 pads but never cuts, so hour 1000 appears as "f1000".
  for (const auto& [key, text] : set.fetch_failures) failures[fmt::format("f{:03}:{}", key.forecast_hour, key.product)] = text;
  ASSERT_EQ(failures.size(), 3u);
  // The data-access error's display text, which wraps the all-sources message.
  EXPECT_TRUE(failures["f007:sfc"].starts_with("download client error: all sources failed for hrrr f007: aws:"))
      << failures["f007:sfc"];
  EXPECT_TRUE(failures["f007:subh"].starts_with("download client error: all sources failed for hrrr f007: aws:"))
      << failures["f007:subh"];
  EXPECT_NE(failures["f007:subh"].find("wrfsubhf07"), std::string::npos);
  // The hour is rejected before any request goes out, which the log check at the end confirms.
  EXPECT_EQ(failures["f1000:sfc"], "invalid forecast hour 1000");
  std::set<std::string> loaded;
  Millis sum = 0;
  for (const auto& [key, fetched] : set.fetched) {
    loaded.insert(fmt::format("f{:03}:{}", key.forecast_hour, key.product));
    sum += fetched.fetch_ms;
  }
  EXPECT_EQ(loaded, (std::set<std::string>{"f006:sfc", "f007:prs"}));
  // Only loaded files count towards the total; failed keys add no time.
  EXPECT_EQ(set.fetch_ms, sum);
  // Each key ends up in exactly one of the two maps: two loaded and three failed make up the five.
  for (const auto& key : keys) EXPECT_EQ(set.fetched.count(key) + set.fetch_failures.count(key), 1u);
  for (const auto& r : archive().server().log()) EXPECT_EQ(r.path.find("f1000"), std::string::npos) << r.path;
}

TEST_F(FetchPlanTest, EmptyPlanGivesAnEmptySet) {
  const LoadedBundleSet set = fetch_execution_plan(plan_of(ModelId::Hrrr, std::nullopt, {}), options(true));
  EXPECT_TRUE(set.fetched.empty());
  EXPECT_TRUE(set.fetch_failures.empty());
  EXPECT_EQ(set.fetch_ms, 0u);
  // Cycle and hour are taken from the plan, so they are set even though nothing was fetched.
  EXPECT_EQ(set.cycle, CycleSpec::new_cycle(testing_archive::kDate, 18));
  EXPECT_EQ(set.forecast_hour, 7);
  EXPECT_TRUE(archive().server().log().empty());
}

// Sleeping is where a retried request throws: the worker fetching that key fails, the others not.
class ThrowingTiming final : public aero_core::download::client::Timing {
 public:
  // The clock stays real, so only a request that has to wait before a retry meets the exception.
  aero_core::download::client::Instant now() const override { return aero_core::download::client::system_timing().now(); }
  void sleep(std::chrono::nanoseconds) const override { throw std::logic_error("clock broke"); }
};

TEST_F(FetchPlanTest, AWorkerThatThrowsIsItsKeysFailureText) {
  const auto prs = "/" + std::filesystem::relative(served(ModelId::Hrrr, 7, "prs"), archive().root()).string();
  // A 503 is retried, and the wait before the retry reaches the throwing sleep. Only the pressure
  // inventory answers this way, so the two surface fetches never sleep.
  archive().server().always(prs + ".idx", {{"status", 503}});
  ThrowingTiming timing;
  ombrix_io::DownloadClient client = ombrix_io::build_download_client();
  // The client keeps a bare pointer, so timing has to outlive the fetch.
  client.timing = &timing;
  const ExecutionPlan plan = plan_of(ModelId::Hrrr, SourceId::Aws, {{kSurface, 6}, {kSurface, 7}, {kPressure, 7}});
  const LoadedBundleSet set = fetch_execution_plan(plan, options(false), client);
  ASSERT_EQ(set.fetch_failures.size(), 1u);
  EXPECT_EQ(set.fetch_failures.begin()->first.product, "prs");
  // The text is fixed and does not carry the "clock broke" message of the exception.
  EXPECT_EQ(set.fetch_failures.begin()->second, "planner fetch worker panicked");
  EXPECT_EQ(set.fetched.size(), 2u);
}

TEST_F(FetchPlanTest, OperationalArchivePlansFetchKeyAfterKeyInKeyOrder) {
  // The needs are listed in neither hour nor product order, so a fetch that followed them as given
  // would fail the comparison below.
  const ExecutionPlan plan =
      plan_of(ModelId::Hrrr, SourceId::Nomads, {{kPressure, 7}, {kSurface, 7}, {kSurface, 6}});
  const LoadedBundleSet set = fetch_execution_plan(plan, options(false), archive().client());
  ASSERT_EQ(set.fetched.size(), 3u);
  // One file's requests all come before the next file's: f006 sfc, f007 prs, f007 sfc.
  std::vector<std::string> files;
  // Consecutive requests for one file, its inventory included, fold into one entry. If requests
  // for two files were interleaved, a name would show up twice and the list would not match.
  for (const auto& r : archive().server().log()) {
    std::string file = r.path.substr(r.path.rfind('/') + 1);
    if (file.ends_with(".idx")) file.resize(file.size() - 4);
    if (files.empty() || files.back() != file) files.push_back(file);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"hrrr.t18z.wrfsfcf06.grib2", "hrrr.t18z.wrfprsf07.grib2",
                                             "hrrr.t18z.wrfsfcf07.grib2"}));
}

}  // namespace
}  // namespace ombrix_products::runtime
