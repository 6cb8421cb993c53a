// render_maps_json on a full-size HRRR-like hour (the real 1799 x 1059 grid, written by
// tests/fixtures/make_model_archive.py with ecCodes, served on 127.0.0.1): CONUS and seven metro
// domains, a dozen products at 1400 x 1100, from a warm download cache. Prints the total time, maps
// per second and the peak resident memory of the call; beside it, the peer's figures: the same plan
// handed to the hour runner directly, so the difference is what the request layer adds. Each
// measurement runs in a child process of its own, so its peak memory is its own.
//
// Then the whole hour: eight regions and every product the archive holds (every direct recipe,
// every light derived recipe, eight windowed products over f000-f006), cold and warm, with the
// time of each part (shared load and decode, shared derived fields, each lane's wall and the
// drawing of its maps) and the peer's estimate: one matplotlib + cartopy map of the same size
// timed on this machine in this run (bench/map_peer.py), times the maps, over one process per
// processor the run may use.
// OMBRIX_RENDER_THREADS / OMBRIX_DOMAIN_JOBS (or taskset) set the cores; the load average is
// printed beside the figures, for a shared machine says little without it. The resident set is
// sampled through each whole-hour run, so the part that holds the peak can be told;
// OMBRIX_BENCH_ONCE=1 runs the whole hour cold only.
//
// `every KEEP_DIR` keeps the warm run's maps and its reply (timings removed) in KEEP_DIR, so two
// builds' hours can be compared byte for byte.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_measure.hpp"
#include "archive_server.hpp"
#include "full_hour_archive.hpp"
#include "ombrix_models/base_address.hpp"
#include "ombrix_products/derived/recipe.hpp"
#include "ombrix_products/render_window.hpp"
#include "ombrix_products/spec/product_spec.hpp"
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


// The eight regions and every HRRR product the hour runner draws.
nlohmann::json every_product_request(const std::filesystem::path& work) {
  nlohmann::json direct = nlohmann::json::array(), derived = nlohmann::json::array();
  for (const std::string& slug : ombrix_products::spec::supported_direct_recipe_slugs(ModelId::Hrrr)) {
    direct.push_back(slug);
  }
  for (const std::string& slug : ombrix_products::derived::supported_derived_recipe_slugs()) {
    const auto recipe = ombrix_products::derived::DerivedRecipe::parse(slug);
    if (recipe.ok() && !recipe.value().is_heavy()) derived.push_back(slug);
  }
  return {
      {"date", ombrix_bench::kSurfaceHourDate},
      {"cycle", 0},
      {"forecast_hour", 6},
      {"source", "aws"},
      {"domains",
       {"conus", "southern_plains", "midwest", "northeast", "southeast", "great_lakes", "rockies_high_plains",
        "pacific_northwest"}},
      {"direct_recipes", direct},
      {"derived_recipes", derived},
      {"windowed_products",
       {"qpf_1h", "qpf_6h", "qpf_total", "uh_2to5km_1h_max", "uh_2to5km_3h_max", "uh_2to5km_run_max",
        "10m_wind_1h_max", "10m_wind_run_max"}},
      {"out_dir", (work / "every_maps").string()},
      {"cache_dir", (work / "every_cache").string()},
  };
}

// The reply without its timings, which differ from run to run.
void drop_timings(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end();) {
      const std::string& key = it.key();
      if (key.ends_with("timing") || key.ends_with("_ms")) {
        it = j.erase(it);
      } else {
        drop_timings(*it++);
      }
    }
  } else if (j.is_array()) {
    for (auto& item : j) drop_timings(item);
  }
}

// Moves the maps of the last run and writes its reply beside them, in `keep`.
void keep_hour(const std::filesystem::path& work, const std::filesystem::path& keep, nlohmann::json reply) {
  std::filesystem::remove_all(keep / "maps");
  std::filesystem::create_directories(keep);
  std::filesystem::rename(work / "every_maps", keep / "maps");
  if (std::FILE* timed = std::fopen((keep / "reply_timed.json").c_str(), "w")) {
    std::fputs(reply.dump(1).c_str(), timed);
    std::fclose(timed);
  }
  drop_timings(reply);
  std::string text = reply.dump(1);
  const std::string from = (work / "every_maps").string(), to = (keep / "maps").string();
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  std::FILE* f = std::fopen((keep / "reply.json").c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + (keep / "reply.json").string());
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How many of the warm run's maps are byte for byte the cold run's: a warm run must draw what a
// cold one does from the same downloads.
void print_cold_against_warm(const std::filesystem::path& cold, const std::filesystem::path& warm) {
  std::size_t same = 0, differ = 0, unmatched = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(warm)) {
    if (entry.path().extension() != ".png") continue;
    const auto twin = cold / std::filesystem::relative(entry.path(), warm);
    if (!std::filesystem::exists(twin)) {
      ++unmatched;
    } else if (file_bytes(twin) == file_bytes(entry.path())) {
      ++same;
    } else {
      ++differ;
    }
  }
  std::printf("cold and warm maps: %zu byte-identical, %zu differ, %zu without a cold twin\n", same, differ,
              unmatched);
}

// The current resident set of this process in MiB (0 when the kernel does not say).
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

// Samples the resident set every half second while alive; on leaving, prints one figure per
// five seconds (the highest of those samples), so the run's parts can be matched to its memory.
class ResidentTrace {
 public:
  ResidentTrace() : sampler_([this](std::stop_token stop) { sample(stop); }) {}
  ~ResidentTrace() {
    sampler_.request_stop();
    sampler_.join();
    std::printf("  resident MiB per 5 s:");
    for (std::size_t i = 0; i < samples_.size(); i += 10) {
      double high = 0;
      for (std::size_t j = i; j < std::min(i + 10, samples_.size()); ++j) high = std::max(high, samples_[j]);
      std::printf(" %.0f", high);
    }
    std::printf("\n");
  }

 private:
  // Wakes at once when stopped: the run being timed waits for this thread before its clock stops.
  void sample(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      samples_.push_back(resident_mib());
      woken_.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; });
    }
  }
  std::mutex mutex_;
  std::condition_variable_any woken_;
  std::vector<double> samples_;
  std::jthread sampler_;
};

double number_at(const nlohmann::json& j, const char* key) {
  return j.is_object() && j.contains(key) && j.at(key).is_number() ? j.at(key).get<double>() : 0.0;
}

// One line of the reply's parts: the shared work, then per lane the summed wall of its domains and
// the drawing of its maps (summed over the maps, so over the render threads too).
void print_parts(const nlohmann::json& reply) {
  const auto& shared = reply.at("shared_timing");
  std::printf("  shared load/decode %.1f s, shared derived %.1f s\n", number_at(shared, "shared_load_decode_ms") / 1e3,
              number_at(shared, "shared_derived_prepare_ms") / 1e3);
  for (const auto& [lane, maps_key] : {std::pair{"direct", "recipes"}, std::pair{"derived", "recipes"},
                                       std::pair{"windowed", "products"}}) {
    double wall = 0, draw = 0, fields = 0;
    for (const auto& domain : reply.at("domains")) {
      const auto& report = domain.at(lane);
      if (report.is_null()) continue;
      wall += number_at(report, "total_ms");
      for (const auto& map : report.at(maps_key)) draw += number_at(map.at("timing"), "render_ms");
      if (report.contains("fetches")) {
        for (const auto& fetch : report.at("fetches")) fields += number_at(fetch, "total_ms");
      }
    }
    std::printf("  %-8s lane wall %6.1f s (summed over domains), drawing %6.1f s (summed over maps)", lane,
                wall / 1e3, draw / 1e3);
    if (fields > 0) std::printf(", fields %.1f s", fields / 1e3);
    std::printf("\n");
  }
}

// Seconds of one matplotlib + cartopy map on this machine, now.
double peer_map_seconds(const std::filesystem::path& work) {
  const std::string command = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                              "/components/ombrix-python/bench/map_peer.py '" + (work / "peer.png").string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0.0;
  double seconds = 0.0;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0.0;
  ::pclose(pipe);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // "every": the whole hour alone (the dozen-product comparison first otherwise).
  const bool every_only = argc > 1 && std::string(argv[1]) == "every";
  const std::optional<std::filesystem::path> keep =
      every_only && argc > 2 ? std::optional{std::filesystem::absolute(argv[2])} : std::nullopt;
  const auto work = std::filesystem::temp_directory_path() / fmt::format("ombrix_render_maps_bench_{}", ::getpid());
  if (!every_only) {
    const auto root = ombrix_bench::full_surface_hour_archive_root();
    ombrix_test::ArchiveServer server(root);
    ::setenv(ombrix_models::base_address_variable(ModelId::Hrrr, SourceId::Aws).c_str(),
             (server.base() + "/aws").c_str(), 1);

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
                std::to_string(ombrix_products::usable_processors().value_or(0)).c_str());
    const auto entry = [&] { return maps_in_reply(nlohmann::json::parse(ombrix_python::render_maps_json(text))); };
    measure("cold cache: render_maps_json", entry);
    measure("warm cache: hour runner called directly (peer)", [&] {
      const auto plan = ombrix_python::build_render_maps_plan(ombrix_python::read_render_maps_request(
          ombrix_core::json::parse(text)));
      std::size_t maps = 0;
      const auto report = ombrix_products::non_ecape::run_model_non_ecape_hour_multi_domain(plan.request);
      for (const auto& domain : report.domains) maps += domain.summary.output_count;
      return maps;
    });
    measure("warm cache: render_maps_json", entry);
  }

  const auto every_root = ombrix_bench::full_window_hour_archive_root();
  ombrix_test::ArchiveServer every_server(every_root);
  ::setenv(ombrix_models::base_address_variable(ModelId::Hrrr, SourceId::Aws).c_str(),
           (every_server.base() + "/aws").c_str(), 1);
  const std::string every = every_product_request(work).dump();
  const char* threads = std::getenv("OMBRIX_RENDER_THREADS");
  const char* jobs = std::getenv("OMBRIX_DOMAIN_JOBS");
  std::printf("\nfull-size hour with f000-f006, 8 regions, every product, 1400 x 1100, %zu processors, "
              "OMBRIX_RENDER_THREADS=%s OMBRIX_DOMAIN_JOBS=%s\n",
              ombrix_products::usable_processors().value_or(0), threads ? threads : "(unset)",
              jobs ? jobs : "(unset)");
  std::size_t every_maps = 0;
  // OMBRIX_BENCH_ONCE=1: the cold run alone, for a quicker look at one change.
  const bool once = std::getenv("OMBRIX_BENCH_ONCE") != nullptr;
  for (const bool warm : {false, true}) {
    if (once && warm) break;
    measure(warm ? "warm cache: every product" : "cold cache: every product", [&] {
      const double load_before = ombrix_bench::load_average();
      nlohmann::json reply;
      {
        const ResidentTrace trace;
        reply = nlohmann::json::parse(ombrix_python::render_maps_json(every));
      }
      print_parts(reply);
      std::printf("  load average %.1f before, %.1f after\n", load_before, ombrix_bench::load_average());
      if ((warm || once) && keep) keep_hour(work, *keep, reply);
      return maps_in_reply(reply);
    });
    // The cold run's maps are set aside, so the warm run's can be held against them byte for byte.
    if (!warm && !once) std::filesystem::rename(work / "every_maps", work / "cold_maps");
  }
  const auto maps_dir = keep ? *keep / "maps" : work / "every_maps";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(maps_dir)) {
    every_maps += entry.path().extension() == ".png" ? 1 : 0;
  }
  if (!once) print_cold_against_warm(work / "cold_maps", maps_dir);
  const double peer = peer_map_seconds(work);
  // One peer process per processor this run may use (eight on the full machine, two under taskset -c 0,1).
  const std::size_t processes = std::max<std::size_t>(ombrix_products::usable_processors().value_or(1), 1);
  std::printf("peer: matplotlib + cartopy %.2f s per map here (load %.1f); %zu maps over %zu processes: about %.0f s\n",
              peer, ombrix_bench::load_average(), every_maps, processes,
              peer * static_cast<double>(every_maps) / static_cast<double>(processes));
  std::filesystem::remove_all(work);
  return 0;
}
