/*
 * Declares the steps that turn the leading bytes of a classic file into lists of dimensions,
 * attributes and variables plus a record count. A cursor carries the position from one read to the
 * next, so calls must follow the order of the fields.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "varfile/nc_format.hpp"
#include "varfile/types.hpp"

namespace varfile::classic::header {

// Big-endian reader over the header bytes; every read checks what is left first.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint16_t read_u16_be();
  std::uint32_t read_u32_be();
  std::uint64_t read_u64_be();
  // A count or length field: 8 bytes in CDF-5, 4 otherwise.
  std::uint64_t read_size(NcFormat format);
  void skip(std::uint64_t n);
  // The span points into the cursor's input, which the cursor does not own, so the input must
  // outlive both.
  std::span<const std::uint8_t> take(std::uint64_t n);
  std::string read_name(NcFormat format);

  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }
  // set_pos accepts any position, even past the end; without the comparison the unsigned
  // subtraction would wrap to a huge count.
  std::uint64_t remaining() const { return pos_ >= data_.size() ? 0 : data_.size() - pos_; }

 private:
  void require(std::uint64_t n) const;

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

struct ClassicHeader {
  std::vector<types::NcDimension> dimensions;
  std::vector<types::NcAttribute> attributes;
  std::vector<types::NcVariable> variables;
  std::uint64_t numrecs = 0;
};

ClassicHeader parse_header(std::span<const std::uint8_t> bytes, NcFormat format);
std::vector<types::NcAttribute> parse_att_list(Cursor& cursor, NcFormat format);

}  // namespace varfile::classic::header
