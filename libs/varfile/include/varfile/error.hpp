#pragma once

#include <exception>
#include <string>

namespace varfile::error {

// Every failure of the NetCDF reader. Display texts live in error.cpp.
class Error : public std::exception {
 public:
  enum class Kind {
    Io,
    InvalidMagic,
    UnsupportedVersion,
    VariableNotFound,
    DimensionNotFound,
    AttributeNotFound,
    GroupNotFound,
    TypeMismatch,
    InvalidData,
    Hdf5,
  };

  static Error io(std::string os_message);
  static Error invalid_magic();
  static Error unsupported_version(unsigned version);
  static Error variable_not_found(std::string name);
  static Error dimension_not_found(std::string name);
  static Error attribute_not_found(std::string name);
  static Error group_not_found(std::string name);
  static Error type_mismatch(std::string expected, std::string actual);
  static Error invalid_data(std::string text);
  // Wraps an error of the HDF5 reader, kept by its display text.
  static Error hdf5(std::string hdf5_message);

  Kind kind() const { return kind_; }
  // The payload: the name, the invalid-data text, the wrapped error's text, ...
  const std::string& detail() const { return detail_; }
  const std::string& expected() const { return detail_; }
  const std::string& actual() const { return actual_; }
  unsigned version() const { return version_; }
  // The wrapped error's own text for Io and Hdf5, empty for the others.
  std::string source() const;

  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  Error(Kind kind, std::string detail, std::string actual = {}, unsigned version = 0);

  Kind kind_;
  std::string detail_;
  std::string actual_;
  unsigned version_;
  std::string display_;
};

}  // namespace varfile::error
