/*
 * Tests how HDF5 datatypes map to NetCDF types and which attribute names are treated as internal.
 * Datatypes are built directly, without a file, and passed to hdf5_to_nc_type. Supported ones are
 * compared by kind through a table, unsupported ones must throw. The attribute test calls
 * is_internal_attribute with names on both sides of the line.
 */
#include <gtest/gtest.h>

#include "varfile/error.hpp"
#include "varfile/nc4/nc4_file.hpp"

namespace {

namespace dt = stratafile::messages::datatype;
using varfile::nc4::attributes::is_internal_attribute;
using varfile::nc4::types::hdf5_to_nc_type;
using varfile::types::NcType;

dt::Datatype fixed(std::uint8_t size, bool is_signed) { return {dt::FixedPoint{size, is_signed, dt::ByteOrder::BigEndian}}; }

TEST(Nc4Types, MappingTable) {
  // Size and signedness choose the integer kind. A variable-length sequence of unsigned bytes
  // becomes String, while signed bytes stay a VLen, and an enum takes the kind of its base
  // integer.
  const std::pair<dt::Datatype, NcType::Kind> cases[] = {
      {fixed(1, true), NcType::Kind::Byte},    {fixed(1, false), NcType::Kind::UByte},
      {fixed(2, true), NcType::Kind::Short},   {fixed(2, false), NcType::Kind::UShort},
      {fixed(4, true), NcType::Kind::Int},     {fixed(4, false), NcType::Kind::UInt},
      {fixed(8, true), NcType::Kind::Int64},   {fixed(8, false), NcType::Kind::UInt64},
      {{dt::FloatingPoint{4, dt::ByteOrder::LittleEndian}}, NcType::Kind::Float},
      {{dt::FloatingPoint{8, dt::ByteOrder::LittleEndian}}, NcType::Kind::Double},
      {{dt::String{dt::StringSize::Variable()}}, NcType::Kind::String},
      {{dt::VarLen{fixed(1, false)}}, NcType::Kind::String},
      {{dt::VarLen{fixed(1, true)}}, NcType::Kind::VLen},
      {{dt::Enum{fixed(1, false), {}}}, NcType::Kind::UByte},
      {{dt::Opaque{16, "blob"}}, NcType::Kind::Opaque},
  };
  for (const auto& [datatype, kind] : cases) {
    EXPECT_EQ(hdf5_to_nc_type(datatype).kind, kind) << dt::to_debug_string(datatype);
  }
  // The table compares only the outer kind, so the element type kept in base is checked
  // separately.
  EXPECT_EQ(hdf5_to_nc_type({dt::VarLen{fixed(1, true)}}).base->kind, NcType::Kind::Byte);
}

TEST(Nc4Types, TypesWithoutNetcdfEquivalent) {
  try {
    // NetCDF integers are 1, 2, 4 or 8 bytes wide, so a 3-byte one has no counterpart.
    hdf5_to_nc_type(fixed(3, true));
    FAIL();
  } catch (const varfile::error::Error& e) {
    EXPECT_EQ(e.display(), "invalid data: unsupported HDF5 integer size 3 for NetCDF-4");
  }
  try {
    hdf5_to_nc_type({dt::FloatingPoint{2, dt::ByteOrder::LittleEndian}});
    FAIL();
  } catch (const varfile::error::Error& e) {
    EXPECT_EQ(e.display(), "invalid data: unsupported HDF5 float size 2 for NetCDF-4");
  }
  EXPECT_THROW(hdf5_to_nc_type({dt::Reference{dt::ReferenceType::Object, 8}}), varfile::error::Error);
  // The array itself is acceptable; the failure comes from its 3-byte element type.
  EXPECT_THROW(hdf5_to_nc_type({dt::Array{fixed(3, true), {2}}}), varfile::error::Error);
}

TEST(Nc4Attributes, HiddenNames) {
  for (const char* hidden : {"NAME", "CLASS", "_nc3_strict", "_NCProperties", "_Netcdf4Dimid", "DIMENSION_LIST",
                             "REFERENCE_LIST", "_Netcdf4Coordinates"}) {
    EXPECT_TRUE(is_internal_attribute(hidden)) << hidden;
  }
  // Near misses show that the whole name must match, case included, and that a leading underscore
  // alone does not hide an attribute.
  for (const char* visible : {"_FillValue", "NAMES", "class", "CLASS_", "units"}) {
    EXPECT_FALSE(is_internal_attribute(visible)) << visible;
  }
}

}  // namespace
