// The hour runner against the loopback archive: one merged download for all domains, the domain
// folders, manifests and report; failing domains; refused requests.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <oneapi/tbb/global_control.h>

#include "model_archive.hpp"
#include "ombrix_products/direct/lane.hpp"
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_products/non_ecape/hour.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_products/windowed/lane.hpp"
#include "silent_server.hpp"
#include "temp_folder.hpp"

namespace ombrix_products::non_ecape {
namespace {

using ombrix_core::ModelId;
using ombrix_core::SourceId;
using testing::TempFolder;

constexpr const char* kDate = "20240612";
constexpr const char* kFullDate = "20240613";

// Days no other run search sees: an HRRR-like hour whose surface file has no 2 m dewpoint, and
// a whole hour (surface and isobaric files) at two sources.
ombrix_test::LocalArchive& archive() {
  static const std::unique_ptr<ombrix_test::LocalArchive> shared = [] {
    const std::vector<std::string> runs = {
        std::string(" --date ") + kDate +
            " --model hrrr --cycles 0 --hours 6 --files sfc --sources aws --nx 60 --ny 36 --drop DPT:2m",
        std::string(" --date ") + kFullDate +
            " --model hrrr --cycles 0 --hours 6 --files sfc,prs --sources aws,nomads --nx 60 --ny 36"
            " --levels 1000,925,850,700,500,300"};
    auto created = std::make_unique<ombrix_test::LocalArchive>();
    std::filesystem::copy(testing_archive::written_archive("non_ecape_archive", runs), created->root(),
                          std::filesystem::copy_options::recursive);
    return created;
  }();
  return *shared;
}

DomainSpec domain(const std::string& slug, double west, double east, double south, double north) {
  return DomainSpec{slug, {west, east, south, north}};
}

NonEcapeMultiDomainRequest hour_request(const TempFolder& folder, std::vector<DomainSpec> domains,
                                        std::vector<std::string> direct) {
  NonEcapeMultiDomainRequest request;
  request.date_yyyymmdd = kDate;
  request.cycle_utc = 0;
  request.forecast_hour = 6;
  request.domains = std::move(domains);
  request.out_dir = folder / "maps";
  request.cache_root = folder / "cache";
  request.direct_recipe_slugs = std::move(direct);
  request.output_width = 400;
  request.output_height = 300;
  request.model = ModelId::Hrrr;
  request.source = SourceId::Aws;
  return request;
}

// The windowed batch of one domain run by itself on the request's hour (cycle 0, "aws"), with its
// own downloads and cache under `folder`: nothing shared with an hour runner.
windowed::HrrrWindowedBatchReport windowed_batch_by_itself(const NonEcapeMultiDomainRequest& request,
                                                           const char* date, const DomainSpec& domain,
                                                           const std::filesystem::path& folder,
                                                           std::vector<windowed::HrrrWindowedProduct> products) {
  windowed::HrrrWindowedBatchRequest batch;
  batch.date_yyyymmdd = date;
  batch.domain = domain;
  batch.out_dir = folder / "maps";
  batch.cache_root = folder / "cache";
  batch.products = std::move(products);
  batch.width = request.output_width;
  batch.height = request.output_height;
  batch.cycle_utc = 0;
  batch.forecast_hour = request.forecast_hour;
  batch.png_compression = request.png_compression;
  batch.source = SourceId::Aws;
  return windowed::run_hrrr_windowed_batch_with_context(
      batch, {ombrix_core::CycleSpec::new_cycle(date, 0), ModelId::Hrrr, SourceId::Aws});
}

std::string sha256_of_file(const std::filesystem::path& path) {
  const std::string text = testing::read_text(path);
  return publication::sha256_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

nlohmann::json manifest_of(const NonEcapeDomainReport& report) {
  return nlohmann::json::parse(testing::read_text(report.publication_manifest_path));
}

// The keys of a manifest whose artifacts are all complete, each naming a written file whose
// digest its content identity holds.
std::set<std::string> complete_artifact_keys(const nlohmann::json& manifest, const std::filesystem::path& domain_dir) {
  std::set<std::string> keys;
  for (const auto& artifact : manifest["artifacts"]) {
    const std::string key = artifact["artifact_key"];
    keys.insert(key);
    EXPECT_EQ(artifact["state"], "complete") << key;
    const auto path = domain_dir / artifact["relative_path"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    if (std::filesystem::exists(path)) {
      EXPECT_EQ(artifact["content_identity"]["sha256"], sha256_of_file(path)) << key;
    }
  }
  return keys;
}

// Byte ranges "bytes=a-b" of the GETs of one path; a GET without a range covers the whole file.
struct Range {
  long long first, last;
};

struct ServerTraffic {
  std::map<std::string, std::vector<Range>> grib_ranges;  // per file path
  std::map<std::string, int> idx_gets;
};

ServerTraffic traffic(ombrix_test::ArchiveServer& server) {
  ServerTraffic out;
  for (const auto& entry : server.log()) {
    if (entry.method != "GET") continue;
    if (entry.path.ends_with(".idx")) {
      ++out.idx_gets[entry.path];
      continue;
    }
    std::smatch m;
    if (std::regex_match(entry.range, m, std::regex(R"(bytes=(\d+)-(\d*))"))) {
      out.grib_ranges[entry.path].push_back({std::stoll(m[1]), m[2].length() ? std::stoll(m[2]) : -1});
    } else {
      out.grib_ranges[entry.path].push_back({0, -1});
    }
  }
  return out;
}

// No byte of any file came over the wire twice, and no index was read twice.
void expect_each_byte_once(const ServerTraffic& seen) {
  for (const auto& [path, ranges] : seen.grib_ranges) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      for (std::size_t j = i + 1; j < ranges.size(); ++j) {
        const bool disjoint = (ranges[i].last >= 0 && ranges[i].last < ranges[j].first) ||
                              (ranges[j].last >= 0 && ranges[j].last < ranges[i].first);
        EXPECT_TRUE(disjoint) << path << " fetched a byte twice";
      }
    }
  }
  for (const auto& [path, count] : seen.idx_gets) EXPECT_LE(count, 1) << path;
}

TEST(HourRunner, TwoDomainsShareOneDownloadAndEachPublishesItsMaps) {
  auto& server = archive().server();
  TempFolder folder;
  const auto request = hour_request(folder, {domain("conus", -125, -66, 24, 50), domain("plains", -104, -90, 32, 44)},
                                    {"2m_temperature_10m_winds", "2m_dewpoint", "composite_reflectivity"});
  server.reset();
  const auto report = run_model_non_ecape_hour_multi_domain(request);

  // Each byte of the surface file came over the wire once, and its index at most once.
  const auto seen = traffic(server);
  ASSERT_EQ(seen.grib_ranges.size(), 1u) << "one surface file for both domains";
  expect_each_byte_once(seen);

  ASSERT_EQ(report.domains.size(), 2u);
  EXPECT_EQ(report.domains[0].domain.slug, "conus");
  EXPECT_EQ(report.domains[1].domain.slug, "plains");
  for (const auto& domain_report : report.domains) {
    const auto png = request.out_dir / domain_report.domain.slug /
                     ("ombrix_hrrr_" + std::string(kDate) + "_0z_f006_" + domain_report.domain.slug +
                      "_2m_temperature_10m_winds.png");
    ASSERT_TRUE(std::filesystem::exists(png)) << png;
    ASSERT_TRUE(domain_report.direct);
    // Reflectivity lies outside the surface family's own index entries: the shared download
    // still holds it.
    ASSERT_EQ(domain_report.direct->recipes.size(), 2u);
    EXPECT_EQ(domain_report.direct->recipes[0].output_path, png);
    EXPECT_EQ(domain_report.direct->recipes[1].recipe_slug, "composite_reflectivity");
    bool dewpoint_blocked = false;
    for (const auto& blocker : domain_report.direct->blockers) {
      if (blocker.recipe_slug == "2m_dewpoint") {
        EXPECT_EQ(blocker.reason.rfind("missing GRIB message for filled selector ", 0), 0u) << blocker.reason;
        dewpoint_blocked = true;
      }
    }
    EXPECT_TRUE(dewpoint_blocked);

    const auto manifest = manifest_of(domain_report);
    EXPECT_EQ(manifest["state"], "partial");
    EXPECT_TRUE(manifest.contains("finished_unix_ms"));
    EXPECT_FALSE(manifest.contains("model"));
    EXPECT_EQ(manifest["run_kind"], "hrrr_non_ecape_hour");
    for (const auto& artifact : manifest["artifacts"]) {
      if (artifact["artifact_key"] == "direct:2m_temperature_10m_winds") {
        EXPECT_EQ(artifact["state"], "complete");
        EXPECT_EQ(artifact["content_identity"]["sha256"], sha256_of_file(png));
        EXPECT_FALSE(artifact["input_fetch_keys"].empty());
      } else if (artifact["artifact_key"] == "direct:2m_dewpoint") {
        EXPECT_EQ(artifact["state"], "blocked");
      } else {
        EXPECT_EQ(artifact["artifact_key"], "direct:composite_reflectivity");
        EXPECT_EQ(artifact["state"], "complete");
      }
    }
    EXPECT_EQ(manifest["input_fetches"].size(), 1u);
    ASSERT_TRUE(domain_report.attempt_manifest_path);
    EXPECT_TRUE(std::filesystem::exists(*domain_report.attempt_manifest_path));
  }

  // The JSON form: sorted keys, lanes that did not run print null, the attempt path is present.
  const auto json = to_json_value(report);
  EXPECT_EQ(json.begin().key(), "cache_root");
  EXPECT_EQ(std::prev(json.end()).key(), "use_cache");
  EXPECT_EQ(json["model"], "Hrrr");
  EXPECT_EQ(json["source"], "Aws");
  EXPECT_EQ(json["source_mode"], "canonical");
  const auto& first = json["domains"][0];
  EXPECT_EQ(first.begin().key(), "attempt_manifest_path");
  EXPECT_EQ(std::prev(first.end()).key(), "windowed");
  EXPECT_TRUE(first["derived"].is_null());
  EXPECT_TRUE(first["windowed"].is_null());
  EXPECT_EQ(first["summary"]["direct_rendered_count"], 2);
  EXPECT_EQ(first["summary"]["runner_count"], 1);
  EXPECT_EQ(json["fanout_timing"]["conus_wall_ms"], report.domains[0].total_ms);
  EXPECT_EQ(json["fanout_timing"]["city_domains_sum_ms"], json["fanout_timing"]["city_domains_max_ms"]);
  EXPECT_EQ(json["requested"]["direct_recipe_slugs"].size(), 3u);
}

// The mix of all three lanes over two domains: the direct and derived needs of both domains come
// from one shared download; the derived maps are published under the catalogue's slugs however
// the request spelt them.
TEST(HourRunner, DirectDerivedAndWindowedLanesShareTheHour) {
  auto& server = archive().server();
  TempFolder folder;
  auto request = hour_request(folder, {domain("conus", -125, -66, 24, 50), domain("plains", -104, -90, 32, 44)},
                              {"2m_temperature_10m_winds"});
  request.date_yyyymmdd = kFullDate;
  request.derived_recipe_slugs = {"SB_CAPE", "lapse_rate_700_500", "vpd_2m", "sbcape"};
  request.windowed_products = {windowed::HrrrWindowedProduct::Qpf1h};
  server.reset();
  const auto report = run_model_non_ecape_hour_multi_domain(request);

  const auto seen = traffic(server);
  EXPECT_EQ(seen.grib_ranges.size(), 2u) << "the surface and isobaric files";
  // The windowed lanes take the map hour's file (their geometry and hour 6) from the same download.
  expect_each_byte_once(seen);

  EXPECT_EQ(report.requested.derived_recipe_slugs, request.derived_recipe_slugs);
  // Two domains: the derived fields were computed once for both, not by each lane.
  for (const auto& domain_report : report.domains) {
    const auto& slug = domain_report.domain.slug;
    ASSERT_TRUE(domain_report.direct && domain_report.derived && domain_report.windowed) << slug;
    const auto& derived = *domain_report.derived;
    EXPECT_TRUE(derived.blockers.empty()) << derived.blockers.front().reason;
    ASSERT_EQ(derived.recipes.size(), 3u) << slug;
    EXPECT_EQ(derived.recipes[0].recipe_slug, "sbcape");
    EXPECT_EQ(derived.recipes[1].recipe_slug, "lapse_rate_700_500");
    EXPECT_EQ(derived.recipes[2].recipe_slug, "vpd_2m");
    EXPECT_EQ(derived.shared_timing.compute_ms, 0u);
    ASSERT_TRUE(derived.shared_timing.fetch_decode);
    EXPECT_FALSE(derived.input_fetches.empty());

    const auto& summary = domain_report.summary;
    EXPECT_EQ(summary.runner_count, 3u);
    EXPECT_EQ(summary.derived_rendered_count, 3u);
    ASSERT_EQ(summary.output_count, 5u);
    EXPECT_EQ(summary.output_paths[1], derived.recipes[0].output_path);
    EXPECT_EQ(summary.output_paths[4], domain_report.windowed->products[0].output_path);

    const auto manifest = manifest_of(domain_report);
    EXPECT_EQ(manifest["state"], "complete") << manifest.dump(1);
    const auto keys = complete_artifact_keys(manifest, request.out_dir / slug);
    for (const auto& artifact : manifest["artifacts"]) {
      const std::string key = artifact["artifact_key"];
      EXPECT_FALSE(artifact["input_fetch_keys"].empty()) << key;
      if (key.starts_with("derived:")) {
        EXPECT_EQ(artifact["detail"].get<std::string>().rfind(
                      "source_mode=canonical source_route=canonical_derived shared_surface planned_family=sfc "
                      "fetched_family=sfc resolved_source=aws; shared_pressure planned_family=prs fetched_family=prs "
                      "resolved_source=aws",
                      0),
                  0u)
            << artifact["detail"];
      }
    }
    EXPECT_EQ(keys, (std::set<std::string>{"direct:2m_temperature_10m_winds", "derived:sbcape",
                                           "derived:lapse_rate_700_500", "derived:vpd_2m", "windowed:qpf_1h"}));
  }
  EXPECT_GT(report.shared_timing.shared_load_decode_ms + report.shared_timing.shared_derived_prepare_ms, 0u);

  const auto json = to_json_value(report);
  const auto& lane = json["domains"][1]["derived"];
  ASSERT_TRUE(lane.is_object());
  EXPECT_FALSE(lane.contains("model"));
  EXPECT_FALSE(lane.contains("blockers"));
  EXPECT_EQ(lane["source_mode"], "canonical");
  EXPECT_EQ(lane["domain"]["slug"], "plains");
  EXPECT_EQ(lane["recipes"].size(), 3u);
  EXPECT_EQ(json["domains"][1]["summary"]["derived_rendered_count"], 3);
  EXPECT_EQ(json["requested"]["derived_recipe_slugs"].size(), 4u);

  // The second domain added no download: one domain alone asks the server for the same ranges.
  const auto fetched_for = [&](std::vector<DomainSpec> domains, bool with_windowed) {
    TempFolder other;
    auto again = request;
    again.out_dir = other / "maps";
    again.cache_root = other / "cache";
    again.domains = std::move(domains);
    if (!with_windowed) again.windowed_products.clear();
    server.reset();
    run_model_non_ecape_hour_multi_domain(again);
    return traffic(server);
  };
  const auto one_domain = fetched_for({request.domains[0]}, true);
  EXPECT_EQ(one_domain.idx_gets, seen.idx_gets);
  for (const auto& [path, ranges] : seen.grib_ranges) {
    ASSERT_EQ(one_domain.grib_ranges.count(path), 1u) << path;
    EXPECT_EQ(one_domain.grib_ranges.at(path).size(), ranges.size()) << path;
  }
  // The direct and derived needs alone bring each byte once too.
  expect_each_byte_once(fetched_for(request.domains, false));
}

// The hour keeps the isobaric volume only as long as something reads it: several domains cut their
// derived maps from the fields computed once, so the volume is let go (its levels kept) before any
// map; one domain computes from it in its lane, so it stays. Either way only the five members the
// fields are computed from are decoded.
TEST(HourRunner, IsobaricVolumeIsHeldOnlyWhileALaneReadsIt) {
  archive();
  TempFolder folder;
  auto request = hour_request(folder, {domain("conus", -125, -66, 24, 50), domain("plains", -104, -90, 32, 44)},
                              {"2m_temperature_10m_winds"});
  request.date_yyyymmdd = kFullDate;
  request.derived_recipe_slugs = {"sbcape", "lapse_rate_700_500"};
  for (const std::size_t domains : {2u, 1u}) {
    auto asked = request;
    asked.domains.resize(domains);
    const auto prepared = prepare_non_ecape_hour(asked);
    ASSERT_TRUE(prepared.loaded_bundles);
    EXPECT_EQ(prepared.shared_derived_fields.has_value(), domains > 1);
    ASSERT_EQ(prepared.loaded_bundles->pressure.size(), 1u);
    const auto& volume = prepared.loaded_bundles->pressure.begin()->second.value;
    EXPECT_FALSE(volume.pressure_levels_hpa.empty());
    for (const auto& m : gridded::kRequiredPressureMembers) EXPECT_EQ((volume.*m.member).empty(), domains > 1) << m.name;
    for (const auto& m : gridded::kOptionalPressureMembers) EXPECT_FALSE(volume.*m.member) << m.name;
  }
}

// Fastest mode draws the parcel maps from the model's own diagnostics in the surface file: the
// shared download must hold those messages. What has no native field is blocked with its route.
// Several domains draw their derived maps from the fields the hour computed once (from the 2 m
// fields, or from the isobaric volume, whose heights then become the heights above ground in
// place), their direct maps from the fields the first domain extracted for all of them (their
// coordinates shared, cut to a window for a small domain), and their windowed maps from the
// products the first domain folded; each map is the one the domain draws alone, from fields it
// computes, extracts and folds itself.
TEST(HourRunner, MapsOfSeveralDomainsAreThoseOfEachDomainAlone) {
  archive().server();
  struct Set {
    std::vector<std::string> derived, direct;
    std::vector<windowed::HrrrWindowedProduct> windowed = {};
  };
  using W = windowed::HrrrWindowedProduct;
  const std::vector<Set> recipe_sets = {
      {{"vpd_2m", "theta_e_2m_10m_winds", "heat_index_2m"}, {}},
      {{"sbcape", "lifted_index", "lapse_rate_0_3km", "srh_0_1km", "bulk_shear_0_6km", "temperature_advection_850mb"},
       {}},
      {{}, {"2m_temperature_10m_winds", "2m_dewpoint", "composite_reflectivity"}},
      {{}, {"500mb_height_winds", "2m_temperature"}},
      {{}, {"1h_qpf", "2m_temperature"}, {W::Qpf6h, W::QpfTotal, W::Uh25km1h, W::Wind10m1hMax}}};
  for (const auto& recipes : recipe_sets) {
    SCOPED_TRACE(recipes.derived.empty() ? recipes.direct.front() : recipes.derived.front());
    TempFolder folder;
    auto request = hour_request(folder,
                                {domain("conus", -125, -66, 24, 50), domain("plains", -104, -90, 32, 44),
                                 domain("oklahoma_city", -99, -96, 34, 37)},
                                recipes.direct);
    request.date_yyyymmdd = kFullDate;
    request.derived_recipe_slugs = recipes.derived;
    request.windowed_products = recipes.windowed;
    const auto digests = [](const NonEcapeDomainReport& report) {
      std::map<std::string, std::string> out;
      if (report.derived) {
        for (const auto& r : report.derived->recipes) out[r.recipe_slug] = r.content_identity.sha256;
      }
      if (report.direct) {
        for (const auto& r : report.direct->recipes) out[r.recipe_slug] = r.content_identity.sha256;
      }
      if (report.windowed) {
        for (const auto& p : report.windowed->products) {
          out[std::string(windowed::slug(p.product))] = sha256_of_file(p.output_path);
        }
        for (const auto& b : report.windowed->blockers) out[std::string(windowed::slug(b.product))] = b.reason;
      }
      return out;
    };
    const auto together = run_model_non_ecape_hour_multi_domain(request);
    ASSERT_EQ(together.domains.size(), 3u);
    if (!recipes.derived.empty()) {
      // Drawn again from the same cached downloads, the hour reads the derived fields it kept
      // (and decodes no member of the isobaric volume): the same maps.
      TempFolder again_folder;
      auto again_request = request;
      again_request.out_dir = again_folder / "maps";
      const auto again = run_model_non_ecape_hour_multi_domain(again_request);
      ASSERT_EQ(again.domains.size(), 3u);
      for (std::size_t d = 0; d < 3; ++d) {
        EXPECT_EQ(digests(again.domains[d]), digests(together.domains[d])) << together.domains[d].domain.slug;
      }
    }
    for (const auto& domain_report : together.domains) {
      const auto shared = digests(domain_report);
      EXPECT_EQ(shared.size(), recipes.derived.size() + recipes.direct.size() + recipes.windowed.size())
          << domain_report.domain.slug;
      TempFolder alone_folder;
      auto alone = request;
      alone.out_dir = alone_folder / "maps";
      alone.domains = {domain_report.domain};
      const auto own = run_model_non_ecape_hour_multi_domain(alone);
      ASSERT_EQ(own.domains.size(), 1u);
      EXPECT_EQ(digests(own.domains[0]), shared) << domain_report.domain.slug;
      if (recipes.windowed.empty()) continue;
      // The windowed maps are those of the domain's windowed batch run by itself, which folds
      // its products with nothing shared.
      const auto by_itself = windowed_batch_by_itself(request, kFullDate, domain_report.domain, alone_folder / "batch",
                                                      own.requested.windowed_products);
      ASSERT_EQ(by_itself.products.size(), recipes.windowed.size() + 1);
      for (const auto& product : by_itself.products) {
        const std::string key(windowed::slug(product.product));
        EXPECT_EQ(sha256_of_file(product.output_path), shared.at(key)) << domain_report.domain.slug << " " << key;
      }
    }
  }
}

TEST(HourRunner, FastestModeDrawsNativeParcelMapsFromTheSurfaceFile) {
  auto& server = archive().server();
  TempFolder folder;
  auto request = hour_request(folder, {domain("plains", -104, -90, 32, 44)}, {});
  request.date_yyyymmdd = kFullDate;
  request.output_width = 800;
  request.output_height = 600;
  request.source_mode = ProductSourceMode::Fastest;
  request.derived_recipe_slugs = {"sbcape", "sbcin", "sblcl", "mlcape", "mucin", "lifted_index", "lapse_rate_700_500"};
  server.reset();
  const auto report = run_model_non_ecape_hour_multi_domain(request);

  const auto seen = traffic(server);
  ASSERT_EQ(seen.grib_ranges.size(), 1u) << "the surface file alone";
  EXPECT_NE(seen.grib_ranges.begin()->first.find("wrfsfc"), std::string::npos);
  const auto& derived = report.domains.at(0).derived;
  ASSERT_TRUE(derived);
  std::vector<std::string> drawn;
  for (const auto& recipe : derived->recipes) drawn.push_back(recipe.recipe_slug);
  EXPECT_EQ(drawn, (std::vector<std::string>{"sbcape", "sbcin", "sblcl", "mlcape", "mucin"}));
  ASSERT_EQ(derived->native_thermo_artifacts.size(), 5u);
  EXPECT_EQ(derived->native_thermo_artifacts[0].native_label, "surface CAPE");
  EXPECT_EQ(derived->native_thermo_artifacts[3].native_label, "90-0 mb CAPE");
  EXPECT_EQ(derived->native_thermo_artifacts[4].native_label, "255-0 mb CIN");
  EXPECT_EQ(derived->recipes[3].source_route, derived::DerivedSourceRoute::NativeProxy);

  const auto manifest = manifest_of(report.domains[0]);
  EXPECT_EQ(manifest["state"], "partial");
  EXPECT_EQ(manifest["detail"], "2 artifact(s) blocked");
  std::map<std::string, std::string> details;
  for (const auto& artifact : manifest["artifacts"]) details[artifact["artifact_key"]] = artifact["detail"];
  EXPECT_EQ(details["derived:sbcape"].rfind("source_mode=fastest source_route=native_exact native_thermo_only "
                                            "native_extract_ms=", 0),
            0u)
      << details["derived:sbcape"];
  EXPECT_EQ(details["derived:lifted_index"],
            "source_mode=fastest source_route=native_exact native derived field 'lifted_index' not found in sfc");
  EXPECT_EQ(details["derived:lapse_rate_700_500"].rfind("source_mode=fastest source_route=blocked_no_fast_route "
                                                        "recipe 'lapse_rate_700_500' has no fast native/cheap route",
                                                        0),
            0u)
      << details["derived:lapse_rate_700_500"];
  const auto json = to_json_value(report);
  EXPECT_EQ(json["source_mode"], "fastest");
  EXPECT_EQ(json["domains"][0]["derived"]["blockers"].size(), 2u);
  EXPECT_EQ(json["domains"][0]["derived"]["native_thermo_artifacts"].size(), 5u);
  EXPECT_TRUE(json["domains"][0]["direct"].is_null());
}

// A selected-field cache that cannot be written: the maps are drawn from the extracted fields,
// and the report and the manifest say the fields were not kept.
TEST(HourRunner, AFailedFieldCacheStoreIsReportedAndTheMapKept) {
  archive();
  TempFolder folder;
  const auto request = hour_request(folder, {domain("plains", -104, -90, 32, 44)}, {"2m_temperature_10m_winds"});
  const auto warm = run_model_non_ecape_hour_multi_domain(request);
  EXPECT_FALSE(to_json_value(warm)["domains"][0]["direct"]["fetches"][0].contains("cache_store_failures"));

  // Every field folder of the cache becomes a file.
  std::vector<std::filesystem::path> field_folders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(request.cache_root)) {
    if (entry.is_directory() && entry.path().filename() == "fields") field_folders.push_back(entry.path());
  }
  ASSERT_FALSE(field_folders.empty());
  for (const auto& path : field_folders) {
    std::filesystem::remove_all(path);
    testing::write_text(path, "not a folder");
  }
  const auto report = run_model_non_ecape_hour_multi_domain(request);
  const auto& direct = report.domains.at(0).direct;
  ASSERT_TRUE(direct);
  ASSERT_EQ(direct->recipes.size(), 1u);
  ASSERT_EQ(direct->fetches.size(), 1u);
  const auto& fetch = direct->fetches[0];
  EXPECT_TRUE(fetch.fetch_cache_hit);
  EXPECT_EQ(fetch.extract_cache_hits, 0u);
  EXPECT_GT(fetch.extract_cache_misses, 0u);
  ASSERT_EQ(fetch.cache_store_failures.size(), fetch.extract_cache_misses);
  EXPECT_NE(fetch.cache_store_failures[0].find(": "), std::string::npos) << fetch.cache_store_failures[0];

  const auto manifest = manifest_of(report.domains[0]);
  EXPECT_EQ(manifest["state"], "complete");
  const std::string detail = manifest["artifacts"][0]["detail"];
  EXPECT_NE(detail.find("; selected-field cache store failed: " + fetch.cache_store_failures[0]), std::string::npos)
      << detail;
  EXPECT_EQ(to_json_value(report)["domains"][0]["direct"]["fetches"][0]["cache_store_failures"].size(),
            fetch.cache_store_failures.size());
}

// A composite has no filled field of its own: asked for alone, it is drawn from its components'
// grid, not passed over without a word.
TEST(HourRunner, ACompositeAskedForAloneIsDrawn) {
  archive();
  TempFolder folder;
  const auto request = hour_request(folder, {domain("plains", -104, -90, 32, 44)}, {"precipitation_type"});
  const auto report = run_model_non_ecape_hour_multi_domain(request);
  const auto& direct = report.domains.at(0).direct;
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->blockers.empty());
  ASSERT_EQ(direct->recipes.size(), 1u);
  const auto manifest = manifest_of(report.domains[0]);
  EXPECT_EQ(manifest["state"], "complete");
  EXPECT_EQ(complete_artifact_keys(manifest, request.out_dir / "plains"),
            std::set<std::string>{"direct:precipitation_type"});
}

// A map whose file could not be downloaded is blocked once, by the download's failure: the fields
// that file would have held were never looked for, so they are not reported missing from it.
TEST(HourRunner, AFailedDownloadBlocksEachMapOnceWithItsText) {
  archive();
  struct Case {
    std::uint8_t cycle;
    SourceId source;
    std::string reason;
  };
  const std::string file = "/aws/hrrr." + std::string(kDate) + "/conus/hrrr.t03z.wrfsfcf06.grib2";
  const std::vector<Case> cases = {
      // No 03z run at the archive: its index and then the whole file are not found.
      {3, SourceId::Aws,
       "download client error: all sources failed for hrrr f006: aws: HTTP error: HTTP request failed for " +
           archive().server().url(file) + ": " + archive().server().url(file) + ": status code 404"},
      {0, SourceId::Ecmwf,
       "download client error: all sources failed for hrrr f006: none tried, hrrr has no source 'ecmwf' (its "
       "sources: nomads, aws, google, azure)"},
  };
  const std::vector<std::string> maps = {"2m_temperature_10m_winds", "cloud_cover_levels", "composite_reflectivity"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source.slug()));
    TempFolder folder;
    auto request = hour_request(folder, {domain("plains", -104, -90, 32, 44)}, maps);
    request.cycle_utc = c.cycle;
    request.source = c.source;
    const auto report = run_model_non_ecape_hour_multi_domain(request);
    const auto& direct = report.domains.at(0).direct;
    ASSERT_TRUE(direct);
    EXPECT_TRUE(direct->recipes.empty());
    std::vector<std::pair<std::string, std::string>> blockers;
    for (const auto& b : direct->blockers) blockers.emplace_back(b.recipe_slug, b.reason);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& slug : maps) expected.emplace_back(slug, c.reason);
    EXPECT_EQ(blockers, expected);
    const auto manifest = manifest_of(report.domains[0]);
    EXPECT_EQ(manifest["state"], "partial");
    for (const auto& artifact : manifest["artifacts"]) {
      EXPECT_EQ(artifact["state"], "blocked");
      EXPECT_EQ(artifact["detail"], c.reason);
    }
  }
}

// Damaged entries of the selected-field cache are misses: the fields come from the downloaded
// bytes again, the map is drawn, and the fresh entries serve the next run.
TEST(HourRunner, DamagedFieldCacheEntriesAreExtractedAgain) {
  archive();
  TempFolder folder;
  const auto request = hour_request(folder, {domain("plains", -104, -90, 32, 44)}, {"2m_temperature_10m_winds"});
  const auto cold = run_model_non_ecape_hour_multi_domain(request);
  const auto selectors = cold.domains.at(0).direct->fetches.at(0).extract_cache_misses;
  ASSERT_GT(selectors, 0u);

  // Half of every entry is kept: the length and the seal no longer describe the file.
  std::size_t damaged = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(request.cache_root)) {
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != "fields") continue;
    const std::string text = testing::read_text(entry.path());
    testing::write_text(entry.path(), text.substr(0, text.size() / 2));
    ++damaged;
  }
  ASSERT_GE(damaged, selectors);

  const auto again = run_model_non_ecape_hour_multi_domain(request);
  const auto& direct = *again.domains.at(0).direct;
  ASSERT_EQ(direct.recipes.size(), 1u);
  EXPECT_TRUE(direct.blockers.empty());
  EXPECT_EQ(direct.fetches[0].extract_cache_hits, 0u);
  EXPECT_EQ(direct.fetches[0].extract_cache_misses, selectors);
  EXPECT_TRUE(direct.fetches[0].cache_store_failures.empty());
  EXPECT_EQ(sha256_of_file(direct.recipes[0].output_path), cold.domains[0].direct->recipes[0].content_identity.sha256);
  EXPECT_EQ(manifest_of(again.domains[0])["state"], "complete");

  const auto warm = run_model_non_ecape_hour_multi_domain(request);
  EXPECT_EQ(warm.domains.at(0).direct->fetches.at(0).extract_cache_hits, selectors);
  EXPECT_EQ(warm.domains[0].direct->fetches[0].extract_cache_misses, 0u);
}

// However the request spells a direct product (case, blanks, hyphens, a legacy slug, the same map
// twice), its artifact is the catalogue's and the run whose maps were all written is complete.
TEST(HourRunner, DirectSpellingsArePublishedUnderTheCatalogueSlug) {
  archive();
  TempFolder folder;
  auto request = hour_request(folder, {domain("plains", -104, -90, 32, 44)},
                              {"500mb_vorticity_height_winds", "2M-Temperature 10m Winds", "2m_temperature_10m_winds",
                               "1H-QPF"});
  request.date_yyyymmdd = kFullDate;
  const auto report = run_model_non_ecape_hour_multi_domain(request);
  EXPECT_EQ(report.requested.windowed_products, std::vector{windowed::HrrrWindowedProduct::Qpf1h});
  const auto& only = report.domains.at(0);
  ASSERT_TRUE(only.direct);
  EXPECT_TRUE(only.direct->blockers.empty());
  ASSERT_EQ(only.direct->recipes.size(), 2u);

  const auto manifest = manifest_of(only);
  EXPECT_EQ(manifest["state"], "complete") << manifest.dump(1);
  EXPECT_EQ(complete_artifact_keys(manifest, request.out_dir / "plains"), (std::set<std::string>{"direct:500mb_absolute_vorticity_height_winds",
                                         "direct:2m_temperature_10m_winds", "windowed:qpf_1h"}));
}

// Lanes of an HRRR run from the operational archive run one after another: the first failing lane
// stops the rest and its text passes on without the lane's name. From any other source they run at
// once, the others finish and the text names the lane.
TEST(HourRunner, LaneOrderAndFailureTextsFollowTheSource) {
  archive();
  for (const SourceId source : {SourceId::Nomads, SourceId::Aws}) {
    SCOPED_TRACE(std::string(source.slug()));
    TempFolder folder;
    // A derived domain with no grid point in it fails its lane.
    auto request = hour_request(folder, {domain("alps", 5, 15, 44, 48)}, {});
    request.date_yyyymmdd = kFullDate;
    request.source = source;
    request.derived_recipe_slugs = {"vpd_2m"};
    request.windowed_products = {windowed::HrrrWindowedProduct::Qpf1h};
    std::string text;
    try {
      run_model_non_ecape_hour_multi_domain(request);
      ADD_FAILURE() << "the derived lane must fail";
    } catch (const std::exception& error) {
      text = error.what();
    }
    const std::string lane_error = "derived projected crop for domain 'alps' produced an empty domain";
    const bool sequential = source == SourceId::Nomads;
    EXPECT_EQ(text, sequential ? lane_error : "derived lane failed: " + lane_error);
    const auto dir = request.out_dir / "alps";
    const auto manifest = nlohmann::json::parse(
        testing::read_text(dir / ("ombrix_hrrr_" + std::string(kFullDate) + "_0z_f006_alps_non_ecape_hour_run_manifest.json")));
    EXPECT_EQ(manifest["state"], "failed");
    EXPECT_EQ(manifest["detail"], text);
    for (const auto& artifact : manifest["artifacts"]) EXPECT_EQ(artifact["state"], "planned");
    // The windowed lane never ran after the failure in order; beside it, it drew its map.
    const auto qpf = dir / ("ombrix_hrrr_" + std::string(kFullDate) + "_0z_f006_alps_qpf_1h.png");
    EXPECT_EQ(std::filesystem::exists(qpf), !sequential);
  }
}

TEST(HourRunner, AFailingDomainFailsTheHourAfterTheOthersFinish) {
  archive();
  TempFolder folder;
  std::vector<DomainSpec> domains;
  for (int i = 1; i <= 5; ++i) domains.push_back(domain("d" + std::to_string(i), -104 + i, -92 + i, 32, 44));
  const auto request = hour_request(folder, domains, {"2m_temperature_10m_winds"});
  // Domain 2's folder name is taken by a file.
  testing::write_text(request.out_dir / "d2", "not a folder");
  ::setenv("OMBRIX_DOMAIN_JOBS", "+3", 1);
  try {
    run_model_non_ecape_hour_multi_domain(request);
    ADD_FAILURE() << "the hour must fail";
  } catch (const std::exception& error) {
    // Domain 2's own text: its folder could not be made.
    EXPECT_TRUE(std::string(error.what()).starts_with((request.out_dir / "d2").string() + ": ")) << error.what();
  }
  ::unsetenv("OMBRIX_DOMAIN_JOBS");
  for (const std::string slug : {"d1", "d3", "d4", "d5"}) {
    const auto dir = request.out_dir / slug;
    EXPECT_TRUE(std::filesystem::exists(dir / ("ombrix_hrrr_" + std::string(kDate) + "_0z_f006_" + slug +
                                               "_2m_temperature_10m_winds.png")));
    const auto manifest = nlohmann::json::parse(
        testing::read_text(dir / ("ombrix_hrrr_" + std::string(kDate) + "_0z_f006_" + slug + "_non_ecape_hour_run_manifest.json")));
    EXPECT_EQ(manifest["state"], "complete") << slug;
  }
}

TEST(HourRunner, RefusedRequestsCreateNoFolder) {
  struct Case {
    std::vector<DomainSpec> domains;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "multi-domain non-ECAPE hour runner needs at least one domain"},
      {{domain("a", -100, -90, 30, 40), domain("b", -100, -90, 30, 40), domain("a", -100, -90, 30, 40)},
       "duplicate multi-domain slug 'a'"},
      {{domain("x/y", -100, -90, 30, 40)}, "multi-domain slug 'x/y' cannot be a folder name"},
      {{domain("x\\y", -100, -90, 30, 40)}, "multi-domain slug 'x\\y' cannot be a folder name"},
      {{domain("..", -100, -90, 30, 40)}, "multi-domain slug '..' cannot be a folder name"},
      {{domain("", -100, -90, 30, 40)}, "multi-domain slug '' cannot be a folder name"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const auto request = hour_request(folder, c.domains, {"2m_temperature_10m_winds"});
    try {
      run_model_non_ecape_hour_multi_domain(request);
      ADD_FAILURE() << c.expected;
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(request.out_dir)) << c.expected;
  }
}

// Every refusal, early (the lists, the size, the paths) or after the run is known (the date, the
// cycle, a misspelt slug), leaves no folder behind.
TEST(HourRunner, BadRequestsAreRefusedBeforeAnyFolder) {
  struct Case {
    std::function<void(NonEcapeMultiDomainRequest&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {[](auto& r) { r.direct_recipe_slugs.clear(); },
       "unified non-ECAPE hour runner needs at least one direct recipe, derived recipe, or windowed product"},
      {[](auto& r) {
         r.model = ModelId::Gfs;
         r.windowed_products = {windowed::HrrrWindowedProduct::Qpf6h};
       },
       "windowed products are only supported by the HRRR non-ECAPE runner, not gfs"},
      {[](auto& r) { r.derived_recipe_slugs = {"sbecape"}; },
       "derived recipe 'sbecape' is a heavy ECAPE product; use derived_batch or a heavy runner instead of "
       "non_ecape_hour"},
      {[](auto& r) { r.output_width = 0; }, "map size 0x300 has a zero side"},
      {[](auto& r) { r.out_dir = std::string("maps\xff"); }, "path contains invalid UTF-8 characters"},
      {[](auto& r) { r.cache_root = std::string("cache\xff"); }, "path contains invalid UTF-8 characters"},
      {[](auto& r) { r.date_yyyymmdd = "20240231"; }, "invalid cycle date '20240231', expected YYYYMMDD"},
      {[](auto& r) { r.cycle_utc = 24; }, "invalid cycle hour 24, expected 0..23"},
      {[](auto& r) { r.direct_recipe_slugs = {"2m_temprature"}; }, "unknown recipe '2m_temprature'"},
      {[](auto& r) { r.derived_recipe_slugs = {"vpd_2n"}; }, "vpd_2n: unsupported derived recipe 'vpd_2n'"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    auto request = hour_request(folder, {domain("a", -100, -90, 30, 40)}, {"2m_temperature_10m_winds"});
    c.change(request);
    try {
      run_model_non_ecape_hour_multi_domain(request);
      ADD_FAILURE() << c.expected;
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "maps")) << c.expected;
    EXPECT_FALSE(std::filesystem::exists(folder / "cache")) << c.expected;
  }
}

TEST(HourRunner, HrrrOneHourQpfRunsAsTheWindowedLaneBesideTheDirectLane) {
  archive();
  TempFolder folder;
  const auto request =
      hour_request(folder, {domain("plains", -104, -90, 32, 44)}, {"1h_qpf", "2m_temperature_10m_winds"});
  const auto report = run_model_non_ecape_hour_multi_domain(request);
  EXPECT_EQ(report.requested.direct_recipe_slugs, std::vector<std::string>{"2m_temperature_10m_winds"});
  EXPECT_EQ(report.requested.windowed_products, std::vector{windowed::HrrrWindowedProduct::Qpf1h});
  const auto& only = report.domains.at(0);
  ASSERT_TRUE(only.windowed);
  ASSERT_EQ(only.windowed->products.size(), 1u);
  EXPECT_EQ(only.summary.runner_count, 2u);
  EXPECT_EQ(only.summary.output_count, 2u);
  const auto manifest = manifest_of(only);
  EXPECT_EQ(manifest["state"], "complete");
  bool windowed_seen = false;
  for (const auto& artifact : manifest["artifacts"]) {
    EXPECT_EQ(artifact["state"], "complete") << artifact["artifact_key"];
    if (artifact["artifact_key"] == "windowed:qpf_1h") {
      windowed_seen = true;
      EXPECT_EQ(artifact["content_identity"]["sha256"], sha256_of_file(only.windowed->products[0].output_path));
      EXPECT_EQ(artifact["detail"].get<std::string>().rfind("planned_family=sfc fetched_families=sfc resolved_sources=aws "
                                                            "contributing_fetch_hours=[6]", 0), 0u)
          << artifact["detail"];
    }
  }
  EXPECT_TRUE(windowed_seen);
  const auto json = to_json_value(report);
  EXPECT_EQ(json["requested"]["windowed_products"], nlohmann::json::array({"Qpf1h"}));
  EXPECT_TRUE(json["domains"][0]["windowed"].is_object());

  // Read from the hour's shared download (the whole surface file, which the direct map needs), the
  // map is the one the windowed batch draws from its own downloads.
  const auto standalone = windowed_batch_by_itself(request, kDate, request.domains[0], folder / "alone",
                                                   {windowed::HrrrWindowedProduct::Qpf1h});
  EXPECT_TRUE(only.windowed->shared_timing.map_hour_shared);
  EXPECT_FALSE(standalone.shared_timing.map_hour_shared);
  ASSERT_EQ(standalone.products.size(), 1u);
  EXPECT_EQ(sha256_of_file(standalone.products[0].output_path), sha256_of_file(only.windowed->products[0].output_path));
}

// An archive that takes connections and never answers holds the hour about one time limit, not
// one per download: the map hour and the windows' 24 hours are asked of it once, side by side at
// most, and what failed names it.
TEST(HourRunner, AStalledSourceIsAskedOnceHoweverManyHoursTheWindowsNeed) {
  archive();
  ombrix_test::SilentServer silent;
  const ombrix_test::SourceAt aws(ModelId::Hrrr, SourceId::Aws, silent.base() + "/aws");
  TempFolder folder;
  auto request = hour_request(folder, {domain("plains", -104, -90, 32, 44)}, {"2m_temperature_10m_winds"});
  request.forecast_hour = 24;
  request.windowed_products = {windowed::HrrrWindowedProduct::Qpf24h, windowed::HrrrWindowedProduct::Temp2m0to24hMax};
  ombrix_io::ArchiveLimits limits;  // about a second, so that the stall is short
  limits.connect = std::chrono::seconds(1);
  limits.no_progress = {1024, std::chrono::seconds(1)};
  request.archive = ombrix_io::ArchiveAccess(limits);
  std::string text;
  try {
    run_model_non_ecape_hour_multi_domain(request);
    ADD_FAILURE() << "the hour must fail";
  } catch (const std::exception& error) {
    text = error.what();
  }
  EXPECT_NE(text.find("all sources failed for hrrr f0"), std::string::npos) << text;
  EXPECT_NE(text.find("127.0.0.1:" + std::to_string(silent.port()) + " gave no answer"), std::string::npos) << text;
  EXPECT_LE(silent.connections(), runtime::kMaxConcurrentFetches);
}

// The threads of this process now.
std::size_t live_threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The most threads alive at once while `work` ran, looked at every fraction of a millisecond.
template <class Work>
std::size_t peak_threads_during(Work&& work) {
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{0};
  std::thread watcher([&] {
    while (!done) {
      const std::size_t now = live_threads() - 1;  // the watcher itself
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  try {
    work();
  } catch (...) {
    done = true;
    watcher.join();
    throw;
  }
  done = true;
  watcher.join();
  return peak;
}

// Domain workers split one batch's render threads between them instead of each starting a full
// window: four workers under a window of four render on their lane threads, so the hour holds
// a worker and a lane thread per domain job and no render threads beside them, and draws the
// same maps as one worker with the whole window. The process-wide pool, on which a map's rows
// are drawn in bands, is not the hour's: it is held to no workers here, so that only the
// threads the hour starts are counted.
TEST(HourRunner, DomainWorkersShareOneRenderWindow) {
  archive();
  TempFolder folder;
  const oneapi::tbb::global_control no_pool_workers(oneapi::tbb::global_control::max_allowed_parallelism, 1);
  std::vector<DomainSpec> domains;
  for (int i = 1; i <= 4; ++i) domains.push_back(domain("d" + std::to_string(i), -106 + i, -92 + i, 31, 44));
  auto request = hour_request(folder, domains,
                              {"2m_temperature_10m_winds", "composite_reflectivity", "2m_relative_humidity",
                               "mslp_10m_winds", "10m_wind_gusts"});
  ::setenv("OMBRIX_RENDER_THREADS", "4", 1);
  request.domain_jobs = 1;
  request.out_dir = folder / "one_worker";
  const auto sequential = run_model_non_ecape_hour_multi_domain(request);

  request.domain_jobs = 4;
  request.out_dir = folder / "four_workers";
  const std::size_t before = live_threads();
  std::optional<NonEcapeMultiDomainReport> parallel;
  const std::size_t peak = peak_threads_during([&] { parallel = run_model_non_ecape_hour_multi_domain(request); });
  ::unsetenv("OMBRIX_RENDER_THREADS");

  EXPECT_LE(peak, before + 4 * 2) << "four domain workers and their lane threads, no render threads beside";
  ASSERT_EQ(parallel->domains.size(), sequential.domains.size());
  for (std::size_t d = 0; d < sequential.domains.size(); ++d) {
    const auto& one = *sequential.domains[d].direct;
    const auto& four = *parallel->domains[d].direct;
    ASSERT_GE(one.recipes.size(), 4u) << "enough maps for a window of four";
    ASSERT_EQ(four.recipes.size(), one.recipes.size());
    for (std::size_t r = 0; r < one.recipes.size(); ++r) {
      EXPECT_EQ(four.recipes[r].content_identity, one.recipes[r].content_identity) << four.recipes[r].recipe_slug;
    }
  }
}

TEST(HourRunner, DomainJobCount) {
  NonEcapeMultiDomainRequest request;
  request.domains.resize(5);
  struct Case {
    std::optional<std::size_t> jobs;
    std::optional<std::string_view> variable;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "+3", 3},  {std::nullopt, "3 ", 1}, {std::nullopt, "-1", 1},
      {std::nullopt, "0", 1},   {std::nullopt, "x", 1},  {std::nullopt, "99999999999999999999999", 1},
      {std::nullopt, "", 1},    {std::nullopt, std::nullopt, 1}, {std::nullopt, "10", 5},
      {0, "4", 1},              {10, std::nullopt, 5},    {2, "4", 2},
  };
  for (const auto& c : cases) {
    request.domain_jobs = c.jobs;
    EXPECT_EQ(domain_job_count(request, c.variable), c.expected) << (c.variable ? *c.variable : "unset");
  }
  request.domains.resize(1);
  request.domain_jobs = 4;
  EXPECT_EQ(domain_job_count(request, "4"), 1u);
}

// The shared plan always loads what the direct lane reads; should it not, the lane says so as an
// error its domain can publish, not by ending the process.
TEST(HourRunner, ADirectLaneWithoutLoadedFilesFailsWithItsText) {
  TempFolder folder;
  direct::DirectBatchRequest request;
  request.recipe_slugs = {"2m_dewpoint"};
  request.out_dir = folder / "maps";
  try {
    (void)direct::run_direct_lane(request, nullptr);
    ADD_FAILURE() << "the lane must fail";
  } catch (const ProductsError& error) {
    EXPECT_STREQ(error.what(), "planner must load bundles when direct is requested");
  }
}

TEST(HourRunner, OutputNames) {
  EXPECT_EQ(expected_output_relative_path(ModelId::RrfsA, "20240610", 5, 6, "la", "2m_dewpoint"),
            "ombrix_rrfs_a_20240610_5z_f006_la_2m_dewpoint.png");
}

}  // namespace
}  // namespace ombrix_products::non_ecape
