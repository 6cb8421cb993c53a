// render_maps_json on a full-size HRRR-like hour (the real 1799 x 1059 grid, written by
// tests/fixtures/make_model_archive.py with ecCodes, served on 127.0.0.1): CONUS and seven metro
// domains, a dozen products at 1400 x 1100, from a warm download cache. Prints the total time, maps
// per second and the peak resident memory of the call; beside it, the peer's figures: the same plan
// handed to the hour runner directly, so the difference is what the request layer adds. Each
// measurement runs in a child process of its own, so its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_measure.hpp"
#include "archive_server.hpp"
#include "full_hour_archive.hpp"
#include "ombrix_models/base_address.hpp"
#include "ombrix_python/render_maps.hpp"

namespace {

using ombrix_core::ModelId;
using ombrix_core::SourceId;

// Runs `work` (which returns the number of maps) in a child and prints one line of figures.
void measure(const char* label, const std::function<std::size_t()>& work) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int status = 0;
    try {
      const auto start = std::chrono::steady_clock::now();
      const std::size_t maps = work();
      const double seconds = ombrix_bench::seconds_since(start);
      std::printf("%-44s %3zu maps  total %6.2f s  %6.2f maps/s  peak RSS %6.0f MiB\n", label, maps, seconds,
                  static_cast<double>(maps) / seconds, ombrix_bench::peak_rss_mib());
    } catch (const std::exception& e) {
      std::printf("%s failed: %s\n", label, e.what());
      status = 1;
    }
    std::fflush(stdout);
    ::_exit(status);  // the parent owns the archive server
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(std::string(label) + " failed");
}

std::size_t maps_in_reply(const nlohmann::json& reply) {
  std::size_t maps = 0;
  for (const auto& domain : reply.at("domains")) maps += domain.at("summary").at("output_count").get<std::size_t>();
  return maps;
}

}  // namespace

int main() {
  const auto root = ombrix_bench::full_surface_hour_archive_root();
  ombrix_test::ArchiveServer server(root);
  ::setenv(ombrix_models::base_address_variable(ModelId::Hrrr, SourceId::Aws).c_str(), (server.base() + "/aws").c_str(),
           1);
  const auto work = std::filesystem::temp_directory_path() / fmt::format("ombrix_render_maps_bench_{}", ::getpid());

  const nlohmann::json request = {
      {"date", ombrix_bench::kSurfaceHourDate},
      {"cycle", 0},
      {"forecast_hour", 6},
      {"source", "aws"},
      {"domains",
       {"conus", "wa_seattle", "ca_los_angeles", "co_denver", "tx_dallas_fort_worth", "il_chicago", "ga_atlanta",
        "ny_new_york_city"}},
      {"products",
       {"2m_temperature_10m_winds", "2m_dewpoint", "2m_relative_humidity", "mslp_10m_winds", "10m_wind_gusts",
        "composite_reflectivity", "visibility", "total_qpf", "1km_reflectivity", "precipitable_water",
        "cloud_cover_levels", "precipitation_type"}},
      {"out_dir", (work / "maps").string()},
      {"cache_dir", (work / "cache").string()},
  };
  const std::string text = request.dump();
  std::printf("full-size HRRR-like hour, 8 domains, 12 products, 1400 x 1100, %s processors\n",
              std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)).c_str());
  const auto entry = [&] { return maps_in_reply(nlohmann::json::parse(ombrix_python::render_maps_json(text))); };
  measure("cold cache: render_maps_json", entry);
  measure("warm cache: hour runner called directly (peer)", [&] {
    const auto plan = ombrix_python::build_render_maps_plan(ombrix_python::read_render_maps_request(
        ombrix_core::json::parse(text)));
    std::size_t maps = 0;
    for (const auto& domain : ombrix_products::non_ecape::run_model_non_ecape_hour_multi_domain(plan.request).domains) {
      maps += domain.summary.output_count;
    }
    return maps;
  });
  measure("warm cache: render_maps_json", entry);
  std::filesystem::remove_all(work);
  return 0;
}
