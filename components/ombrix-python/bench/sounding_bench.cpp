// One sounding-sheet call (JSON column read, validation, analysis with
// entraining CAPE for three parcels, sheet, repaint, PNG written) for a
// 60-level and a 5,000-level column: wall time of one call and the process's
// peak memory, each size in a child process of its own so that the peaks do
// not mix. Beside them, MetPy drawing a Skew-T with hodograph of the
// 60-level column (libs/sondrix/bench/metpy_skewt.py), when MetPy is at hand.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_measure.hpp"
#include "../../ombrix-sounding/tests/column_fixture.hpp"
#include "ombrix_python/sounding.hpp"

namespace {

std::string column_json(std::size_t levels) {
  const auto c = ombrix_sounding::testing::warm_sector_column(levels);
  nlohmann::json j = {{"pressure_hpa", c.pressure_hpa}, {"height_m_msl", c.height_m_msl},
                      {"temperature_c", c.temperature_c}, {"dewpoint_c", c.dewpoint_c},
                      {"u_ms", c.u_ms},                 {"v_ms", c.v_ms},
                      {"metadata", {{"station_id", "BENCH"}, {"valid_time", "00Z"}, {"latitude_deg", 35.2},
                                    {"longitude_deg", -97.4}}}};
  return j.dump();
}

void one_size(std::size_t levels, const std::string& out) {
  const std::string text = column_json(levels);
  double best = 1e300;
  for (int repeat = 0; repeat < 3; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    ombrix_python::render_sounding_column_json(text, out);
    best = std::min(best, ombrix_bench::seconds_since(start));
  }
  std::printf("  %5zu levels   %7.3f s (best of 3)   peak RSS %6.1f MiB   PNG %zu KiB\n", levels, best,
              ombrix_bench::peak_rss_mib(), static_cast<std::size_t>(std::filesystem::file_size(out) / 1024));
  std::fflush(stdout);
}

void metpy_peer(const std::filesystem::path& dir) {
  const auto c = ombrix_sounding::testing::warm_sector_column(60);
  std::vector<double> u_kt, v_kt;
  for (std::size_t i = 0; i < c.u_ms.size(); ++i) {
    u_kt.push_back(c.u_ms[i] * 1.9438444924406046);
    v_kt.push_back(c.v_ms[i] * 1.9438444924406046);
  }
  nlohmann::json j = {{"p", c.pressure_hpa}, {"z", c.height_m_msl}, {"t", c.temperature_c},
                      {"td", c.dewpoint_c},  {"u", u_kt},           {"v", v_kt}};
  const auto columns = (dir / "sounding_bench_columns.json").string();
  std::ofstream(columns) << j.dump();
  const std::string cmd = std::string("python3 \"") + OMBRIX_SOURCE_DIR + "/libs/sondrix/bench/metpy_skewt.py\" \"" +
                          columns + "\" \"" + (dir / "sounding_bench_metpy.png").string() + "\" 3";
  std::printf("Peer, the 60-level column:\n");
  std::fflush(stdout);
  if (std::system(cmd.c_str()) != 0) std::printf("  (MetPy not available)\n");
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("ombrix_sounding_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("render_sounding_column, one call on one core (targets: 0.5 s at 60 levels, 3 s at 5,000):\n");
  for (const std::size_t levels : {std::size_t{60}, std::size_t{5000}}) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      one_size(levels, (dir / ("sheet_" + std::to_string(levels) + ".png")).string());
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  %zu levels: the call failed\n", levels);
  }
  metpy_peer(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
