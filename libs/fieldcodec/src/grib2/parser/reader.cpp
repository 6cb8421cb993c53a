// Bounded big-endian readers: every read is checked against the slice before it happens.
#include "fieldcodec/grib2/parser.hpp"

namespace fieldcodec::grib2::parser {
namespace {

// Common body of the unsigned readers below, which choose only the width and the error text.
// read_signed_u32 goes through read_u32 and so gets the same check.
template <class T>
T read_big_endian(Bytes bytes, std::size_t offset, GribText range_text) {
  // The offset is tested first because the subtraction is unsigned: an offset past the end would
  // wrap to a huge remainder and pass.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
    throw GribError::parse(range_text, offset, bytes.size());
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | bytes[offset + i]);
  return value;
}

}  // namespace

std::uint8_t read_u8(Bytes bytes, std::size_t offset) {
  return read_big_endian<std::uint8_t>(bytes, offset, GribText::ReadU8Range);
}
std::uint16_t read_u16(Bytes bytes, std::size_t offset) {
  return read_big_endian<std::uint16_t>(bytes, offset, GribText::ReadU16Range);
}
std::uint32_t read_u32(Bytes bytes, std::size_t offset) {
  return read_big_endian<std::uint32_t>(bytes, offset, GribText::ReadU32Range);
}
std::uint64_t read_u64(Bytes bytes, std::size_t offset) {
  return read_big_endian<std::uint64_t>(bytes, offset, GribText::ReadU64Range);
}

// Sign and magnitude, not two's complement: the top bit alone is the sign, so 0x80000005 gives -5
// and 0x80000000 gives 0.
std::int64_t read_signed_u32(Bytes bytes, std::size_t offset) {
  const std::uint32_t raw = read_u32(bytes, offset);
  const std::int64_t magnitude = raw & 0x7FFFFFFFu;
  return (raw & 0x80000000u) ? -magnitude : magnitude;
}

}  // namespace fieldcodec::grib2::parser
