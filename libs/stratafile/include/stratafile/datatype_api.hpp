// The ten element types readable from datasets and attributes, and the byte
// size of one stored element.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "stratafile/messages/datatype.hpp"

namespace stratafile::datatype_api {

using messages::Datatype;

// Bytes one stored element occupies (variable-length kinds: 16).
std::size_t dtype_element_size(const Datatype& datatype);

// The TypeMismatch an element type raises: for a datatype of another class
// it shows the datatype's debug rendering, for one of another width its size.
[[noreturn]] void throw_type_mismatch(const char* type_name, const Datatype& datatype, bool same_class);
[[noreturn]] void throw_too_few_bytes(std::size_t width, std::size_t given);

template <class T>
struct H5TypeTraits;
#define STRATAFILE_H5TYPE(T, NAME, FLOAT)         \
  template <>                                     \
  struct H5TypeTraits<T> {                        \
    static constexpr const char* name = NAME;     \
    static constexpr bool is_float = FLOAT;       \
  };
STRATAFILE_H5TYPE(std::int8_t, "i8", false)
STRATAFILE_H5TYPE(std::uint8_t, "u8", false)
STRATAFILE_H5TYPE(std::int16_t, "i16", false)
STRATAFILE_H5TYPE(std::uint16_t, "u16", false)
STRATAFILE_H5TYPE(std::int32_t, "i32", false)
STRATAFILE_H5TYPE(std::uint32_t, "u32", false)
STRATAFILE_H5TYPE(std::int64_t, "i64", false)
STRATAFILE_H5TYPE(std::uint64_t, "u64", false)
STRATAFILE_H5TYPE(float, "f32", true)
STRATAFILE_H5TYPE(double, "f64", true)
#undef STRATAFILE_H5TYPE

// The byte order of `datatype` when it is of T's class and width; throws TypeMismatch otherwise.
template <class T>
messages::datatype::ByteOrder checked_order(const Datatype& datatype) {
  using namespace messages::datatype;
  if constexpr (H5TypeTraits<T>::is_float) {
    const auto* f = datatype.get_if<FloatingPoint>();
    if (!f) throw_type_mismatch(H5TypeTraits<T>::name, datatype, false);
    if (f->size != sizeof(T)) throw_type_mismatch(H5TypeTraits<T>::name, datatype, true);
    return f->byte_order;
  } else {
    const auto* f = datatype.get_if<FixedPoint>();
    if (!f) throw_type_mismatch(H5TypeTraits<T>::name, datatype, false);
    if (f->size != sizeof(T)) throw_type_mismatch(H5TypeTraits<T>::name, datatype, true);
    return sizeof(T) == 1 ? ByteOrder::LittleEndian : f->byte_order;
  }
}

template <class T>
T byte_swapped(T value) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  std::reverse(b, b + sizeof(T));
  std::memcpy(&value, b, sizeof(T));
  return value;
}

// One element of T from the first sizeof(T) bytes, in the datatype's byte order.
// Signedness is not looked at: the bits are taken as T's.
template <class T>
T from_bytes(std::span<const std::uint8_t> bytes, const Datatype& datatype) {
  const auto order = checked_order<T>(datatype);
  if (bytes.size() < sizeof(T)) throw_too_few_bytes(sizeof(T), bytes.size());
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return order == messages::datatype::ByteOrder::BigEndian ? byte_swapped(value) : value;
}

// `count` elements at once when the datatype is T's class and width and the
// bytes suffice; nothing otherwise (the caller then decodes element by element).
template <class T>
std::optional<std::vector<T>> decode_vec(std::span<const std::uint8_t> bytes, const Datatype& datatype,
                                         std::size_t count) {
  using namespace messages::datatype;
  ByteOrder order;
  if constexpr (H5TypeTraits<T>::is_float) {
    const auto* f = datatype.get_if<FloatingPoint>();
    if (!f || f->size != sizeof(T)) return std::nullopt;
    order = f->byte_order;
  } else {
    const auto* f = datatype.get_if<FixedPoint>();
    if (!f || f->size != sizeof(T)) return std::nullopt;
    order = f->byte_order;
  }
  if (count > bytes.size() / sizeof(T)) return std::nullopt;
  std::vector<T> out(count);
  if (count) std::memcpy(out.data(), bytes.data(), count * sizeof(T));
  if (order == ByteOrder::BigEndian && sizeof(T) > 1) {
    for (auto& v : out) v = byte_swapped(v);
  }
  return out;
}

}  // namespace stratafile::datatype_api
