// Datatype message (type 3) and the datatype descriptions embedded in
// attributes and nested in compound, array, enumeration and variable-length types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "stratafile/io.hpp"

namespace stratafile::messages::datatype {

// An owned, deep-copied value on the heap: how a datatype holds its base type.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT(implicit)
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };
enum class StringEncoding : std::uint8_t { Ascii, Utf8 };
enum class StringPadding : std::uint8_t { NullTerminate, NullPad, SpacePad };
enum class ReferenceType : std::uint8_t { Object, DatasetRegion };

struct StringSize {
  bool variable = false;
  std::uint32_t fixed = 0;  // bytes per string when not variable
  static StringSize Variable() { return {true, 0}; }
  static StringSize Fixed(std::uint32_t n) { return {false, n}; }
  bool operator==(const StringSize&) const = default;
};

struct Datatype;

struct FixedPoint {
  std::uint8_t size = 0;
  bool is_signed = false;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  bool operator==(const FixedPoint&) const = default;
};
struct FloatingPoint {
  std::uint8_t size = 0;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  bool operator==(const FloatingPoint&) const = default;
};
struct String {
  StringSize size;
  StringEncoding encoding = StringEncoding::Ascii;
  StringPadding padding = StringPadding::NullTerminate;
  bool operator==(const String&) const = default;
};
struct CompoundField;
struct Compound {
  std::uint32_t size = 0;
  std::vector<CompoundField> fields;
  bool operator==(const Compound&) const;
};
struct Array {
  Box<Datatype> base;
  std::vector<std::uint64_t> dims;
  bool operator==(const Array&) const = default;
};
struct EnumMember {
  std::string name;
  std::vector<std::uint8_t> value;
  bool operator==(const EnumMember&) const = default;
};
struct Enum {
  Box<Datatype> base;
  std::vector<EnumMember> members;
  bool operator==(const Enum&) const = default;
};
struct VarLen {
  Box<Datatype> base;
  bool operator==(const VarLen&) const = default;
};
struct Opaque {
  std::uint32_t size = 0;
  std::string tag;
  bool operator==(const Opaque&) const = default;
};
struct Reference {
  ReferenceType ref_type = ReferenceType::Object;
  std::uint8_t size = 0;
  bool operator==(const Reference&) const = default;
};
struct Bitfield {
  std::uint8_t size = 0;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  bool operator==(const Bitfield&) const = default;
};

// The element type of a dataset or attribute; alternatives in the declared
// order FixedPoint .. Bitfield. The time class reads as Opaque "HDF5_TIME".
struct Datatype {
  std::variant<FixedPoint, FloatingPoint, String, Compound, Array, Enum, VarLen, Opaque, Reference, Bitfield> value;
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  bool operator==(const Datatype&) const = default;
};

struct CompoundField {
  std::string name;
  std::uint32_t byte_offset = 0;
  Datatype datatype;
  bool operator==(const CompoundField&) const = default;
};

inline bool Compound::operator==(const Compound& o) const { return size == o.size && fields == o.fields; }

// The deepest nesting of compound, array, enumeration and variable-length
// types that is read; deeper descriptions fail with InvalidData.
inline constexpr int kMaxNestingDepth = 32;

// One description at the cursor and the size field of its header (the element
// size in bytes as stored); the cursor is left right behind it.
std::pair<Datatype, std::uint32_t> parse_datatype_description(io::Cursor& cursor);

// The datatype message: the description, then the rest of `size` skipped.
std::pair<Datatype, std::uint32_t> parse(io::Cursor& cursor, std::size_t size);

// The debug rendering used in error texts, e.g.
// `FixedPoint { size: 4, signed: true, byte_order: LittleEndian }`.
std::string to_debug_string(const Datatype& datatype);

}  // namespace stratafile::messages::datatype

namespace stratafile::messages {
using datatype::Datatype;
}
