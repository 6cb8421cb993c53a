// Simple packing (template 5.0), and its logarithmic pre-processing variant (5.61).
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "grib2/unpack/bits.hpp"
#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {
namespace {

// Fields of a compile-time width B (1..31) from a byte-aligned start: eight fields span exactly B
// bytes, so every load offset and shift inside a group of eight is a constant.
template <unsigned B>
void extract_fixed_width(const std::uint8_t* p, std::size_t n, std::int32_t* out) {
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8, p += B) {
    for (unsigned j = 0; j < 8; ++j) {
      const std::uint64_t word = BitReader::load_be64(p + (j * B) / 8);
      out[k + j] = static_cast<std::int32_t>((word << ((j * B) % 8)) >> (64 - B));
    }
  }
  for (unsigned j = 0; k < n; ++k, ++j) {
    const std::uint64_t word = BitReader::load_be64(p + (j * B) / 8);
    out[k] = static_cast<std::int32_t>((word << ((j * B) % 8)) >> (64 - B));
  }
}

// Whole-byte widths (8, 16, 24 bits, the commonest) need no shifts: each field is its bytes.
template <unsigned Bytes>
void extract_whole_bytes(const std::uint8_t* __restrict p, std::size_t n, std::int32_t* __restrict out) {
  const auto field = [&](std::size_t k) {
    if constexpr (Bytes == 2) {
      // a 16-bit load and byte swap, which vectorise as whole-register shifts
      std::uint16_t raw;
      std::memcpy(&raw, p + 2 * k, 2);
      return static_cast<std::int32_t>(static_cast<std::uint16_t>((raw << 8) | (raw >> 8)));
    } else {
      std::uint32_t value = 0;
      for (unsigned b = 0; b < Bytes; ++b) value = (value << 8) | p[k * Bytes + b];
      return static_cast<std::int32_t>(value);
    }
  };
  // A whole chunk has a constant count and the pointers do not alias, so the compiler vectorises
// the loop at every optimisation level.
  if (n == kChunkValues) {
    for (std::size_t k = 0; k < kChunkValues; ++k) out[k] = field(k);
  } else {
    for (std::size_t k = 0; k < n; ++k) out[k] = field(k);
  }
}

// (X * 2^E + R) * 10^(-D) over a chunk of fields, a constant count for whole chunks (see above).
void scale_fields(const std::int32_t* __restrict fields, std::size_t n, double binary, double reference,
                  double decimal, double* __restrict out) {
  if (n == kChunkValues) {
    for (std::size_t k = 0; k < kChunkValues; ++k)
      out[k] = (static_cast<double>(fields[k]) * binary + reference) * decimal;
  } else {
    for (std::size_t k = 0; k < n; ++k) out[k] = (static_cast<double>(fields[k]) * binary + reference) * decimal;
  }
}

using ExtractFn = void (*)(const std::uint8_t*, std::size_t, std::int32_t*);

template <unsigned Width>
constexpr ExtractFn extractor_for() {
  if constexpr (Width == 8) return &extract_whole_bytes<1>;
  else if constexpr (Width == 16) return &extract_whole_bytes<2>;
  else if constexpr (Width == 24) return &extract_whole_bytes<3>;
  else return &extract_fixed_width<Width>;
}

template <std::size_t... Widths>
constexpr std::array<ExtractFn, sizeof...(Widths)> make_extractors(std::index_sequence<Widths...>) {
  return {extractor_for<static_cast<unsigned>(Widths + 1)>()...};
}
constexpr auto kExtractors = make_extractors(std::make_index_sequence<31>{});  // widths 1..31

// The hot loop: one unaligned 64-bit load per value while eight bytes remain. Factors are held in
// locals so they stay in registers while the output is written.
void decode_fields(Bytes data, unsigned bits, const Scaling& scale, std::vector<double>& out, std::size_t count) {
  const double binary = scale.binary, reference = scale.reference, decimal = scale.decimal;
  std::size_t fast_count = 0;
  if (bits <= 56 && data.size() >= 8)
    fast_count = std::min(count, static_cast<std::size_t>((data.size() - 8) * 8 / bits + 1));
  const std::uint8_t* base = data.data();
  const unsigned drop = 64 - bits;
  append_in_chunks(out, fast_count, [&](double* chunk, std::size_t first, std::size_t n) {
    std::uint64_t at = first * std::uint64_t{bits};
    if (bits <= 31) {
      // Fields first (chunks start on a byte: kChunkValues * bits is a multiple of 8), then one
      // pass of int32 -> double conversion and scaling that the compiler vectorises.
      std::int32_t fields[kChunkValues];
      kExtractors[bits - 1](base + at / 8, n, fields);
      scale_fields(fields, n, binary, reference, decimal, chunk);
      return;
    }
    for (std::size_t k = 0; k < n; ++k, at += bits) {
      const std::uint64_t word = BitReader::load_be64(base + (at >> 3));
      const auto x = static_cast<std::int64_t>((word << (at & 7)) >> drop);
      chunk[k] = (static_cast<double>(x) * binary + reference) * decimal;
    }
  });
  const BitReader reader(data);
  for (std::size_t i = fast_count; i < count; ++i)
    out.push_back(scale(static_cast<std::int64_t>(reader.peek(i * std::uint64_t{bits}, bits))));
}

}  // namespace

std::vector<double> unpack_simple(Bytes data, const DataRepresentation& dr) {
  const Scaling scale(dr);
  const unsigned bits = dr.bits_per_value;
  if (bits == 0) return data.empty() ? std::vector<double>{} : std::vector<double>{scale(0)};
  const std::size_t count = data.size() * 8 / bits;
  std::vector<double> values;
  reserve_output(values, count);
  decode_fields(data, bits, scale, values, count);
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
