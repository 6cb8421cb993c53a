// Spectral packing (templates 5.50 and 5.51): the first coefficient as an IEEE single, the
// rest simple- or complex-packed.
#include <cstring>

#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {

std::vector<double> unpack_spectral(Bytes data, const DataRepresentation& dr, std::uint64_t max_values) {
  // Without four bytes there is no first coefficient, so the result is empty.
  if (data.size() < 4) return {};
  std::uint32_t raw = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                      (std::uint32_t{data[2]} << 8) | data[3];
  float first;
  // Copies the bit pattern rather than converting the integer: bytes 3F 80 00 00 become 1.0.
  std::memcpy(&first, &raw, 4);
  const Bytes rest = data.subspan(4);
  std::vector<double> tail;
  if (!rest.empty()) {
    // At zero width unpack_simple would return one scaled zero for non-empty data; skipping it
    // leaves just the first coefficient.
    if (dr.template_number == 50 && dr.bits_per_value > 0) tail = unpack_simple(rest, dr);
    if (dr.template_number == 51) tail = unpack_complex(rest, dr, max_values);
  }
  std::vector<double> values;
  values.reserve(tail.size() + 1);
  values.push_back(first);
  values.insert(values.end(), tail.begin(), tail.end());
  return values;
}

}  // namespace fieldcodec::grib2::unpack
