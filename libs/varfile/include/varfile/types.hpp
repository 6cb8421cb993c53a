#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varfile::types {

struct NcCompoundField;

// Element type of a variable. The first eleven kinds are the classic ones, in
// the order of their classic type codes (code = kind + 1).
struct NcType {
  enum class Kind : std::uint8_t {
    Byte, Char, Short, Int, Float, Double, UByte, UShort, UInt, Int64, UInt64,
    String, Compound, Opaque, Array, VLen,
  };

  Kind kind = Kind::Byte;
  std::uint32_t compound_or_opaque_size = 0;   // Compound and Opaque
  std::vector<NcCompoundField> fields;         // Compound
  std::string tag;                             // Opaque
  std::shared_ptr<const NcType> base;          // Array and VLen
  std::vector<std::uint64_t> dims;             // Array

  static NcType simple(Kind kind);
  // The kind of a classic type code (1..11), or nothing.
  static std::optional<NcType> from_classic_code(std::uint32_t code);

  // Element size in bytes; an Array too large for 64 bits saturates rather than wraps.
  std::uint64_t size() const;
  // Kind name and fields, as shown inside error messages.
  std::string debug_text() const;
};

struct NcCompoundField {
  std::string name;
  std::uint64_t offset = 0;
  NcType dtype;
};

std::string_view kind_name(NcType::Kind kind);

// One attribute value; the variant index is the kind's number.
using NcAttrValue = std::variant<
    std::vector<std::int8_t>,    // Bytes
    std::string,                 // Chars
    std::vector<std::int16_t>,   // Shorts
    std::vector<std::int32_t>,   // Ints
    std::vector<float>,          // Floats
    std::vector<double>,         // Doubles
    std::vector<std::uint8_t>,   // UBytes
    std::vector<std::uint16_t>,  // UShorts
    std::vector<std::uint32_t>,  // UInts
    std::vector<std::int64_t>,   // Int64s
    std::vector<std::uint64_t>,  // UInt64s
    std::vector<std::string>>;   // Strings

struct NcAttribute {
  std::string name;
  NcAttrValue value;
};

struct NcDimension {
  std::string name;
  std::uint64_t size = 0;
  bool is_unlimited = false;
};

struct NcVariable {
  std::string name;
  std::vector<NcDimension> dimensions;  // slowest-varying first
  std::vector<NcAttribute> attributes;
  NcType dtype;
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;
  std::uint64_t record_size = 0;
  bool is_record_var = false;

  // Product of the dimension sizes (1 for a scalar); throws InvalidData on 64-bit overflow.
  std::uint64_t checked_num_elements() const;
};

struct NcGroup {
  std::string name;
  std::vector<NcDimension> dimensions;
  std::vector<NcVariable> variables;
  std::vector<NcAttribute> attributes;
  std::vector<NcGroup> groups;
  // How many leading entries of `dimensions` the group defines itself; the
  // rest are its parent's, seen from here.
  std::size_t own_dimensions = 0;

  // Lookups by a '/'-separated path from this group; never fail.
  const NcVariable* variable(std::string_view path) const;
  const NcAttribute* attribute(std::string_view path) const;
};

}  // namespace varfile::types
