// Run-length packing (template 5.200): pairs of B-bit value and count fields.
#include <algorithm>

#include "grib2/unpack/bits.hpp"
#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {

std::vector<double> unpack_run_length(Bytes data, const DataRepresentation& dr, std::uint64_t points) {
  const double reference = dr.reference_value;
  // Each point starts at the reference value, so points that no pair reaches keep it, as does a
  // whole field with no data or zero width.
  std::vector<double> values(points, reference);
  const unsigned bits = dr.bits_per_value;
  if (data.empty() || bits == 0) return values;
  const double binary = std::ldexp(1.0, dr.binary_scale);
  const double decimal = std::pow(10.0, -static_cast<double>(dr.decimal_scale));
  BitReader reader(data);
  std::uint64_t filled = 0;
  // The first test keeps the unsigned subtraction from wrapping. A trailing partial pair is
  // ignored: with 8-bit fields, 5 bytes yield two pairs.
  while (reader.position() <= reader.bit_size() && reader.bit_size() - reader.position() >= 2ull * bits &&
         filled < points) {
    const auto value = static_cast<double>(reader.read(bits));
    // A zero count is taken as one, so every pair read advances the loop.
    const std::uint64_t count = std::max<std::uint64_t>(reader.read(bits), 1);
    const std::uint64_t run = std::min(count, points - filled);
    std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(filled), run, decimal * (binary * value) + reference);
    filled += run;
  }
  return values;
}

}  // namespace fieldcodec::grib2::unpack
