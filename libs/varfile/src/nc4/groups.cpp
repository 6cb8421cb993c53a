#include <fmt/format.h>

#include "stratafile/error.hpp"
#include "support.hpp"
#include "varfile/error.hpp"
#include "varfile/nc4/nc4_file.hpp"

namespace varfile::nc4::groups {

using varfile::error::Error;
using varfile::types::NcDimension;
using varfile::types::NcGroup;

std::vector<NcDimension> visible_dimensions(const std::vector<NcDimension>& own, const std::vector<NcDimension>& inherited) {
  std::vector<NcDimension> out = own;
  for (const auto& dim : inherited) {
    bool shadowed = false;
    for (const auto& mine : own) shadowed = shadowed || mine.name == dim.name;
    if (!shadowed) out.push_back(dim);
  }
  return out;
}

DimensionAddressMap visible_dim_addr_map(const DimensionAddressMap& own, const DimensionAddressMap& inherited) {
  DimensionAddressMap out = inherited;
  for (const auto& [address, dim] : own) out[address] = dim;
  return out;
}

NcGroup build_group_recursive(const stratafile::group::Group& group, std::string name,
                              const std::vector<NcDimension>& inherited, const DimensionAddressMap& inherited_map,
                              bool lossy, bool recursive) {
  std::pair<std::vector<stratafile::group::Group>, std::vector<stratafile::dataset::Dataset>> members;
  try {
    members = group.resolve_member_objects();
  } catch (const stratafile::error::Error& e) {
    throw Error::hdf5(e.display());
  }
  const auto& [children, datasets] = members;
  auto [own, own_map] = dimensions::extract_dimensions_from_datasets(datasets, lossy);
  NcGroup out;
  out.name = std::move(name);
  out.dimensions = visible_dimensions(own, inherited);
  const auto addresses = visible_dim_addr_map(own_map, inherited_map);
  out.variables = variables::extract_variables_from_datasets(datasets, group, out.dimensions, addresses, lossy);
  out.attributes = attributes::extract_group_attributes(group, lossy);
  if (recursive) {
    for (const auto& child : children) {
      out.groups.push_back(build_group_recursive(child, support::last_component(child.name), out.dimensions, addresses,
                                                 lossy, true));
    }
  }
  return out;
}

}  // namespace varfile::nc4::groups
