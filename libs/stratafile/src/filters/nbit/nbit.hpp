// The N-bit filter's type descriptions and bit stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace stratafile::filters::nbit {

// The packed bits, most significant bit of each byte first, as one stream.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // 0 to 8 bits as an unsigned value, first bit most significant.
  std::uint8_t read_bits(unsigned count);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t index_ = 0;
  unsigned bits_left_ = 8;
};

struct TypeDesc {
  enum class Kind : std::uint8_t { Atomic = 1, Array = 2, Compound = 3, NoOp = 4 };
  Kind kind = Kind::NoOp;
  std::uint32_t size = 0;  // the description's own size; an array's total size
  std::uint32_t order = 0, precision = 0, offset = 0;  // atomic
  std::unique_ptr<TypeDesc> base;                      // array
  std::vector<std::uint32_t> member_offsets;  // compound, in client-data order
  std::vector<TypeDesc> members;              // compound: the member descriptions

  void decode_into(std::vector<std::uint8_t>& out, std::size_t element_offset, BitReader& bits) const;
};

// The deepest nesting of array and compound descriptions that is read.
inline constexpr int kMaxDepth = 32;

// Reads one description from `client_data` at `cursor`, advancing it.
TypeDesc parse_desc(std::span<const std::uint32_t> client_data, std::size_t& cursor, int depth = 0);
std::uint32_t next_u32(std::span<const std::uint32_t> client_data, std::size_t& cursor, const char* field);
void validate_atomic(const TypeDesc& desc);

}  // namespace stratafile::filters::nbit
