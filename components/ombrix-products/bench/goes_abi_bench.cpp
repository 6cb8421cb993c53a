// Reading a CONUS ABI channel (2 km: 2500 x 1500; 0.5 km: 10000 x 6000) and
// navigating its fixed grid, whole and over a window of a quarter of each
// axis, beside netCDF4's masked-and-scaled read and pyproj's inverse
// projection of the same pixels (bench/goes_peer.py). The files are written
// once into the temporary folder by tests/fixtures/make_goes_files.py.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "ombrix_products/satellite/abi.hpp"

namespace {

namespace sabi = ombrix_products::satellite::abi;
namespace netcdf = ombrix_products::satellite::netcdf;

const std::string kSource = OMBRIX_SOURCE_DIR;

// The sizes are worked out from the resolution and not read from the file. The path stays empty
// when the generator gave none.
struct Channel {
  std::string path;
  std::size_t rows, cols;
};

// Finds or writes the file for one resolution on first use and remembers it. The benchmarks call
// this before their timed loops, so generating a file is not measured. The returned reference
// stays valid when the other resolution is added, since std::map does not move its elements.
const Channel& channel(int resolution_index) {
  static std::map<int, Channel> made;
  auto found = made.find(resolution_index);
  if (found != made.end()) return found->second;
  const char* km = resolution_index == 0 ? "2" : "0.5";
  const auto dir = std::filesystem::temp_directory_path() / (std::string("ombrix_goes_bench_") + km);
  std::string path;
  // A file from an earlier run is reused if its extension is .nc; with several in the folder, the
  // last one visited is taken.
  if (std::filesystem::exists(dir)) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() == ".nc") path = e.path().string();
    }
  }
  if (path.empty()) {
    const std::string command = "python3 " + kSource + "/tests/fixtures/make_goes_files.py abi " + dir.string() +
                                " --sector C --resolution " + km + " --channel " + (resolution_index == 0 ? "13" : "2");
    FILE* pipe = popen(command.c_str(), "r");
    char line[1024] = {0};
    // The generator prints the path of the file it wrote on its first line. strcspn finds the
    // newline so that it is cut off the path.
    if (pipe && std::fgets(line, sizeof line, pipe)) path = std::string(line, std::strcspn(line, "\n"));
    if (pipe) pclose(pipe);
  }
  // Going from 2 km to 0.5 km makes each axis four times longer: 1500 x 2500 becomes 6000 x 10000.
  const std::size_t factor = resolution_index == 0 ? 1 : 4;
  return made[resolution_index] = Channel{path, 1500 * factor, 2500 * factor};
}

// A centred window: it starts at 3/8 of each axis and is 1/4 long, so it ends near 5/8. For 1500 x
// 2500 integer division gives 375 rows from row 562 and 625 columns from column 937.
netcdf::GridWindow quarter(const Channel& c) { return {c.rows * 3 / 8, c.rows / 4, c.cols * 3 / 8, c.cols / 4}; }

const char* label(int index) { return index == 0 ? "2km" : "0.5km"; }

// Runs the Python peer once and returns the seconds it prints, not the life of the process. The
// result is -1 when the process can't be started or prints no number, which callers test as s < 0.
double peer_seconds(const std::string& mode, const Channel& c, bool windowed) {
  std::string command = "python3 " + kSource + "/components/ombrix-products/bench/goes_peer.py " + mode + " " + c.path;
  if (windowed) {
    const auto w = quarter(c);
    command += " " + std::to_string(w.row0) + " " + std::to_string(w.rows) + " " + std::to_string(w.col0) + " " +
               std::to_string(w.cols);
  }
  FILE* pipe = popen(command.c_str(), "r");
  double seconds = -1;
  if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  if (pipe) pclose(pipe);
  return seconds;
}

// Arguments: resolution (0: 2 km, 1: 0.5 km), windowed (0/1).
void BM_ReadCmi(benchmark::State& state) {
  const auto& c = channel(static_cast<int>(state.range(0)));
  const bool windowed = state.range(1) != 0;
  for (auto _ : state) {
    // The file is read anew by path in each iteration. DoNotOptimize keeps the compiler from
    // dropping a result nobody uses.
    const auto field = windowed ? sabi::read_goes_abi_field_window(c.path, "CMI", quarter(c))
                                : sabi::read_goes_abi_field(c.path, "CMI");
    benchmark::DoNotOptimize(field.values.data());
  }
  state.SetLabel(std::string(label(static_cast<int>(state.range(0)))) + (windowed ? " window" : " whole"));
}

void BM_NetCdf4ReadCmi(benchmark::State& state) {
  const auto& c = channel(static_cast<int>(state.range(0)));
  const bool windowed = state.range(1) != 0;
  for (auto _ : state) {
    const double s = peer_seconds("read", c, windowed);
    if (s < 0) state.SkipWithError("netCDF4 timing failed");
    state.SetIterationTime(s);
  }
  state.SetLabel(std::string(label(static_cast<int>(state.range(0)))) + (windowed ? " window" : " whole"));
}

void BM_Mesh(benchmark::State& state) {
  const auto& c = channel(static_cast<int>(state.range(0)));
  const bool windowed = state.range(1) != 0;
  // The scene is read once outside the loop, so only the navigation is timed.
  auto scene = sabi::read_goes_abi_scene(c.path);
  if (windowed) {
    const auto w = quarter(c);
    // The window is made by cutting the coordinate vectors: x by columns, y by rows. nx and ny
    // have to be set to the new lengths too, or they would disagree with the vectors.
    scene.x = std::vector<double>(scene.x.begin() + w.col0, scene.x.begin() + w.col0 + w.cols);
    scene.y = std::vector<double>(scene.y.begin() + w.row0, scene.y.begin() + w.row0 + w.rows);
    scene.nx = w.cols;
    scene.ny = w.rows;
  }
  for (auto _ : state) {
    const auto mesh = scene.lat_lon_mesh();
    benchmark::DoNotOptimize(mesh.first.data());
  }
  state.SetLabel(std::string(label(static_cast<int>(state.range(0)))) + (windowed ? " window" : " whole"));
}

void BM_PyprojMesh(benchmark::State& state) {
  const auto& c = channel(static_cast<int>(state.range(0)));
  const bool windowed = state.range(1) != 0;
  for (auto _ : state) {
    const double s = peer_seconds("mesh", c, windowed);
    if (s < 0) state.SkipWithError("pyproj timing failed");
    state.SetIterationTime(s);
  }
  state.SetLabel(std::string(label(static_cast<int>(state.range(0)))) + (windowed ? " window" : " whole"));
}

// Registers four cases in the order resolution, windowed: 0/0, 0/1, 1/0, 1/1. The benchmarks read
// them back as range(0) and range(1).
void cases(benchmark::internal::Benchmark* b) {
  for (int r : {0, 1}) {
    for (int w : {0, 1}) b->Args({r, w});
  }
}

BENCHMARK(BM_ReadCmi)->Apply(cases)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Manual time makes the library use the value given to SetIterationTime. Wall time would also
// count starting Python and its imports.
BENCHMARK(BM_NetCdf4ReadCmi)->Apply(cases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Mesh)->Apply(cases)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PyprojMesh)->Apply(cases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
