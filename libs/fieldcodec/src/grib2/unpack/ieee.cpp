// IEEE floating point (template 5.4): big-endian singles or doubles, no scaling.
#include <cstring>

#include "grib2/unpack/bits.hpp"
#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {

std::vector<double> unpack_ieee(Bytes data, const DataRepresentation& dr) {
  if (data.empty()) return {};
  const unsigned bits = dr.bits_per_value;
  if (bits == 64) {
    std::vector<double> values(data.size() / 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint64_t raw = BitReader::load_be64(data.data() + 8 * i);
      std::memcpy(&values[i], &raw, 8);
    }
    return values;
  }
  if (bits == 32) {
    std::vector<double> values(data.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint32_t raw;
      std::memcpy(&raw, data.data() + 4 * i, 4);
      raw = __builtin_bswap32(raw);
      float single;
      std::memcpy(&single, &raw, 4);
      values[i] = single;
    }
    return values;
  }
  throw GribError::unpack(GribText::IeeeBitsPerValue, bits);
}

}  // namespace fieldcodec::grib2::unpack
