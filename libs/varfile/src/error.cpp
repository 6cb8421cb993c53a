/*
 * Builds the library's exceptions, each holding a kind, its raw details and a message composed
 * once at construction. Callers go through the named factories, which put their arguments into the
 * shared fields that display_of later reads for that kind. A new kind therefore needs a factory
 * and a matching case in display_of.
 */
#include "varfile/error.hpp"

#include <fmt/format.h>

#include <utility>

namespace varfile::error {
namespace {

// `detail` is a name, a message or the expected type, depending on the kind. `actual` is used for
// TypeMismatch only, and `version` for UnsupportedVersion only.
std::string display_of(Error::Kind kind, const std::string& detail, const std::string& actual,
                       unsigned version) {
  switch (kind) {
    case Error::Kind::Io: return fmt::format("I/O error: {}", detail);
    case Error::Kind::InvalidMagic: return "invalid NetCDF magic bytes";
    case Error::Kind::UnsupportedVersion: return fmt::format("unsupported NetCDF format version {}", version);
    case Error::Kind::VariableNotFound: return fmt::format("variable not found: {}", detail);
    case Error::Kind::DimensionNotFound: return fmt::format("dimension not found: {}", detail);
    case Error::Kind::AttributeNotFound: return fmt::format("attribute not found: {}", detail);
    case Error::Kind::GroupNotFound: return fmt::format("group not found: {}", detail);
    case Error::Kind::TypeMismatch: return fmt::format("type mismatch: expected {}, got {}", detail, actual);
    case Error::Kind::InvalidData: return fmt::format("invalid data: {}", detail);
    case Error::Kind::Hdf5: return fmt::format("HDF5 error: {}", detail);
  }
  // Reached only for a value outside the listed kinds; it gives an empty message.
  return {};
}

}  // namespace

// The message is built from the members because the parameters have already been moved from.
// Members are initialised in declaration order, so display_ has to be declared after the four it
// reads.
Error::Error(Kind kind, std::string detail, std::string actual, unsigned version)
    : kind_(kind),
      detail_(std::move(detail)),
      actual_(std::move(actual)),
      version_(version),
      display_(display_of(kind_, detail_, actual_, version_)) {}

Error Error::io(std::string os_message) { return Error(Kind::Io, std::move(os_message)); }
Error Error::invalid_magic() { return Error(Kind::InvalidMagic, {}); }
Error Error::unsupported_version(unsigned version) { return Error(Kind::UnsupportedVersion, {}, {}, version); }
Error Error::variable_not_found(std::string name) { return Error(Kind::VariableNotFound, std::move(name)); }
Error Error::dimension_not_found(std::string name) { return Error(Kind::DimensionNotFound, std::move(name)); }
Error Error::attribute_not_found(std::string name) { return Error(Kind::AttributeNotFound, std::move(name)); }
Error Error::group_not_found(std::string name) { return Error(Kind::GroupNotFound, std::move(name)); }
// The expected type travels in the detail field: ("numeric type", "Char") reads "type mismatch:
// expected numeric type, got Char".
Error Error::type_mismatch(std::string expected, std::string actual) {
  return Error(Kind::TypeMismatch, std::move(expected), std::move(actual));
}
Error Error::invalid_data(std::string text) { return Error(Kind::InvalidData, std::move(text)); }
Error Error::hdf5(std::string hdf5_message) { return Error(Kind::Hdf5, std::move(hdf5_message)); }

// Returns the underlying message without the "I/O error: " or "HDF5 error: " prefix. Other kinds
// wrap no lower-level error and give an empty string.
std::string Error::source() const {
  return (kind_ == Kind::Io || kind_ == Kind::Hdf5) ? detail_ : std::string();
}

}  // namespace varfile::error
