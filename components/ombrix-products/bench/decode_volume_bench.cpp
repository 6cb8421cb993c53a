// One full-size HRRR-like pressure hour (40 isobaric levels on the real 1799 x 1059 grid, written
// by tests/fixtures/make_model_archive.py) decoded into the isobaric volume on every core: wall
// time and peak RSS against the size of the volume. Beside it, the peer: ecCodes decoding every
// message of the same file (one thread, values only, nothing assembled).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.hpp"
#include "ombrix_products/gridded/pressure.hpp"

namespace {

using namespace ombrix_products;

// Temperature, specific humidity, winds, height and vertical velocity: six members of 40 levels
// (3.7 GB as doubles) keep the run within a shared machine; every member decodes the same way.
constexpr const char* kParams = "HGT,TMP,SPFH,UGRD,VGRD,VVEL";
constexpr const char* kLevels =
    "1000,975,950,925,900,875,850,825,800,775,750,725,700,675,650,625,600,575,550,525,500,475,450,425,400,375,350,"
    "325,300,275,250,225,200,175,150,125,100,75,50,25";

std::filesystem::path pressure_file() {
  const auto root = std::filesystem::temp_directory_path() / "ombrix_products_decode_bench";
  const auto file = root / "aws/hrrr.20240610/conus/hrrr.t18z.wrfprsf07.grib2";
  if (std::filesystem::exists(root / "complete")) return file;
  std::printf("writing the full-size pressure file under %s (a few minutes, once)\n", root.c_str());
  std::fflush(stdout);
  const std::string command = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                              "/tests/fixtures/make_model_archive.py --root '" + root.string() +
                              "' --date 20240610 --cycles 18 --hours 7 --files prs --sources aws --full-size --jobs 4"
                              " --levels " + kLevels + " --params " + kParams + " > /dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make_model_archive.py failed");
  std::ofstream(root / "complete") << "ok\n";
  return file;
}

using ombrix_bench::peak_rss_gib;
using ombrix_bench::seconds_since;

std::uint64_t volume_bytes(const gridded::PressureFields& f) {
  std::uint64_t values = f.pressure_levels_hpa.size();
  for (const auto& m : gridded::kRequiredPressureMembers) values += (f.*m.member).size();
  for (const auto& m : gridded::kOptionalPressureMembers) values += (f.*m.member) ? (f.*m.member)->size() : 0;
  return 8 * values;
}

void run_peer(const std::filesystem::path& file) {
  const std::string script =
      "import sys, time, resource, eccodes\n"
      "start = time.monotonic(); n = 0\n"
      "with open(sys.argv[1], 'rb') as f:\n"
      "    while True:\n"
      "        h = eccodes.codes_grib_new_from_file(f)\n"
      "        if h is None: break\n"
      "        eccodes.codes_get_values(h); eccodes.codes_release(h); n += 1\n"
      "print('ecCodes (python, 1 thread): %d messages in %.2f s, peak RSS %.2f GiB' % "
      "(n, time.monotonic() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1048576.0))\n";
  const std::string command = std::string(OMBRIX_PYTHON) + " -c \"" + script + "\" '" + file.string() + "'";
  std::fflush(stdout);
  if (std::system(command.c_str()) != 0) std::printf("ecCodes peer failed\n");
}

}  // namespace

int main() {
  const auto file = pressure_file();
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::printf("file: %.2f GiB, %u hardware threads\n", static_cast<double>(bytes.size()) / (1 << 30),
              std::thread::hardware_concurrency());
  const double before = peak_rss_gib();

  for (int repeat = 0; repeat < 2; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    const auto decoded = gridded::decode_pressure_with_shape(bytes);
    const double wall = seconds_since(start);
    const double volume = static_cast<double>(volume_bytes(decoded.fields)) / (1 << 30);
    const double peak = peak_rss_gib();
    std::printf("ombrix decode_pressure_with_shape: %zu levels on %llux%llu in %.2f s; volume %.2f GiB, "
                "peak RSS %.2f GiB (%.2f GiB before decoding, file bytes included): %.2fx the volume\n",
                decoded.fields.pressure_levels_hpa.size(), static_cast<unsigned long long>(decoded.shape.nx),
                static_cast<unsigned long long>(decoded.shape.ny), wall, volume, peak, before, peak / volume);
  }
  run_peer(file);
  return 0;
}
