// One full sounding sheet: the supercell sounding every 10 hPa (82 levels)
// and every 1 hPa (816 levels), drawn and PNG-encoded by
// render_full_sounding after compute_all_params; then the skew-T alone, with
// the parameter pass's parcels and lifting its own. Last, MetPy drawing a
// Skew-T with parcels, shading, barbs and a hodograph of the same 82-level
// column and saving it as PNG (bench/metpy_skewt.py), when MetPy is at hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "../tests/sheet_fixture.hpp"
#include "sondrix/render/compositor.hpp"
#include "sondrix/render/skewt.hpp"

namespace {

namespace compositor = sondrix::render::compositor;

sondrix::profile::Profile profile_every(double step) {
  return sondrix::testing::make_profile(sondrix::testing::plains_capped(), step, sondrix::testing::supercell_winds());
}

void BM_FullSheet(benchmark::State& state) {
  const auto profile = profile_every(double(state.range(0)) / 10.0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto params = compositor::compute_all_params(profile);
    bytes = compositor::render_full_sounding(profile, params).size();
  }
  state.SetLabel(std::to_string(profile.size()) + " levels, PNG " + std::to_string(bytes / 1024) + " KiB");
}
BENCHMARK(BM_FullSheet)->Arg(100)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_SkewT(benchmark::State& state) {
  const auto profile = profile_every(10.0);
  const auto cp = compositor::compute_all_params(profile);
  const sondrix::render::skewt::LiftedParcels lifted{cp.sfc_parcel, cp.ml_parcel,        cp.mu_parcel,
                                                     cp.dcape,      cp.eff_inflow_bottom, cp.eff_inflow_top};
  const bool reuse = state.range(0) == 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        sondrix::render::skewt::render_skewt(profile, 1680, 1120, reuse ? std::optional(lifted) : std::nullopt));
  }
  state.SetLabel(reuse ? "parcels from the parameter pass" : "lifting its own parcels");
}
BENCHMARK(BM_SkewT)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void run_metpy_peer() {
  const auto profile = profile_every(10.0);
  const auto dir = std::filesystem::temp_directory_path();
  const std::string columns = (dir / "sondrix_sheet_columns.json").string();
  const std::string png = (dir / "sondrix_sheet_metpy.png").string();
  nlohmann::json j = {{"p", profile.pres}, {"z", profile.hght}, {"t", profile.tmpc},
                      {"td", profile.dwpc}, {"u", profile.u},   {"v", profile.v}};
  std::ofstream(columns) << j.dump();
  const std::string cmd = std::string("python3 \"") + OMBRIX_SOURCE_DIR + "/libs/sondrix/bench/metpy_skewt.py\" \"" +
                          columns + "\" \"" + png + "\" 5";
  std::printf("\nPeer on the same %zu-level column:\n", profile.size());
  std::fflush(stdout);
  if (std::system(cmd.c_str()) != 0) std::printf("  (MetPy not available)\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  run_metpy_peer();
  return 0;
}
