/*
 * Converts HDF5 attributes of groups and datasets into NetCDF attribute values, leaving out the
 * bookkeeping names. Both extract functions list the attributes and pass them to
 * collect_visible_attributes, which filters by name and then decodes by datatype. The `lossy` flag
 * decides what happens to a value that cannot be decoded or has no NetCDF kind: it is dropped when
 * set, and otherwise ends the whole collection with an error.
 */
#include <fmt/format.h>

#include <array>
#include <optional>

#include "stratafile/error.hpp"
#include "varfile/error.hpp"
#include "varfile/nc4/nc4_file.hpp"

namespace varfile::nc4::attributes {
namespace {

namespace dt = stratafile::messages::datatype;
using stratafile::attribute_api::Attribute;
using varfile::error::Error;
using varfile::types::NcAttrValue;

// Matched by exact, case-sensitive name, so a user attribute with one of these names is hidden
// too.
constexpr std::array<std::string_view, 8> kInternalNames = {
    "NAME", "CLASS", "_nc3_strict", "_NCProperties", "_Netcdf4Dimid", "DIMENSION_LIST", "REFERENCE_LIST",
    "_Netcdf4Coordinates"};

// One element: a scalar, or a shape whose extents multiply to 1.
bool single_element(const Attribute& a) {
  // An empty shape leaves 1, so a scalar counts as one element, as does [1, 1]. A shape of [0]
  // gives 0 and does not.
  std::uint64_t n = 1;
  for (const auto extent : a.shape) {
    // A wrapped product could come out as 1 by chance, so overflow counts as more than one
    // element.
    if (__builtin_mul_overflow(n, extent, &n)) return false;
  }
  return n == 1;
}

// The value of a supported attribute, or nothing when its type has no NetCDF kind.
// Reading errors of the HDF5 reader propagate.
std::optional<NcAttrValue> decode(const Attribute& a) {
  if (const auto* f = a.datatype.get_if<dt::FixedPoint>()) {
    // The size is in bytes. HDF5 permits other integer widths, such as 3 bytes, which have no
    // NetCDF kind.
    switch (f->size) {
      case 1: return f->is_signed ? NcAttrValue(a.read_1d<std::int8_t>()) : NcAttrValue(a.read_1d<std::uint8_t>());
      case 2: return f->is_signed ? NcAttrValue(a.read_1d<std::int16_t>()) : NcAttrValue(a.read_1d<std::uint16_t>());
      case 4: return f->is_signed ? NcAttrValue(a.read_1d<std::int32_t>()) : NcAttrValue(a.read_1d<std::uint32_t>());
      case 8: return f->is_signed ? NcAttrValue(a.read_1d<std::int64_t>()) : NcAttrValue(a.read_1d<std::uint64_t>());
      default: return std::nullopt;
    }
  }
  if (const auto* f = a.datatype.get_if<dt::FloatingPoint>()) {
    if (f->size == 4) return NcAttrValue(a.read_1d<float>());
    if (f->size == 8) return NcAttrValue(a.read_1d<double>());
    return std::nullopt;
  }
  if (a.datatype.get_if<dt::String>()) {
    // One element becomes a plain string; none or several become a list of strings.
    if (single_element(a)) return NcAttrValue(a.read_string());
    return NcAttrValue(a.read_strings());
  }
  if (const auto* v = a.datatype.get_if<dt::VarLen>()) {
    const auto* byte = v->base->get_if<dt::FixedPoint>();
    // A variable-length sequence of unsigned bytes is read as text. Sequences of any other base
    // type fall through to the unsupported result.
    if (byte && byte->size == 1 && !byte->is_signed) {
      if (single_element(a)) return NcAttrValue(a.read_string());
      return NcAttrValue(a.read_strings());
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_internal_attribute(std::string_view name) {
  for (const auto hidden : kInternalNames) {
    if (name == hidden) return true;
  }
  return false;
}

std::vector<varfile::types::NcAttribute> collect_visible_attributes(const std::vector<Attribute>& attributes, bool lossy) {
  std::vector<varfile::types::NcAttribute> out;
  for (const auto& a : attributes) {
    // Tested before decoding, so an internal attribute of an unsupported type cannot cause an
    // error in strict mode.
    if (is_internal_attribute(a.name)) continue;
    std::optional<NcAttrValue> value;
    try {
      value = decode(a);
    } catch (const std::exception& e) {
      // Reader errors and impossible sizes alike: the value cannot be had.
      if (lossy) continue;
      throw Error::invalid_data(fmt::format("attribute '{}' could not be decoded: {}", a.name, e.what()));
    }
    // An empty result means the datatype has no NetCDF counterpart, whereas a failed read arrives
    // as an exception above.
    if (!value) {
      if (lossy) continue;
      throw Error::invalid_data(fmt::format("attribute '{}' uses unsupported NetCDF-4 datatype {}", a.name,
                                            dt::to_debug_string(a.datatype)));
    }
    out.push_back({a.name, std::move(*value)});
  }
  return out;
}

// `lossy` covers single values only: if the list itself cannot be read, this throws in both modes,
// with the reader's error rewrapped as an Hdf5 one.
std::vector<varfile::types::NcAttribute> extract_group_attributes(const stratafile::group::Group& group, bool lossy) {
  std::vector<Attribute> listed;
  try {
    listed = group.attributes();
  } catch (const stratafile::error::Error& e) {
    throw Error::hdf5(e.display());
  }
  return collect_visible_attributes(listed, lossy);
}

// Uses the same filter and the same `lossy` rule as groups, so both kinds of object hide the same
// names.
std::vector<varfile::types::NcAttribute> extract_variable_attributes(const stratafile::dataset::Dataset& dataset,
                                                                     bool lossy) {
  return collect_visible_attributes(dataset.attributes(), lossy);
}

}  // namespace varfile::nc4::attributes
