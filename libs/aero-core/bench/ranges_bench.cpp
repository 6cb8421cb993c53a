// Parallel byte-range downloads on loopback: 50 scattered ranges of a 200 MB file served by the
// test archive server. Reports bytes/s and requests/s.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

#include "aero_core/download/client.hpp"
#include "archive_server.hpp"

namespace {

using namespace aero_core::download::client;

constexpr std::uint64_t kFileBytes = 200ULL * 1024 * 1024;
constexpr std::size_t kRanges = 50;
constexpr std::uint64_t kRangeBytes = 2ULL * 1024 * 1024;

// A file left by an earlier run is reused when its size matches, so its contents are not checked.
// kFileBytes is a whole number of blocks, so the loop writes one random 1 MiB block 200 times and
// lands exactly on the size that check expects.
std::filesystem::path make_archive() {
  const auto root = std::filesystem::temp_directory_path() / "ombrix_ranges_bench";
  const auto file = root / "big.grib2";
  if (std::filesystem::exists(file) && std::filesystem::file_size(file) == kFileBytes) return root;
  std::filesystem::create_directories(root);
  std::ofstream out(file, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::mt19937_64 rng(7);
  for (auto& b : block) b = static_cast<char>(rng());
  for (std::uint64_t written = 0; written < kFileBytes; written += block.size()) out.write(block.data(), block.size());
  return root;
}

// The fixed seed gives the same ranges on each call, and they may overlap. The largest start is
// 207618048, whose range ends at 209715199, the file's last byte.
std::vector<ByteRange> scattered_ranges() {
  std::vector<ByteRange> ranges;
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::uint64_t> start(0, kFileBytes - kRangeBytes);
  for (std::size_t i = 0; i < kRanges; ++i) {
    const std::uint64_t s = start(rng);
    ranges.emplace_back(s, s + kRangeBytes - 1);
  }
  return ranges;
}

void BM_ParallelScatteredRanges(benchmark::State& state) {
  // Static because the library may enter this function several times while it settles the
  // iteration count.
  static ombrix_test::ArchiveServer server(make_archive());
  // Without a cache, no iteration can be answered from bytes stored by an earlier one.
  const DownloadClient client{.cache = std::nullopt, .timeout = std::chrono::seconds(300),
                              .agent = build_agent(std::chrono::seconds(300)), .max_retries = 3};
  const auto ranges = scattered_ranges();
  const std::string url = server.url("/big.grib2");
  std::FILE* quiet = std::freopen("/dev/null", "w", stderr);  // progress lines
  for (auto _ : state) {
    auto bytes = client.get_ranges(url, ranges);
    if (!bytes.ok()) {
      state.SkipWithError(bytes.error().to_string().c_str());
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(bytes.value().data());
  }
  (void)quiet;
  // One iteration counts as 100 MiB and 50 items.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRanges * kRangeBytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRanges));
}
// Wall time is measured because the transfers run on pool threads, whose work the calling thread's
// CPU time would miss.
BENCHMARK(BM_ParallelScatteredRanges)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
