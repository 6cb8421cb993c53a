/*
 * Copies a variable's metadata into a self-contained Variable and later reads its values through
 * the shared reader. Reader errors during that read are rethrown as varcask::Error.
 */
#include <limits>

#include "varcask/varcask.hpp"

namespace varcask {

Variable Variable::try_from_reader(std::shared_ptr<const varfile::NcFile> file, const OverrideMap& overrides,
                                   const varfile::types::NcVariable& variable, std::string_view path) {
  Variable out;
  out.name = variable.name;
  out.path = path.empty() ? variable.name : std::string(path);
  out.kind = variable.dtype.kind;
  for (const auto& dim : variable.dimensions) {
    Dimension d{dim.name, 0, dim.is_unlimited};
    // An inferred length replaces the recorded one: a size of 0 with an override of 24 gives 24.
    if (const auto it = overrides.find(dim.name); it != overrides.end()) {
      d.length = it->second;
    } else {
      // Can only fail where size_t is narrower than the recorded size's type.
      if (dim.size > std::numeric_limits<std::size_t>::max()) throw Error::dimension_too_large(dim.name, dim.size);
      d.length = static_cast<std::size_t>(dim.size);
    }
    out.dimensions.push_back(std::move(d));
  }
  for (const auto& attr : variable.attributes) out.attributes.push_back(Attribute{attr.name, AttributeValue{attr.value}});
  out.file = std::move(file);
  return out;
}

std::vector<double> Variable::values_f64() const {
  try {
    // By path: a sub-group variable may share its name with a root variable.
    return DataArray::from_ndarray(file->read_variable_as_f64(path.empty() ? name : path)).values;
  } catch (const varfile::error::Error& e) {
    throw Error::netcdf(e);
  }
}

// The first match wins. The pointer refers into attributes, so it is valid only while this
// Variable lives and that vector is unchanged.
const Attribute* Variable::attribute(std::string_view attr_name) const {
  for (const auto& attr : attributes) {
    if (attr.name == attr_name) return &attr;
  }
  return nullptr;
}

}  // namespace varcask
