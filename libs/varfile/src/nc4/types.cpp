/*
 * Maps an HDF5 datatype to its NetCDF type, building nested types by recursion. Enumerations are
 * reduced to their base first, and since fields and element types pass through the same function,
 * this holds at each level. A part without a counterpart throws invalid_data, so one unsupported
 * field rejects the whole compound.
 */
#include <fmt/format.h>

#include "varfile/error.hpp"
#include "varfile/nc4/nc4_file.hpp"

namespace varfile::nc4::types {
namespace {

namespace dt = stratafile::messages::datatype;
using varfile::error::Error;
using varfile::types::NcType;

// Enumerations reach NetCDF as their integer base.
const dt::Datatype& without_enum(const dt::Datatype& datatype) {
  // The result points into the argument, so it is valid only while the caller's datatype lives.
  const dt::Datatype* current = &datatype;
  while (const auto* e = current->get_if<dt::Enum>()) current = &*e->base;
  return *current;
}

std::shared_ptr<const NcType> boxed(NcType t) { return std::make_shared<const NcType>(std::move(t)); }

}  // namespace

NcType hdf5_to_nc_type(const dt::Datatype& datatype) {
  const dt::Datatype& d = without_enum(datatype);
  if (const auto* f = d.get_if<dt::FixedPoint>()) {
    // Byte size and sign together pick the kind: 2 bytes unsigned gives UShort, while a size of 3
    // throws.
    switch (f->size) {
      case 1: return NcType::simple(f->is_signed ? NcType::Kind::Byte : NcType::Kind::UByte);
      case 2: return NcType::simple(f->is_signed ? NcType::Kind::Short : NcType::Kind::UShort);
      case 4: return NcType::simple(f->is_signed ? NcType::Kind::Int : NcType::Kind::UInt);
      case 8: return NcType::simple(f->is_signed ? NcType::Kind::Int64 : NcType::Kind::UInt64);
      default: throw Error::invalid_data(fmt::format("unsupported HDF5 integer size {} for NetCDF-4", f->size));
    }
  }
  if (const auto* f = d.get_if<dt::FloatingPoint>()) {
    if (f->size == 4) return NcType::simple(NcType::Kind::Float);
    if (f->size == 8) return NcType::simple(NcType::Kind::Double);
    throw Error::invalid_data(fmt::format("unsupported HDF5 float size {} for NetCDF-4", f->size));
  }
  if (d.get_if<dt::String>()) return NcType::simple(NcType::Kind::String);
  if (const auto* c = d.get_if<dt::Compound>()) {
    NcType t = NcType::simple(NcType::Kind::Compound);
    // Taken from the datatype and not summed from the fields, so that padding is counted.
    t.compound_or_opaque_size = c->size;
    for (const auto& field : c->fields) {
      t.fields.push_back({field.name, field.byte_offset, hdf5_to_nc_type(field.datatype)});
    }
    return t;
  }
  if (const auto* a = d.get_if<dt::Array>()) {
    NcType t = NcType::simple(NcType::Kind::Array);
    t.base = boxed(hdf5_to_nc_type(*a->base));
    t.dims = a->dims;
    return t;
  }
  if (const auto* v = d.get_if<dt::VarLen>()) {
    const auto* byte = v->base->get_if<dt::FixedPoint>();
    // A sequence of unsigned bytes becomes a String, one of signed bytes a VLen of Byte. The base
    // is tested with its enumeration still in place, so a sequence of enumerated unsigned bytes
    // stays a VLen of UByte.
    if (byte && byte->size == 1 && !byte->is_signed) return NcType::simple(NcType::Kind::String);
    NcType t = NcType::simple(NcType::Kind::VLen);
    t.base = boxed(hdf5_to_nc_type(*v->base));
    return t;
  }
  if (const auto* o = d.get_if<dt::Opaque>()) {
    NcType t = NcType::simple(NcType::Kind::Opaque);
    t.compound_or_opaque_size = o->size;
    t.tag = o->tag;
    return t;
  }
  throw Error::invalid_data(
      fmt::format("HDF5 datatype {} has no NetCDF-4 equivalent", dt::to_debug_string(datatype)));
}

}  // namespace varfile::nc4::types
