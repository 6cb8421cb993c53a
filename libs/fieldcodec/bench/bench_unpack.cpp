// Decoding an HRRR-sized Lambert message (1799 x 1059) in every packing, with fieldcodec and with
// ecCodes on the same bytes, one core. Run: build/.../bench/fieldcodec_bench
// Each benchmark reports items_per_second = decoded values per second.
#include <benchmark/benchmark.h>
#include <eccodes.h>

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

void fieldcodec_decode(benchmark::State& state, const std::string& packing) {
  const auto& bytes = message_for(packing);
  for (auto _ : state) {
    const auto file = fieldcodec::grib2::parser::Grib2File::from_bytes(bytes);
    auto values = fieldcodec::grib2::unpack::unpack_message(file.messages.at(0));
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kNx * kNy);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// unpack_message alone, the message parsed once beforehand.
void fieldcodec_unpack_only(benchmark::State& state, const std::string& packing) {
  const auto file = fieldcodec::grib2::parser::Grib2File::from_bytes(message_for(packing));
  for (auto _ : state) {
    auto values = fieldcodec::grib2::unpack::unpack_message(file.messages.at(0));
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kNx * kNy);
}

// As a caller uses it: handle on the bytes, size, a fresh output array, decode.
void eccodes_decode(benchmark::State& state, const std::string& packing) {
  const auto& bytes = message_for(packing);
  for (auto _ : state) {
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

void register_all() {
  for (const char* packing : {"grid_simple", "grid_complex", "grid_complex_spatial_differencing", "grid_ieee",
                              "grid_ccsds", "grid_jpeg", "grid_png"}) {
    const std::string p = packing;
    benchmark::RegisterBenchmark(("fieldcodec/" + p).c_str(), [p](benchmark::State& s) { fieldcodec_decode(s, p); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("fieldcodec_unpack_only/" + p).c_str(),
                                 [p](benchmark::State& s) { fieldcodec_unpack_only(s, p); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("eccodes/" + p).c_str(), [p](benchmark::State& s) { eccodes_decode(s, p); })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
