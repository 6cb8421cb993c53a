// The scale-offset filter (6): values stored as minbits-wide unsigned offsets
// from a minimum, floats after decimal scaling.
#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "filters/output_buffer.hpp"
#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"

namespace stratafile::filters::scaleoffset {
namespace {

// Rebuilds a chunk of integers or floats from a bit-packed stream of offsets. decompress reads the
// client values and lets passes_through return some chunks as they are, then takes minbits and the
// minimum from the 21-byte header. The offsets are unpacked into full-size little-endian elements,
// and a second pass over the same buffer turns each into its value or the fill value. Byte order
// is changed last, because the earlier steps work on little-endian bytes.
constexpr std::size_t kHeaderBytes = 21;

Error failure(const char* message) { return Error::text(ErrorKind::FilterError, message); }

// The first eight client values, in their order there. The fill value is not kept here: it starts
// at client value 8 and is read by extract_fill_bytes only when fill_defined is set.
struct Params {
  std::uint32_t scale_type;
  std::int32_t scale_factor;
  std::uint64_t count;
  std::uint32_t type_class;
  std::uint32_t size;
  std::uint32_t sign;
  std::uint32_t order;
  bool fill_defined;
};

// Exactly 20 values are required, so the fixed indexes below stay in range. The scale factor is
// signed: 0xFFFFFFFE reads as -2.
Params read_params(std::span<const std::uint32_t> cd) {
  if (cd.size() != 20) throw failure(error::text::kSoLength);
  return {cd[0], static_cast<std::int32_t>(cd[1]), cd[2], cd[3], cd[4], cd[5], cd[6], cd[7] != 0};
}

// Bytes past the eighth are ignored, as a shift of 64 or more would be undefined.
std::uint64_t read_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n && i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

void write_le(std::uint8_t* p, std::size_t n, std::uint64_t v) {
  for (std::size_t i = 0; i < n; ++i) p[i] = i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0;
}

// Whether the chunk comes back unchanged, by the class and scale type; throws
// for the refused combinations.
bool passes_through(const Params& p) {
  // For a 4-byte element this is a scale factor of 32: packing would save nothing, so such a chunk
  // is stored as it was. The product is taken in 64 bits so that a large size cannot wrap.
  const bool full_width = static_cast<std::int64_t>(p.scale_factor) == std::int64_t{8} * p.size;
  if (p.type_class == 1) {
    if (p.scale_type == 0) return false;
    if (p.scale_type == 1) throw Error::text(ErrorKind::UnsupportedFilter, error::text::kSoEScale);
    if (full_width) return true;
    throw failure(error::text::kSoFloatScaleType);
  }
  // This comes before the class check, so a full-width chunk of another class also passes through
  // when its scale type is not 0.
  if (p.scale_type != 0 && full_width) return true;
  if (p.type_class != 0) throw failure(error::text::kSoClass);
  if (p.scale_type != 2) throw failure(error::text::kSoIntScaleType);
  return false;
}

// Step 6: minbits bits per element, most significant first, into the
// element's little-endian bytes.
void unpack_packed(std::span<const std::uint8_t> packed, std::uint32_t minbits, const Params& p, Bytes& out) {
  // Needs minbits of at least 1 and below 8 * size: (minbits - 1) would wrap at 0, and a larger
  // value would write past the element. decompress ensures both.
  std::size_t index = 0;
  unsigned bits_left = 8;
  const auto take_bits = [&](unsigned count) {
    unsigned value = 0;
    while (count > 0) {
      if (index >= packed.size()) throw failure(error::text::kSoStreamEnded);
      const unsigned take = std::min(count, bits_left);
      // Takes the next unread bits from the high end of the current byte. With 3 bits left and 8
      // wanted, the low 3 bits of this byte come first, then the top 5 of the next.
      value = (value << take) | ((packed[index] >> (bits_left - take)) & ((1u << take) - 1));
      bits_left -= take;
      count -= take;
      if (bits_left == 0) {
        ++index;
        bits_left = 8;
      }
    }
    return static_cast<std::uint8_t>(value);
  };
  // Index of the highest byte that receives bits. For minbits 12 it is 1: element[1] gets 4 bits,
  // then element[0] gets 8. Higher bytes keep the zeros from allocate_output.
  const std::size_t top = (minbits - 1) / 8;
  for (std::uint64_t i = 0; i < p.count; ++i) {
    std::uint8_t* element = out.data() + i * p.size;
    for (std::size_t k = top + 1; k-- > 0;) element[k] = take_bits(k == top ? (minbits - 1) % 8 + 1 : 8);
  }
}

// Each client value gives four bytes, lowest first: a 2-byte fill uses the low half of value 8, an
// 8-byte one uses values 8 and 9. A size that needs more values than there are fails.
std::vector<std::uint8_t> extract_fill_bytes(std::span<const std::uint32_t> cd, std::uint32_t size) {
  std::vector<std::uint8_t> fill;
  for (std::size_t value = 8; fill.size() < size; ++value) {
    if (value >= cd.size()) throw failure(error::text::kSoFillTruncated);
    for (int b = 0; b < 4 && fill.size() < size; ++b) fill.push_back(static_cast<std::uint8_t>(cd[value] >> (8 * b)));
  }
  return fill;
}

// All ones in minbits bits, so 255 for 8. For minbits 0 the mask is 0 and equals every stored
// value, so a defined fill value then replaces the whole chunk.
std::uint64_t fill_mask(std::uint32_t minbits) {
  if (minbits == 0) return 0;
  return minbits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << minbits) - 1;
}

// Calls `decode(element, stored)` for every element whose stored value is not
// the fill mask; those that are become the fill value, when one is defined.
template <class F>
void for_each_stored_value(Bytes& out, const Params& p, std::uint32_t minbits, const std::vector<std::uint8_t>* fill,
                           F decode) {
  const std::uint64_t mask = fill_mask(minbits);
  for (std::uint64_t i = 0; i < p.count; ++i) {
    std::uint8_t* element = out.data() + i * p.size;
    const std::uint64_t stored = read_le(element, p.size);
    if (fill && stored == mask) {
      std::copy(fill->begin(), fill->end(), element);
    } else {
      decode(element, stored);
    }
  }
}

// sign is checked but does not alter the sum, since two's complement addition gives the same bytes
// either way. In one byte, a minimum of -2 (0xFE) and an offset of 5 give 3.
void postprocess_integers(Bytes& out, const Params& p, std::uint64_t minval, std::uint32_t minbits,
                          const std::vector<std::uint8_t>* fill) {
  if (p.sign > 1) throw failure(error::text::kSoSign);
  if (p.size != 1 && p.size != 2 && p.size != 4 && p.size != 8) throw failure(error::text::kSoIntSize);
  for_each_stored_value(out, p, minbits, fill, [&](std::uint8_t* element, std::uint64_t stored) {
    write_le(element, p.size, stored + minval);  // wraps modulo 2^(8 size)
  });
}

// Squares the base once per exponent bit and multiplies in those that are set: for 3 it takes 10,
// then 100, giving 1000. Widening before the negation keeps the lowest 32-bit exponent from
// overflowing.
double power_of_ten(std::int32_t exponent) {
  double result = 1.0, base = 10.0;
  std::uint64_t e = exponent < 0 ? -static_cast<std::int64_t>(exponent) : exponent;
  while (e > 0) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  return exponent < 0 ? 1.0 / result : result;
}

// Here minval holds the bit pattern of a float or double, not an integer, and is copied rather
// than converted. With scale factor 2 and minimum 1.5, a stored 325 becomes 3.25 + 1.5 = 4.75.
void postprocess_floats(Bytes& out, const Params& p, std::uint64_t minval, std::uint32_t minbits,
                        const std::vector<std::uint8_t>* fill) {
  if (p.size != 4 && p.size != 8) throw failure(error::text::kSoFloatSize);
  const double divisor = power_of_ten(p.scale_factor);
  for_each_stored_value(out, p, minbits, fill, [&](std::uint8_t* element, std::uint64_t stored) {
    if (p.size == 4) {
      float m;
      const auto bits = static_cast<std::uint32_t>(minval);
      std::memcpy(&m, &bits, 4);
      const float value = m + static_cast<float>(static_cast<double>(static_cast<std::int32_t>(stored)) / divisor);
      std::memcpy(element, &value, 4);
    } else {
      double m;
      std::memcpy(&m, &minval, 8);
      const double value = static_cast<double>(static_cast<std::int64_t>(stored)) / divisor + m;
      std::memcpy(element, &value, 8);
    }
  });
}

void swap_endian_in_place(Bytes& out, std::uint32_t size) {
  // Besides saving work for single bytes, this keeps a size of 0 from looping forever.
  if (size <= 1) return;
  for (std::size_t e = 0; e + size <= out.size(); e += size) std::reverse(out.begin() + e, out.begin() + e + size);
}

}  // namespace

Bytes decompress(std::span<const std::uint8_t> input, std::span<const std::uint32_t> cd, std::size_t output_limit) {
  const Params p = read_params(cd);
  // The limit is not applied to this copy; apply_pipeline compares the size of what comes back
  // with it.
  if (passes_through(p)) return Bytes(input.begin(), input.end());
  if (input.size() < kHeaderBytes) throw failure(error::text::kSoShortHeader);
  const auto minbits = static_cast<std::uint32_t>(read_le(input.data(), 4));
  const std::size_t minval_width = std::min<std::size_t>(input[4], 8);
  const std::uint64_t minval = read_le(input.data() + 5, minval_width);
  const std::uint64_t width = std::uint64_t{8} * p.size;
  // Keeps the unpacked bytes inside their element. An element size of 0 leaves only minbits 0,
  // which takes the copy branch below and yields an empty chunk.
  if (minbits > width) throw failure(error::text::kSoMinbits);

  if (p.size != 0 && p.count > std::numeric_limits<std::size_t>::max() / p.size) {
    throw failure(error::text::kSoOutputOverflow);
  }
  const std::size_t out_size = static_cast<std::size_t>(p.count * p.size);
  if (out_size > output_limit) {
    throw Error::text(ErrorKind::FilterError,
                      fmt::format(fmt::runtime(error::text::kSoOutputTooLarge), out_size, output_limit));
  }
  const auto packed = input.subspan(kHeaderBytes);
  Bytes out;
  // At full width the payload holds the elements themselves, so neither the minimum nor the fill
  // value is applied.
  if (minbits == width) {
    if (packed.size() < out_size) throw failure(error::text::kSoShortPayload);
    out.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(out_size));
  } else {
    // Every element takes minbits bits of the stream: a count the stream cannot hold fails before allocating.
    if (minbits > 0 && p.count > packed.size() * 8 / minbits) throw failure(error::text::kSoStreamEnded);
    // The zeros matter: with minbits 0 nothing is unpacked, and every element then decodes from
    // offset 0 to the minimum or the fill value.
    out = allocate_output(out_size);
    if (minbits > 0) unpack_packed(packed, minbits, p, out);
    std::vector<std::uint8_t> fill;
    if (p.fill_defined) fill = extract_fill_bytes(cd, p.size);
    const auto* fill_bytes = p.fill_defined ? &fill : nullptr;
    if (p.type_class == 1) {
      postprocess_floats(out, p, minval, minbits, fill_bytes);
    } else {
      postprocess_integers(out, p, minval, minbits, fill_bytes);
    }
  }
  if (p.order != 0) swap_endian_in_place(out, p.size);
  return out;
}

}  // namespace stratafile::filters::scaleoffset
