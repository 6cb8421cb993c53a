/*
 * Provides sizes, text forms and path lookups for the metadata tree shared by the file formats. A
 * lookup splits the path at its last slash, walks down the groups named before it and searches one
 * list of the group reached; a null result means not found. Oversized array types saturate in
 * size(), whereas a variable's element count throws on overflow.
 */
#include "varfile/types.hpp"

#include <fmt/format.h>

#include <limits>

#include "varfile/error.hpp"

namespace varfile::types {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// An overflowing product becomes the largest u64, since a wrapped one would pass for a small valid
// size.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? kU64Max : out;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Walks the group part of a path; empty segments (doubled slashes) are skipped.
const NcGroup* walk_groups(const NcGroup& start, std::string_view group_path) {
  const NcGroup* current = &start;
  group_path = trim_slashes(group_path);
  while (!group_path.empty()) {
    const auto slash = group_path.find('/');
    const auto segment = group_path.substr(0, slash);
    // Without a further slash the segment was the whole rest, and emptying the path ends the loop.
    // A path "a//b" yields "a", an empty segment and "b".
    group_path = slash == std::string_view::npos ? std::string_view() : group_path.substr(slash + 1);
    if (segment.empty()) continue;
    const NcGroup* next = nullptr;
    for (const auto& child : current->groups) {
      if (child.name == segment) {
        next = &child;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    current = next;
  }
  return current;
}

// Splits a path into (group path, object name) and finds the group.
template <typename T>
const T* lookup(const NcGroup& start, std::string_view path, const std::vector<T> NcGroup::*list) {
  // Outer slashes are dropped, so "/a/b/t" searches group "a/b" for "t", and plain "t" searches
  // the starting group itself. The member pointer in list selects variables or attributes.
  path = trim_slashes(path);
  if (path.empty()) return nullptr;
  const auto last = path.rfind('/');
  const auto name = last == std::string_view::npos ? path : path.substr(last + 1);
  const auto group_path = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
  const NcGroup* group = walk_groups(start, group_path);
  if (group == nullptr) return nullptr;
  for (const auto& item : group->*list) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

}  // namespace

NcType NcType::simple(Kind kind) {
  NcType t;
  t.kind = kind;
  return t;
}

std::optional<NcType> NcType::from_classic_code(std::uint32_t code) {
  // Codes 1 to 11 match the first eleven kinds in declaration order, Byte to UInt64, so 5 gives
  // Float. Reordering Kind would break this mapping.
  if (code < 1 || code > 11) return std::nullopt;
  return simple(static_cast<Kind>(code - 1));
}

std::uint64_t NcType::size() const {
  switch (kind) {
    case Kind::Byte: case Kind::Char: case Kind::UByte: return 1;
    case Kind::Short: case Kind::UShort: return 2;
    case Kind::Int: case Kind::Float: case Kind::UInt: return 4;
    // Strings and variable-length sequences count as 8 bytes, however long their content is.
    case Kind::Double: case Kind::Int64: case Kind::UInt64: case Kind::String: case Kind::VLen: return 8;
    case Kind::Compound: case Kind::Opaque: return compound_or_opaque_size;
    case Kind::Array: {
      // A Float array of 3 x 2 gives 4 * 3 * 2 = 24 bytes; without a base type the size is 0.
      std::uint64_t n = base ? base->size() : 0;
      for (const auto d : dims) n = saturating_mul(n, d);
      return n;
    }
  }
  return 0;
}

std::string_view kind_name(NcType::Kind kind) {
  // Indexed by the kind's numeric value, so the names must follow the order of Kind; a kind added
  // without a name here would read past the end.
  static constexpr std::string_view kNames[] = {
      "Byte", "Char", "Short", "Int", "Float", "Double", "UByte", "UShort",
      "UInt", "Int64", "UInt64", "String", "Compound", "Opaque", "Array", "VLen"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Nested types are written out by recursion: an Int array of 3 x 2 reads "Array { base: Int, dims:
// [3, 2] }".
std::string NcType::debug_text() const {
  switch (kind) {
    case Kind::Compound: {
      std::string out = fmt::format("Compound {{ size: {}, fields: [", compound_or_opaque_size);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        out += fmt::format("{}NcCompoundField {{ name: \"{}\", offset: {}, dtype: {} }}", i ? ", " : "",
                           fields[i].name, fields[i].offset, fields[i].dtype.debug_text());
      }
      return out + "] }";
    }
    case Kind::Opaque: return fmt::format("Opaque {{ size: {}, tag: \"{}\" }}", compound_or_opaque_size, tag);
    case Kind::Array:
      return fmt::format("Array {{ base: {}, dims: [{}] }}", base ? base->debug_text() : "?", fmt::join(dims, ", "));
    case Kind::VLen: return fmt::format("VLen {{ base: {} }}", base ? base->debug_text() : "?");
    default: return std::string(kind_name(kind));
  }
}

std::uint64_t NcVariable::checked_num_elements() const {
  // A variable without dimensions has one element. An unlimited dimension may have been raised to
  // the longest variable along it, so a variable with 4 records on a dimension of 7 counts 7 here.
  std::uint64_t n = 1;
  for (const auto& dim : dimensions) {
    if (__builtin_mul_overflow(n, dim.size, &n)) {
      throw error::Error::invalid_data(fmt::format("{} exceeds u64 capacity", "variable element count"));
    }
  }
  return n;
}

const NcVariable* NcGroup::variable(std::string_view path) const { return lookup(*this, path, &NcGroup::variables); }

const NcAttribute* NcGroup::attribute(std::string_view path) const {
  return lookup(*this, path, &NcGroup::attributes);
}

}  // namespace varfile::types
