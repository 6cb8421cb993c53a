// One full-size HRRR-like hour (sfc file on the real 1799 x 1059 grid, written by
// tests/fixtures/make_model_archive.py with ecCodes) rendered by the hour runner for CONUS and
// seven metro domains: a dozen direct products and four light derived ones at 1400 x 1100 from a
// warm download cache. Prints the total, the shared load and decode, the shared derived fields,
// the fan-out wall time, the sum of the domain render times and the requests the archive server
// saw; a cold run of each domain set shows each distinct file fetched once whatever the domain
// count. Beside it, the peer's figure: the same hour for CONUS alone, so the cost of seven more
// domains is the difference. Each run prints its own peak resident set, the direct lane's
// extraction, projection and drawing times summed over the domains, and a digest of each domain's
// maps, so that two builds can be compared map for map (`--digests` prints every map's digest).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include <sys/resource.h>

#include <fmt/format.h>

#include "bench_measure.hpp"
#include "archive_server.hpp"
#include "full_hour_archive.hpp"
#include "ombrix_models/base_address.hpp"
#include "ombrix_products/non_ecape/hour.hpp"
#include "ombrix_products/publication.hpp"

namespace {

using ombrix_core::ModelId;
using ombrix_core::SourceId;
using namespace ombrix_products;
using namespace ombrix_products::non_ecape;

constexpr const char* kDate = ombrix_bench::kSurfaceHourDate;

// The process's peak resident set since the last reset_peak_rss (VmHWM).
double peak_rss_gb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / (1024.0 * 1024.0);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);
}

// Starts a new peak: the kernel sets VmHWM back to the present resident set.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// "slug sha256" of every map of a domain, direct then derived, in report order.
std::vector<std::string> map_digests(const NonEcapeDomainReport& domain) {
  std::vector<std::string> lines;
  if (domain.direct) {
    for (const auto& r : domain.direct->recipes) lines.push_back(r.recipe_slug + " " + r.content_identity.sha256);
  }
  if (domain.derived) {
    for (const auto& r : domain.derived->recipes) lines.push_back(r.recipe_slug + " " + r.content_identity.sha256);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const bool every_digest = argc > 1 && std::string_view(argv[1]) == "--digests";
  const auto root = ombrix_bench::full_surface_hour_archive_root();
  ombrix_test::ArchiveServer server(root);
  ::setenv(ombrix_models::base_address_variable(ModelId::Hrrr, SourceId::Aws).c_str(), (server.base() + "/aws").c_str(), 1);
  const auto work = std::filesystem::temp_directory_path() / fmt::format("ombrix_hour_runner_bench_{}", ::getpid());

  NonEcapeMultiDomainRequest request;
  request.date_yyyymmdd = kDate;
  request.cycle_utc = 0;
  request.forecast_hour = 6;
  request.model = ModelId::Hrrr;
  request.source = SourceId::Aws;
  request.output_width = 1400;
  request.output_height = 1100;
  request.direct_recipe_slugs = {"2m_temperature_10m_winds", "2m_dewpoint", "2m_relative_humidity", "mslp_10m_winds",
                                 "10m_wind_gusts", "composite_reflectivity", "visibility", "total_qpf",
                                 "1km_reflectivity", "precipitable_water", "cloud_cover_levels", "precipitation_type"};
  // Surface-only derived products: computed from the same downloaded file as the direct maps.
  request.derived_recipe_slugs = {"vpd_2m", "dewpoint_depression_2m", "theta_e_2m_10m_winds", "heat_index_2m"};
  std::vector<DomainSpec> all = {DomainSpec{"conus", {-127.0, -66.0, 22.0, 52.0}}};
  std::map<std::string, std::array<double, 4>> metros = {
      {"seattle", {-124.0, -120.5, 46.0, 48.8}},  {"los_angeles", {-119.5, -116.5, 33.0, 35.0}},
      {"denver", {-106.5, -103.5, 38.8, 41.0}},   {"dallas", {-98.5, -95.5, 31.7, 33.8}},
      {"chicago", {-89.5, -86.5, 40.8, 43.0}},    {"atlanta", {-86.0, -83.0, 32.7, 34.8}},
      {"new_york", {-75.5, -72.5, 39.8, 41.8}}};
  for (const auto& [slug, bounds] : metros) all.push_back(DomainSpec{slug, bounds});

  auto run = [&](const std::vector<DomainSpec>& domains, const char* label, const char* cache) {
    request.domains = domains;
    request.out_dir = work / label;
    request.cache_root = work / cache;
    server.reset();
    reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    const auto report = run_model_non_ecape_hour_multi_domain(request);
    const double seconds = ombrix_bench::seconds_since(start);
    std::map<std::string, int> gets;
    for (const auto& entry : server.log()) {
      if (entry.method == "GET") ++gets[entry.path];
    }
    std::size_t maps = 0;
    for (const auto& d : report.domains) maps += d.summary.output_count;
    if (domains.size() == 1 && report.domains[0].direct) {
      for (const auto& b : report.domains[0].direct->blockers) std::printf("  blocked %s: %s\n", b.recipe_slug.c_str(), b.reason.c_str());
    }
    if (domains.size() == 1 && report.domains[0].derived) {
      for (const auto& b : report.domains[0].derived->blockers) std::printf("  blocked %s: %s\n", b.recipe_slug.c_str(), b.reason.c_str());
    }
    std::printf("%-48s %2zu domains %3zu maps  total %7.2f s  shared load+decode %6llu ms  shared derived %5llu ms  "
                "fan-out wall %7llu ms  render sum %7llu ms  files fetched %zu (GETs %d)  peak RSS %.2f GB  load %.1f\n",
                label, domains.size(), maps, seconds,
                static_cast<unsigned long long>(report.shared_timing.shared_load_decode_ms),
                static_cast<unsigned long long>(report.shared_timing.shared_derived_prepare_ms),
                static_cast<unsigned long long>(report.fanout_timing.domain_fanout_wall_ms),
                static_cast<unsigned long long>(report.fanout_timing.domain_render_sum_ms), gets.size(),
                [&] { int n = 0; for (const auto& [p, c] : gets) n += c; return n; }(), peak_rss_gb(), ombrix_bench::load_average());
    std::uint64_t extract = 0, project = 0, draw = 0;
    for (const auto& d : report.domains) {
      if (!d.direct) continue;
      for (const auto& f : d.direct->fetches) extract += f.extract_ms;
      for (const auto& r : d.direct->recipes) project += r.timing.project_ms, draw += r.timing.render_ms;
    }
    std::printf("  direct lane, all domains: extract %llu ms  project %llu ms  draw %llu ms\n",
                static_cast<unsigned long long>(extract), static_cast<unsigned long long>(project),
                static_cast<unsigned long long>(draw));
    for (const auto& d : report.domains) {
      const auto lines = map_digests(d);
      std::string all;
      for (const auto& line : lines) all += line + "\n";
      const auto digest = publication::sha256_hex({reinterpret_cast<const std::uint8_t*>(all.data()), all.size()});
      std::printf("  %-12s %2zu maps  digest %.16s  %6llu ms\n", d.domain.slug.c_str(), lines.size(), digest.c_str(),
                  static_cast<unsigned long long>(d.total_ms));
      if (every_digest) {
        for (const auto& line : lines) std::printf("    %s\n", line.c_str());
      }
    }
    std::fflush(stdout);
  };
  // Cold runs on caches of their own: the same files and GETs for one domain and for eight.
  run({all.front()}, "cold cache, CONUS", "cache");  // warms the cache of the runs below
  run(all, "cold cache, 8 domains", "cold_cache");
  std::filesystem::remove_all(work / "cold_cache");
  run({all.front()}, "warm cache, CONUS (peer)", "cache");
  run(all, "warm cache, 8 domains", "cache");
  // Four domain workers share one render window (half the processors by default), so their
  // render threads and memory stay near the sequential run's instead of four times them.
  request.domain_jobs = 4;
  run(all, "warm cache, 8 domains, 4 jobs", "cache");
  std::filesystem::remove_all(work);
  return 0;
}
