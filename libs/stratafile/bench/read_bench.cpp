// Reading a full-disk satellite band (5424 x 5424 int16, 226 x 226 chunks,
// deflate and shuffle): h5py, the whole-dataset read on one thread, and the
// chunk road on several threads. The file is written by bench/fulldisk.py.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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
BENCHMARK(BM_H5py)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadArrayOneThread(benchmark::State& state) {
  const auto file = stratafile::Hdf5File::open_with_options(bench_file(), no_cache());
  for (auto _ : state) {
    const auto d = file.root_group().dataset("Rad");  // a fresh record: no memoised chunk list
    benchmark::DoNotOptimize(d.read_array<std::int16_t>().data.data());
  }
  state.SetBytesProcessed(state.iterations() * 5424LL * 5424 * 2);
}
BENCHMARK(BM_ReadArrayOneThread)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The chunk road of the satellite reader: collect the entries once, then load
// and scatter chunks on several threads into one output.
void BM_ChunkRoadThreads(benchmark::State& state) {
  const auto file = stratafile::Hdf5File::open_with_options(bench_file(), no_cache());
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto d = file.root_group().dataset("Rad");
    const auto& chunked = *d.layout.get_if<stratafile::messages::layout::Chunked>();
    const std::vector<std::uint64_t> chunk_dims(chunked.chunk_dims.begin(), chunked.chunk_dims.end());
    namespace ci = stratafile::chunk_index;
    const auto entries = d.collect_chunk_entries(chunked.index_address, chunked.chunk_dims, chunked.indexing,
                                                 {d.dataspace.dims, 2, 2, {}, {}});
    const auto ds = ci::row_major_strides(d.dataspace.dims, "dataset stride");
    const auto cs = ci::row_major_strides(chunk_dims, "chunk stride");
    std::vector<std::uint8_t> out(5424ull * 5424 * 2);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < entries.size(); i = next++) {
          const auto chunk = d.load_chunk_data(entries[i], chunked.index_address, chunk_dims, 2);
          ci::copy_chunk_to_flat_with_strides(*chunk, out, {entries[i].offsets, chunk_dims, d.dataspace.dims, ds, cs, 2});
        }
      });
    }
    for (auto& t : pool) t.join();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 5424LL * 5424 * 2);
}
BENCHMARK(BM_ChunkRoadThreads)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
