// Every parcel of a sounding as the sheet computes them: surface-based,
// 100 hPa mixed-layer and 300 hPa most-unstable parcels lifted with parcelx,
// downdraft CAPE and the effective inflow layer. Profiles of 60 levels (a
// radiosonde's significant levels) and 5,000 levels (a high-resolution
// ascent), the same plains sounding; then compute_all_params, the sheet's
// whole parameter pass, on both. Last, MetPy on the same 60-level column
// (surface-based, mixed-layer, most-unstable CAPE/CIN and downdraft CAPE),
// timed by bench/metpy_peer.py when an interpreter with MetPy is at hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/sounding_fixture.hpp"
#include "sondrix/params/cape.hpp"
#include "sondrix/render/compositor.hpp"

namespace {

namespace cape = sondrix::params::cape;
using sondrix::testing::make_sounding;
using sondrix::testing::plains_capped;

double all_parcels(const cape::Profile& profile) {
  const auto sb = cape::parcelx(profile, cape::define_parcel(profile, cape::ParcelKind::surface()));
  const auto ml = cape::parcelx(profile, cape::define_parcel(profile, cape::ParcelKind::mixed_layer(100.0)));
  const auto mu = cape::parcelx(profile, cape::define_parcel(profile, cape::ParcelKind::most_unstable(300.0)));
  const auto dc = cape::dcape(profile);
  const auto eil = cape::effective_inflow_layer(profile, mu, 100.0, -250.0);
  return sb.cape + ml.cape + mu.cape + dc.dcape_value + eil.first;
}

// 965 to 150 hPa in `levels` even steps.
cape::Profile profile_of(int levels) {
  return make_sounding(plains_capped(), (965.0 - 150.0) / (levels - 1)).profile();
}

void BM_AllParcels(benchmark::State& state) {
  const cape::Profile profile = profile_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(all_parcels(profile));
  state.SetLabel(std::to_string(profile.size()) + " levels");
}
BENCHMARK(BM_AllParcels)->Arg(60)->Arg(5000)->Unit(benchmark::kMillisecond);

// The whole parameter pass of the sheet on the same sounding, with a veering
// wind profile: the parcels above plus winds, indices and composites.
void BM_ComputeAllParams(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  const auto s = make_sounding(plains_capped(), (965.0 - 150.0) / (levels - 1));
  std::vector<double> u, v;
  for (const double z : s.z) {
    const double k = (z - s.z.front()) / 1000.0;  // km above ground
    u.push_back(-10.0 + 7.0 * k);
    v.push_back(15.0 + 10.0 * k - 1.5 * k * k);
  }
  const auto profile = sondrix::profile::Profile::from_uv(s.p, s.z, s.t, s.td, u, v, {}, {}).value();
  for (auto _ : state) benchmark::DoNotOptimize(sondrix::render::compositor::compute_all_params(profile).srh_0_3km);
  state.SetLabel(std::to_string(profile.size()) + " levels");
}
BENCHMARK(BM_ComputeAllParams)->Arg(60)->Arg(5000)->Unit(benchmark::kMillisecond);

void run_metpy_peer() {
  const auto s = make_sounding(plains_capped(), (965.0 - 150.0) / 59.0);
  const std::string column = (std::filesystem::temp_directory_path() / "sondrix_bench_column.json").string();
  {
    std::ofstream out(column);
    auto write = [&](const char* name, const std::vector<double>& v, bool last) {
      out << '"' << name << "\":[";
      for (std::size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
      out << ']' << (last ? "" : ",");
    };
    out.precision(17);
    out << '{';
    write("p", s.p, false);
    write("t", s.t, false);
    write("td", s.td, true);
    out << '}';
  }
  const std::string cmd = std::string("python3 \"") + OMBRIX_SOURCE_DIR + "/libs/sondrix/bench/metpy_peer.py\" " + column;
  std::printf("\nPeer on the same 60-level column:\n");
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
