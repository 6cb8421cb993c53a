#pragma once

#include <memory>
#include <string_view>
#include <variant>

#include "varfile/classic/classic_file.hpp"
#include "varfile/nc4/nc4_file.hpp"
#include "varfile/nc_format.hpp"
#include "varfile/types.hpp"

namespace varfile {

// One open NetCDF file, classic or NetCDF-4. Lookups take '/'-separated paths
// from the root group.
class NcFile {
 public:
  explicit NcFile(classic::ClassicFile classic);
  // `format` is Nc4 or Nc4Classic.
  NcFile(std::unique_ptr<nc4::Nc4File> nc4, NcFormat format);

  NcFormat format() const { return format_; }
  const classic::ClassicFile* classic() const { return std::get_if<classic::ClassicFile>(&file_); }
  const nc4::Nc4File* nc4() const;

  // The whole group tree (for NetCDF-4 built on first use). Throws Error.
  const types::NcGroup& root_group() const;
  // The root group without its descendants, which is all a NetCDF-4 file needs
  // to build for root-level questions. Throws Error.
  const types::NcGroup& root_metadata() const;

  // Throws VariableNotFound / AttributeNotFound carrying the caller's text unchanged.
  const types::NcVariable& variable(std::string_view path) const;
  const types::NcAttribute& global_attribute(std::string_view name) const;
  // The whole variable as doubles: a classic root variable by its exact name,
  // a NetCDF-4 dataset by its path.
  NdArray<double> read_variable_as_f64(std::string_view name) const;

 private:
  NcFormat format_;
  std::variant<classic::ClassicFile, std::unique_ptr<nc4::Nc4File>> file_;
};

}  // namespace varfile
