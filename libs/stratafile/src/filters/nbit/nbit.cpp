/*
 * Unpacks values whose significant bits were stored back to back, putting each into its full-width
 * place in the output. decompress checks the client data, has parse_desc turn it into a tree of
 * TypeDesc nodes, and walks that tree once per element with decode_into. Arrays and compounds
 * recurse, while atomic and no-op leaves check the output range and write bytes. One BitReader
 * serves the whole walk, so its position carries over from value to value without realignment, and
 * the visiting order must match the packed order.
 */
#include "filters/nbit/nbit.hpp"
#include "filters/output_buffer.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"

namespace stratafile::filters::nbit {
namespace {

Error failure(const std::string& message) { return Error::text(ErrorKind::FilterError, message); }

// The first test keeps e + size from wrapping, which would let an out-of-range element pass the
// second.
void check_range(const std::vector<std::uint8_t>& out, std::size_t e, std::uint32_t size) {
  if (e > std::numeric_limits<std::size_t>::max() - size) throw failure(error::text::kNbitOutputOverflow);
  if (e + size > out.size()) throw failure(error::text::kNbitOutOfBounds);
}

// Bytes outside the significant range are not written, and the unused bits of the written bytes
// become zero. Relies on validate_atomic having accepted the description.
void decode_atomic(const TypeDesc& d, std::vector<std::uint8_t>& out, std::size_t e, BitReader& bits) {
  check_range(out, e, d.size);
  if (d.order > 1) throw failure(error::text::kNbitByteOrder);
  // Visit the bytes holding significant bits from the most significant down.
  const std::uint64_t first_bit = d.offset, last_bit = std::uint64_t{d.offset} + d.precision - 1;
  // With precision 12 and offset 6, the bits run from 6 to 17, so top is 2 and bottom is 0: byte 2
  // takes 2 bits, byte 1 takes 8, and byte 0 takes 2 shifted left by 6.
  const std::uint64_t top = last_bit / 8, bottom = first_bit / 8;
  const unsigned shift = d.offset % 8;
  // k starts one above top and is decremented in the test, so the unsigned counter can stop after
  // byte 0 without wrapping.
  for (std::uint64_t k = top + 1; k-- > bottom;) {
    unsigned take;
    unsigned left_shift = 0;
    if (top == bottom) {
      take = d.precision;
      left_shift = shift;
    } else if (k == top) {
      take = static_cast<unsigned>(last_bit % 8) + 1;
    } else if (k == bottom) {
      take = 8 - shift;
      left_shift = shift;
    } else {
      take = 8;
    }
    const auto value = static_cast<std::uint8_t>(bits.read_bits(take) << left_shift);
    // k counts from the least significant byte. Order 1 mirrors it: in a 4-byte value, k = 2 lands
    // at index 1.
    const std::size_t index = d.order == 0 ? static_cast<std::size_t>(k) : d.size - 1 - static_cast<std::size_t>(k);
    out[e + index] = value;
  }
}

// A zero-sized base would make the element count in decode_into divide by zero, and a remainder
// would leave part of the array uncovered. The base must already be set.
void check_array(const TypeDesc& d) {
  if (d.base->size == 0 || d.size % d.base->size != 0) throw failure(error::text::kNbitArraySize);
}

}  // namespace

// A read may cross a byte boundary: with 3 bits left, a request for 5 takes those 3 and then the
// top 2 of the next byte. A count of zero returns 0 without touching the stream.
std::uint8_t BitReader::read_bits(unsigned count) {
  if (count > 8) throw failure(error::text::kNbitMoreThanByte);
  unsigned value = 0;
  while (count > 0) {
    // Tested only while bits are still wanted, so a read may end exactly on the last bit.
    if (index_ >= bytes_.size()) throw failure(error::text::kNbitStreamEnded);
    const unsigned take = std::min(count, bits_left_);
    const unsigned chunk = (bytes_[index_] >> (bits_left_ - take)) & ((1u << take) - 1);
    value = (value << take) | chunk;
    bits_left_ -= take;
    count -= take;
    if (bits_left_ == 0) {
      ++index_;
      bits_left_ = 8;
    }
  }
  return static_cast<std::uint8_t>(value);
}

void TypeDesc::decode_into(std::vector<std::uint8_t>& out, std::size_t e, BitReader& bits) const {
  switch (kind) {
    case Kind::Atomic: decode_atomic(*this, out, e, bits); return;
    case Kind::Array: {
      check_array(*this);
      for (std::uint32_t j = 0; j < size / base->size; ++j) base->decode_into(out, e + std::size_t{j} * base->size, bits);
      return;
    }
    case Kind::Compound:
      for (std::size_t i = 0; i < members.size(); ++i) {
        const std::uint32_t member_offset = member_offsets[i];
        const TypeDesc& member = members[i];
        // Offset and size are both 32-bit, so their sum could wrap and slip past the record check
        // that follows.
        if (member_offset > std::numeric_limits<std::uint32_t>::max() - member.size) {
          throw failure(error::text::kNbitMemberOverflow);
        }
        if (member_offset + member.size > size) throw failure(error::text::kNbitMemberPastRecord);
        member.decode_into(out, e + member_offset, bits);
      }
      return;
    case Kind::NoOp:
      check_range(out, e, size);
      for (std::uint32_t i = 0; i < size; ++i) out[e + i] = bits.read_bits(8);
      return;
  }
}

std::uint32_t next_u32(std::span<const std::uint32_t> cd, std::size_t& cursor, const char* field) {
  if (cursor >= cd.size()) throw failure(fmt::format(fmt::runtime(error::text::kNbitMissing), field));
  return cd[cursor++];
}

// A precision of at least 1 keeps last_bit from falling below first_bit in decode_atomic, and the
// bound on precision plus offset keeps its byte index inside the value. Sums are taken in 64 bits
// so they can't wrap.
void validate_atomic(const TypeDesc& d) {
  const std::uint64_t width = std::uint64_t{d.size} * 8;
  if (d.size == 0) throw failure(error::text::kNbitAtomicSize);
  if (d.precision == 0 || d.precision > width) throw failure(error::text::kNbitPrecision);
  if (std::uint64_t{d.precision} + d.offset > width) throw failure(error::text::kNbitPrecisionOffset);
}

// The cursor is shared by reference, so a nested description continues where its parent stopped.
// The depth limit bounds recursion here and, since decoding follows the same tree, in decode_into.
TypeDesc parse_desc(std::span<const std::uint32_t> cd, std::size_t& cursor, int depth) {
  if (depth > kMaxDepth) throw failure(fmt::format(fmt::runtime(error::text::kNbitTooDeep), kMaxDepth));
  if (cursor >= cd.size()) throw failure(error::text::kNbitDescriptorEnded);
  const std::uint32_t code = cd[cursor++];
  TypeDesc d;
  switch (code) {
    case 1:
      d.kind = TypeDesc::Kind::Atomic;
      d.size = next_u32(cd, cursor, "nbit atomic size");
      d.order = next_u32(cd, cursor, "nbit atomic byte order");
      d.precision = next_u32(cd, cursor, "nbit atomic precision");
      d.offset = next_u32(cd, cursor, "nbit atomic offset");
      validate_atomic(d);
      return d;
    case 2:
      d.kind = TypeDesc::Kind::Array;
      d.size = next_u32(cd, cursor, "nbit array size");
      d.base = std::make_unique<TypeDesc>(parse_desc(cd, cursor, depth + 1));
      check_array(d);
      return d;
    case 3: {
      d.kind = TypeDesc::Kind::Compound;
      d.size = next_u32(cd, cursor, "nbit compound size");
      const std::uint32_t count = next_u32(cd, cursor, "nbit compound member count");
      // Each member takes at least two values, so the rest of the data bounds the count.
      d.members.reserve(std::min<std::size_t>(count, (cd.size() - cursor) / 2));
      for (std::uint32_t i = 0; i < count; ++i) {
        d.member_offsets.push_back(next_u32(cd, cursor, "nbit compound member offset"));
        d.members.push_back(parse_desc(cd, cursor, depth + 1));
      }
      return d;
    }
    case 4:
      d.kind = TypeDesc::Kind::NoOp;
      d.size = next_u32(cd, cursor, "nbit no-op size");
      return d;
    default: throw failure(error::text::kNbitUnknownClass);
  }
}

Bytes decompress(std::span<const std::uint8_t> input, std::span<const std::uint32_t> cd,
                       std::size_t output_limit) {
  // Three values lead the client data: its own length, a flag that, when nonzero, returns the
  // input unchanged, and the element count. The description starts at index 3.
  if (cd.size() < 3) throw failure(error::text::kNbitMissingClientData);
  if (cd[0] != cd.size()) throw failure(error::text::kNbitLength);
  if (cd[1] != 0) return Bytes(input.begin(), input.end());
  std::size_t cursor = 3;
  const TypeDesc desc = parse_desc(cd, cursor);
  // The description must use up the client data exactly; leftover values are rejected.
  if (cursor != cd.size()) throw failure(error::text::kNbitTrailing);
  const std::uint64_t count = cd[2];
  // Dividing the maximum avoids the overflow being tested for, and the zero test guards the
  // division.
  if (desc.size != 0 && count > std::numeric_limits<std::size_t>::max() / desc.size) {
    throw failure(error::text::kNbitOutputOverflow);
  }
  const std::size_t out_size = static_cast<std::size_t>(count) * desc.size;
  // Checked before allocating, so an oversized count fails without claiming memory.
  if (out_size > output_limit) {
    throw failure(fmt::format(fmt::runtime(error::text::kNbitOutputTooLarge), out_size, output_limit));
  }
  Bytes out = allocate_output(out_size);
  BitReader bits(input);
  for (std::uint64_t i = 0; i < count; ++i) desc.decode_into(out, static_cast<std::size_t>(i) * desc.size, bits);
  return out;
}

}  // namespace stratafile::filters::nbit
