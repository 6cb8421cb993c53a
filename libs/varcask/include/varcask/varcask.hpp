#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stratafile/filters.hpp"
#include "varfile/error.hpp"
#include "varfile/nc4/nc4_file.hpp"
#include "varfile/nc_file.hpp"
#include "varfile/ndarray.hpp"
#include "varfile/types.hpp"

namespace varcask {

// Errors of the convenience layer; texts in error.cpp.
class Error : public std::exception {
 public:
  enum class Kind { Netcdf, VariableNotFound, DimensionTooLarge };

  static Error netcdf(varfile::error::Error inner);
  static Error variable_not_found(std::string name);
  static Error dimension_too_large(std::string name, std::uint64_t size);

  Kind kind() const { return kind_; }
  // The wrapped reader error (Netcdf only).
  const std::optional<varfile::error::Error>& source() const { return inner_; }
  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  Error(Kind kind, std::string display, std::optional<varfile::error::Error> inner);
  Kind kind_;
  std::string display_;
  std::optional<varfile::error::Error> inner_;
};

// The first three matter only for NetCDF-4 files (the HDF5 reader's chunk cache
// and filters); `lossy` skips NetCDF-4 metadata that cannot be mapped.
struct OpenOptions {
  std::size_t chunk_cache_bytes = 64u << 20;
  std::size_t chunk_cache_slots = 521;
  std::optional<stratafile::filters::FilterRegistry> filter_registry;
  bool lossy = true;
};

// An attribute value: the twelve kinds of the reader's attribute values, same order.
struct AttributeValue {
  varfile::types::NcAttrValue value;

  // The first element of a numeric kind as a double; none for empty, Chars and Strings.
  std::optional<double> as_f64() const;
  // Every element of a numeric kind as doubles; none for Chars and Strings.
  std::optional<std::vector<double>> as_f64_vec() const;
};

struct Attribute {
  std::string name;
  AttributeValue value;

  // The text of Chars, or the single text of a one-element Strings; none otherwise.
  std::optional<std::string> as_string() const;
};

struct Dimension {
  std::string name;
  std::size_t length = 0;
  bool is_unlimited = false;
};

struct DataArray {
  std::vector<std::size_t> shape;
  std::vector<double> values;

  static DataArray from_ndarray(varfile::NdArray<double> array);
};

using OverrideMap = std::map<std::string, std::size_t, std::less<>>;

// A self-contained view of one variable; it keeps the file open while it lives.
struct Variable {
  std::string name;
  // The '/'-separated path from the root group it was found at ("grp/v");
  // its values are read from there.
  std::string path;
  std::vector<Dimension> dimensions;
  std::vector<Attribute> attributes;
  varfile::types::NcType::Kind kind = varfile::types::NcType::Kind::Double;
  std::shared_ptr<const varfile::NcFile> file;

  // `path` empty: the variable is a root variable, read by its name.
  static Variable try_from_reader(std::shared_ptr<const varfile::NcFile> file, const OverrideMap& overrides,
                                  const varfile::types::NcVariable& variable, std::string_view path = {});
  // The whole variable as doubles in row-major order; throws Error::Netcdf.
  std::vector<double> values_f64() const;
  const Attribute* attribute(std::string_view name) const;
};

class File {
 public:
  // Opens a classic or NetCDF-4 file recognised by its first bytes; throws Error.
  static File open_with_options(const std::string& path, OpenOptions options);

  const std::optional<std::string>& path() const { return path_; }
  varfile::NcFormat format() const { return file_->format(); }
  const OverrideMap& dimension_overrides() const { return *overrides_; }
  const std::shared_ptr<const varfile::NcFile>& nc_file() const { return file_; }

  // A variable by its '/'-separated path from the root group, its dimensions
  // as long as the reader found them (an unlimited one of a NetCDF-4 group as
  // long as its longest variable).
  std::optional<Variable> variable(std::string_view name) const;
  std::optional<Attribute> attribute(std::string_view name) const;

 private:
  File(std::string path, std::shared_ptr<const varfile::NcFile> file, std::shared_ptr<const OverrideMap> overrides);

  std::optional<std::string> path_;
  std::shared_ptr<const varfile::NcFile> file_;
  std::shared_ptr<const OverrideMap> overrides_;
};

// Lengths of root dimensions recorded as 0, found from the data of a variable that uses them.
OverrideMap infer_dimension_overrides(const varfile::NcFile& file);

}  // namespace varcask
