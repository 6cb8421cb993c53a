// Simple packing (template 5.0), and its logarithmic pre-processing variant (5.61).
#include "grib2/unpack/bits.hpp"
#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {
namespace {

// The hot loop: one unaligned 64-bit load per value while eight bytes remain.
void decode_fields(Bytes data, unsigned bits, const Scaling& scale, double* out, std::size_t count) {
  const BitReader reader(data);
  std::size_t i = 0;
  if (bits <= 56) {
    const std::uint8_t* base = data.data();
    const std::uint64_t fast_end = data.size() >= 8 ? (data.size() - 8) * 8 : 0;  // last bit start with 8 bytes
    const unsigned drop = 64 - bits;
    for (std::uint64_t at = 0; i < count && at <= fast_end && data.size() >= 8; ++i, at += bits) {
      const std::uint64_t word = BitReader::load_be64(base + (at >> 3));
      out[i] = scale(static_cast<std::int64_t>((word << (at & 7)) >> drop));
    }
  }
  for (; i < count; ++i) out[i] = scale(static_cast<std::int64_t>(reader.peek(i * std::uint64_t{bits}, bits)));
}

}  // namespace

std::vector<double> unpack_simple(Bytes data, const DataRepresentation& dr) {
  const Scaling scale(dr);
  const unsigned bits = dr.bits_per_value;
  if (bits == 0) return data.empty() ? std::vector<double>{} : std::vector<double>{scale(0)};
  const std::size_t count = data.size() * 8 / bits;
  std::vector<double> values(count);
  decode_fields(data, bits, scale, values.data(), count);
  return values;
}

// The packed values are ln(X + B); X comes back as exp(v) - B.
std::vector<double> unpack_log_preprocessed(Bytes data, const DataRepresentation& dr) {
  std::vector<double> values = unpack_simple(data, dr);
  const double b = dr.preprocessing_parameter;
  for (double& v : values) v = std::exp(v) - b;
  return values;
}

}  // namespace fieldcodec::grib2::unpack
