#pragma once

#include <memory>
#include <string_view>
#include <variant>

#include "varfile/classic/classic_file.hpp"
#include "varfile/nc_format.hpp"
#include "varfile/types.hpp"

namespace varfile {

// One open NetCDF file. Lookups take '/'-separated paths from the root group.
class NcFile {
 public:
  explicit NcFile(classic::ClassicFile classic);

  NcFormat format() const;
  const classic::ClassicFile* classic() const { return std::get_if<classic::ClassicFile>(&file_); }
  const types::NcGroup& root_group() const;

  // Throws VariableNotFound / AttributeNotFound carrying the caller's text unchanged.
  const types::NcVariable& variable(std::string_view path) const;
  const types::NcAttribute& global_attribute(std::string_view name) const;
  // The whole variable, found by its root name, as doubles.
  NdArray<double> read_variable_as_f64(std::string_view name) const;

 private:
  std::variant<classic::ClassicFile> file_;
};

}  // namespace varfile
