// Arbitrary columns and options through the whole parcel model: every input
// must end in a result or an error code, never in a bad read or undefined
// arithmetic conversion.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plumera/ecape_parcel.hpp"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  std::uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }
  double number() {
    double value = 0.0;
    if (left_ < sizeof value) return value;
    std::memcpy(&value, data_, sizeof value);
    data_ += sizeof value;
    left_ -= sizeof value;
    return value;
  }
  std::optional<double> maybe() {
    if (byte() % 2 == 0) return std::nullopt;
    return number();
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

// Half the columns are built as plausible soundings from small perturbations,
// so the ascents run; the others take raw values.
std::vector<double> list(Bytes& in, std::size_t n, double base, double step, bool plausible) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = plausible ? base + step * static_cast<double>(i) + static_cast<double>(in.byte()) / 16.0
                       : in.number();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const bool plausible = in.byte() % 2 == 0;
  const std::size_t n = in.byte() % 24;
  // Lengths may differ by one to reach the length check.
  const std::size_t skew = in.byte() % 7 == 0 ? 1 : 0;
  const std::vector<double> height = list(in, n, 0.0, 700.0, plausible);
  const std::vector<double> pressure = list(in, n, 100000.0, -4000.0, plausible);
  const std::vector<double> temperature = list(in, n, 300.0, -4.5, plausible);
  const std::vector<double> dewpoint = list(in, n - (n > 0 ? skew : 0), 293.0, -6.0, plausible);
  const std::vector<double> u = list(in, n, 0.0, 2.0, plausible);
  const std::vector<double> v = list(in, n, 0.0, 0.5, plausible);

  plumera::EcapeParcelOptions options;
  options.origin_pressure_pa = in.maybe();
  options.origin_height_m = in.maybe();
  options.mixed_layer_depth_pa = in.maybe();
  options.inflow_bottom_m = in.maybe();
  options.inflow_top_m = in.maybe();
  options.storm_u_ms = in.maybe();
  options.storm_v_ms = in.maybe();
  options.entrainment_rate = in.maybe();
  options.adiabat = in.byte();
  options.parcel_type = in.byte() % 4;
  options.storm_motion_type = static_cast<plumera::StormMotionType::Value>(in.byte() % 4);
  const auto result = plumera::calc_ecape_parcel(height, pressure, temperature, dewpoint, u, v, options);
  if (result.ok()) {
    const plumera::ParcelProfile& p = result.value().parcel_profile;
    if (p.height.size() != p.buoyancy.size() || p.height.size() > 20001) __builtin_trap();
  }
  // The same parcel among several, lifted in vector lanes: the same outcome.
  const plumera::EcapeParcelRequest request{height, pressure, temperature, dewpoint, u, v, options};
  const std::vector<plumera::EcapeParcelRequest> requests(3, request);
  const auto lifted = plumera::calc_ecape_parcels(requests);
  for (const auto& r : lifted) {
    if (r.ok() != result.ok()) __builtin_trap();
    if (!r.ok() && r.error() != result.error()) __builtin_trap();
  }
  return 0;
}
