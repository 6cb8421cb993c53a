// Reading a full-disk satellite band (5424 x 5424 int16, 226 x 226 chunks,
// deflate and shuffle): h5py, the whole-dataset read on one thread and with
// its chunks spread over threads (each chunk decoded straight into the
// result), and the byte chunk road (decoded chunks scattered by copy). The file is
// written by bench/fulldisk.py. A summary after the table gives each road's
// speed as a multiple of h5py's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/thread_runner.hpp"
#include "stratafile/stratafile.hpp"

namespace {

const std::string kScript = std::string(OMBRIX_SOURCE_DIR) + "/libs/stratafile/bench/fulldisk.py";

const std::string& bench_file() {
  static const std::string path = [] {
    const auto p = std::filesystem::temp_directory_path() / "ombrix_fulldisk_bench.h5";
    if (!std::filesystem::exists(p)) {
      const std::string command = "python3 " + kScript + " make " + p.string();
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not write %s\n", p.c_str());
    }
    return p.string();
  }();
  return path;
}

stratafile::OpenOptions no_cache() {
  stratafile::OpenOptions options;
  options.chunk_cache_bytes = 0;  // every read decodes every chunk
  return options;
}

void BM_H5py(benchmark::State& state) {
  const std::string command = "python3 " + kScript + " time " + bench_file();
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) state.SkipWithError("h5py timing failed");
    if (pipe) pclose(pipe);
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * 5424LL * 5424 * 2);
}
BENCHMARK(BM_H5py)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadArrayOneThread(benchmark::State& state) {
  const auto file = stratafile::Hdf5File::open_with_options(bench_file(), no_cache());
  for (auto _ : state) {
    const auto d = file.root_group().dataset("Rad");  // a fresh record: no memoised chunk list
    benchmark::DoNotOptimize(d.read_array<std::int16_t>().data.data());
  }
  state.SetBytesProcessed(state.iterations() * 5424LL * 5424 * 2);
}
BENCHMARK(BM_ReadArrayOneThread)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

std::vector<stratafile::chunk_index::ChunkEntry> entries_of(const stratafile::dataset::Dataset& d) {
  const auto& chunked = *d.layout.get_if<stratafile::messages::layout::Chunked>();
  return d.collect_chunk_entries(chunked.index_address, chunked.chunk_dims, chunked.indexing,
                                 {d.dataspace.dims, 2, 2, {}, {}});
}

// The whole-dataset read with the typed road's chunks spread over threads.
void BM_ReadArrayThreads(benchmark::State& state) {
  const auto file = stratafile::Hdf5File::open_with_options(bench_file(), no_cache());
  const auto run = stratafile::testing::thread_runner(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto d = file.root_group().dataset("Rad");
    benchmark::DoNotOptimize(d.read_array_on<std::int16_t>(run).data.data());
  }
  state.SetBytesProcessed(state.iterations() * 5424LL * 5424 * 2);
}
// Two threads, doubling up to every hardware thread.
void thread_counts(benchmark::internal::Benchmark* b) {
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int n = 2; n < all; n *= 2) b->Arg(n);
  b->Arg(all);
}
BENCHMARK(BM_ReadArrayThreads)
    ->Apply(thread_counts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The byte road of the satellite reader's float loop: load each chunk through
// the cache and scatter its bytes by copy.
void BM_ChunkRoadThreads(benchmark::State& state) {
  const auto file = stratafile::Hdf5File::open_with_options(bench_file(), no_cache());
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto d = file.root_group().dataset("Rad");
    const auto& chunked = *d.layout.get_if<stratafile::messages::layout::Chunked>();
    const std::vector<std::uint64_t> chunk_dims(chunked.chunk_dims.begin(), chunked.chunk_dims.end());
    namespace ci = stratafile::chunk_index;
    const auto entries = entries_of(d);
    const auto ds = ci::row_major_strides(d.dataspace.dims, "dataset stride");
    const auto cs = ci::row_major_strides(chunk_dims, "chunk stride");
    std::vector<std::uint8_t> out(5424ull * 5424 * 2);
    stratafile::testing::thread_runner(threads)(entries.size(), [&](std::size_t i) {
      const auto chunk = d.load_chunk_data(entries[i], chunked.index_address, chunk_dims, 2);
      ci::copy_chunk_to_flat_with_strides(*chunk, out, {entries[i].offsets, chunk_dims, d.dataspace.dims, ds, cs, 2});
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 5424LL * 5424 * 2);
}
BENCHMARK(BM_ChunkRoadThreads)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The table as usual, and each run's mean time kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!run.error_occurred) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Summarise() const {
    const auto h5py = find("BM_H5py");
    if (!h5py) return;
    std::printf("\nh5py reads the band in %.1f ms; stratafile, as multiples of h5py's speed:\n", *h5py);
    for (const auto& [name, ms] : seconds_) {
      if (name.rfind("BM_H5py", 0) == 0) continue;
      std::printf("  %-46s %8.1f ms  %5.2fx\n", name.c_str(), ms, *h5py / ms);
    }
  }

 private:
  std::optional<double> find(const std::string& prefix) const {
    for (const auto& [name, ms] : seconds_) {
      if (name.rfind(prefix, 0) == 0) return ms;
    }
    return std::nullopt;
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summarise();
  benchmark::Shutdown();
  return 0;
}
