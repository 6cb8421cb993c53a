// Decoding an HRRR-sized Lambert message (1799 x 1059) in every packing, with fieldcodec and with
// ecCodes on the same bytes, one core, a fresh output array each decode. Run:
// build/.../bench/fieldcodec_bench
// Each benchmark reports items_per_second = decoded values per second. "warm" decodes reuse the
// memory the allocator kept from the previous decode; "cold" ones start after the allocator has
// returned its free memory to the system (malloc_trim), so every output page is faulted in anew,
// as in a process that decodes now and then. A table of the two decoders side by side ends the run.
#include <benchmark/benchmark.h>
#include <eccodes.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fieldcodec/grib2/parser.hpp"
#include "fieldcodec/grib2/unpack.hpp"

namespace {

constexpr long kNx = 1799, kNy = 1059;

void check(int err, const char* what) {
  if (err) throw std::runtime_error(std::string(what) + ": " + codes_get_error_message(err));
}

// A smooth temperature-like field with small-scale noise, as model output looks.
std::vector<double> hrrr_like_field() {
  std::vector<double> values(kNx * kNy);
  unsigned state = 12345;
  for (long j = 0; j < kNy; ++j)
    for (long i = 0; i < kNx; ++i) {
      state = state * 1103515245u + 12345u;
      const double noise = ((state >> 16) & 0x7FFF) / 32768.0 - 0.5;
      values[j * kNx + i] = 273.15 + 25.0 * std::sin(i / 140.0) * std::cos(j / 90.0) + 0.3 * noise;
    }
  return values;
}

// The message in one packing, written by ecCodes.
std::vector<std::uint8_t> encode(const std::string& packing) {
  codes_handle* h = codes_grib_handle_new_from_samples(nullptr, "GRIB2");
  if (!h) throw std::runtime_error("no GRIB2 sample");
  check(codes_set_long(h, "gridDefinitionTemplateNumber", 30), "template");
  const std::pair<const char*, double> keys[] = {
      {"Nx", kNx}, {"Ny", kNy}, {"latitudeOfFirstGridPointInDegrees", 21.138},
      {"longitudeOfFirstGridPointInDegrees", 237.280472}, {"LaDInDegrees", 38.5}, {"LoVInDegrees", 262.5},
      {"Latin1InDegrees", 38.5}, {"Latin2InDegrees", 38.5}, {"DxInMetres", 3000}, {"DyInMetres", 3000}};
  for (const auto& [key, value] : keys) check(codes_set_double(h, key, value), key);
  const std::vector<double> values = hrrr_like_field();
  check(codes_set_double_array(h, "values", values.data(), values.size()), "values");
  if (packing != "grid_simple") {
    size_t length = packing.size();
    check(codes_set_string(h, "packingType", packing.c_str(), &length), "packingType");
  }
  check(codes_set_long(h, "bitsPerValue", packing == "grid_png" ? 24 : 16), "bitsPerValue");
  if (packing == "grid_complex_spatial_differencing")
    check(codes_set_long(h, "orderOfSpatialDifferencing", 2), "order");
  check(codes_set_double_array(h, "values", values.data(), values.size()), "values");
  const void* message = nullptr;
  size_t size = 0;
  check(codes_get_message(h, &message, &size), "message");
  std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(message),
                                  static_cast<const std::uint8_t*>(message) + size);
  codes_handle_delete(h);
  return bytes;
}

const std::vector<std::uint8_t>& message_for(const std::string& packing) {
  static std::map<std::string, std::vector<std::uint8_t>> cache;
  auto it = cache.find(packing);
  if (it == cache.end()) it = cache.emplace(packing, encode(packing)).first;
  return it->second;
}

enum class Pages { Warm, Cold };

// Cold pages: the allocator gives its free memory back before the decode (not timed).
void prepare(benchmark::State& state, Pages pages) {
  if (pages == Pages::Warm) return;
  state.PauseTiming();
  malloc_trim(0);
  state.ResumeTiming();
}

// As a caller uses it: parse the caller's bytes, decode into a fresh array.
void fieldcodec_decode(benchmark::State& state, const std::string& packing, Pages pages) {
  const auto& bytes = message_for(packing);
  for (auto _ : state) {
    prepare(state, pages);
    const auto file = fieldcodec::grib2::parser::Grib2File::view_bytes(bytes);
    auto values = fieldcodec::grib2::unpack::unpack_message(file.messages.at(0));
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kNx * kNy);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// As a caller uses it: handle on the bytes, size, a fresh output array, decode.
void eccodes_decode(benchmark::State& state, const std::string& packing, Pages pages) {
  const auto& bytes = message_for(packing);
  for (auto _ : state) {
    prepare(state, pages);
    codes_handle* h = codes_handle_new_from_message(nullptr, bytes.data(), bytes.size());
    size_t size = 0;
    check(codes_get_size(h, "values", &size), "size");
    std::vector<double> values(size);
    check(codes_get_double_array(h, "values", values.data(), &size), "decode");
    benchmark::DoNotOptimize(values.data());
    codes_handle_delete(h);
  }
  state.SetItemsProcessed(state.iterations() * kNx * kNy);
}

const char* const kPackings[] = {"grid_simple", "grid_complex", "grid_complex_spatial_differencing", "grid_ieee",
                                 "grid_ccsds", "grid_jpeg", "grid_png"};

// On a shared machine other work only ever adds time: the fastest repetition is the decoder's.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

void register_all() {
  for (const char* packing : kPackings) {
    const std::string p = packing;
    for (const auto& [mode, pages] : {std::pair{"warm", Pages::Warm}, std::pair{"cold", Pages::Cold}}) {
      const std::string suffix = p + "/" + mode;
      const Pages chosen = pages;
      benchmark::RegisterBenchmark(("fieldcodec/" + suffix).c_str(),
                                   [p, chosen](benchmark::State& s) { fieldcodec_decode(s, p, chosen); })
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", fastest);
      benchmark::RegisterBenchmark(("eccodes/" + suffix).c_str(),
                                   [p, chosen](benchmark::State& s) { eccodes_decode(s, p, chosen); })
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", fastest);
    }
  }
}

// Keeps every benchmark's time per decode (the fastest of its repetitions when repeated:
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true on a shared machine),
// then prints the decoders side by side.
class SideBySide : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
        fastest_[name] = run.GetAdjustedRealTime();
      else if (run.run_type == Run::RT_Iteration)
        times_[name] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-36s %-5s %12s %12s %10s\n", "packing", "pages", "fieldcodec", "ecCodes", "speed-up");
    for (const char* packing : kPackings)
      for (const char* mode : {"warm", "cold"}) {
        const std::string suffix = std::string(packing) + "/" + mode;
        const auto ours = time_of("fieldcodec/" + suffix), theirs = time_of("eccodes/" + suffix);
        if (ours <= 0 || theirs <= 0) continue;
        std::printf("%-36s %-5s %9.2f ms %9.2f ms %9.2fx\n", packing, mode, ours, theirs, theirs / ours);
      }
  }

 private:
  double time_of(const std::string& name) const {
    if (const auto best = fastest_.find(name); best != fastest_.end()) return best->second;
    const auto time = times_.find(name);
    return time == times_.end() ? 0.0 : time->second;
  }

  std::map<std::string, double> times_, fastest_;
};

// A decoder that got faster by decoding wrongly would not count: both decodes of every packing
// must agree to a small fraction of the field's range before anything is timed.
bool decoders_agree() {
  bool agree = true;
  for (const char* packing : kPackings) {
    const auto& bytes = message_for(packing);
    const auto file = fieldcodec::grib2::parser::Grib2File::view_bytes(bytes);
    const auto ours = fieldcodec::grib2::unpack::unpack_message(file.messages.at(0));
    codes_handle* h = codes_handle_new_from_message(nullptr, bytes.data(), bytes.size());
    size_t size = 0;
    check(codes_get_size(h, "values", &size), "size");
    std::vector<double> theirs(size);
    check(codes_get_double_array(h, "values", theirs.data(), &size), "decode");
    codes_handle_delete(h);
    double worst = ours.size() == theirs.size() ? 0.0 : INFINITY;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    if (!(worst <= 1e-6)) {
      std::fprintf(stderr, "%s: fieldcodec and ecCodes differ by %g\n", packing, worst);
      agree = false;
    }
  }
  return agree;
}

}  // namespace

int main(int argc, char** argv) {
  if (!decoders_agree()) return 1;
  register_all();
  benchmark::Initialize(&argc, argv);
  SideBySide reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
