// IEEE floating point (template 5.4): big-endian singles or doubles, no scaling.
#include <cstring>

#include "grib2/unpack/bits.hpp"
#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {

// The value count comes from the data size alone, rounded down, so trailing bytes too few for a
// whole value are ignored: 10 bytes of 32-bit values give 10 / 4 = 2 values.
std::vector<double> unpack_ieee(Bytes data, const DataRepresentation& dr) {
  if (data.empty()) return {};
  const unsigned bits = dr.bits_per_value;
  if (bits != 32 && bits != 64) throw GribError::unpack(GribText::IeeeBitsPerValue, bits);
  const std::size_t width = bits / 8;
  const std::size_t count = data.size() / width;
  const std::uint8_t* p = data.data();
  std::vector<double> values;
  reserve_output(values, count);
  append_in_chunks(values, count, [&](double* chunk, std::size_t first, std::size_t n) {
    const std::uint8_t* in = p + first * width;
    if (bits == 64) {
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t raw = BitReader::load_be64(in + 8 * k);
        std::memcpy(&chunk[k], &raw, 8);
      }
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t raw;
        // Copying through memcpy reads four bytes at any alignment and avoids type punning through
        // pointers.
        std::memcpy(&raw, in + 4 * k, 4);
        // The swap is unconditional, so it yields the host's order on a little-endian machine.
        raw = __builtin_bswap32(raw);
        float single;
        std::memcpy(&single, &raw, 4);
        chunk[k] = single;
      }
    }
  });
  return values;
}

}  // namespace fieldcodec::grib2::unpack
