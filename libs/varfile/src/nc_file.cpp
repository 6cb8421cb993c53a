#include "varfile/nc_file.hpp"

#include <string>

#include "varfile/error.hpp"

namespace varfile {

NcFile::NcFile(classic::ClassicFile classic) : file_(std::move(classic)) {}

NcFormat NcFile::format() const { return std::get<classic::ClassicFile>(file_).format(); }

const types::NcGroup& NcFile::root_group() const { return std::get<classic::ClassicFile>(file_).root_group(); }

const types::NcVariable& NcFile::variable(std::string_view path) const {
  const auto* found = root_group().variable(path);
  if (found == nullptr) throw error::Error::variable_not_found(std::string(path));
  return *found;
}

const types::NcAttribute& NcFile::global_attribute(std::string_view name) const {
  const auto* found = root_group().attribute(name);
  if (found == nullptr) throw error::Error::attribute_not_found(std::string(name));
  return *found;
}

NdArray<double> NcFile::read_variable_as_f64(std::string_view name) const {
  return std::get<classic::ClassicFile>(file_).read_variable_as_f64(name);
}

}  // namespace varfile
