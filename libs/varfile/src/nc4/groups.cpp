#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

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

namespace {

// The groups met so far: every address built, and the chain of enclosing
// groups. A link back to an enclosing group (a soft link to an ancestor, a
// hard link to the root) would make the tree infinite, and a group linked from
// several places would be built once per path.
struct GroupWalk {
  std::unordered_set<std::uint64_t> built;
  std::vector<std::uint64_t> enclosing;
  DimensionExtents extents;
};

bool owns_dimension(const NcGroup& group, const std::string& name) {
  const auto own_end = group.dimensions.begin() + static_cast<std::ptrdiff_t>(group.own_dimensions);
  return std::any_of(group.dimensions.begin(), own_end, [&](const NcDimension& d) { return d.name == name; });
}

// Every copy of the group's dimension `name`: the group's own, its variables',
// and those of the groups below that do not define a dimension of that name.
void set_dimension_length(NcGroup& group, const std::string& name, std::uint64_t length) {
  for (auto& dim : group.dimensions) {
    if (dim.name == name) dim.size = length;
  }
  for (auto& var : group.variables) {
    for (auto& dim : var.dimensions) {
      if (dim.name == name) dim.size = length;
    }
  }
  for (auto& child : group.groups) {
    if (!owns_dimension(child, name)) set_dimension_length(child, name, length);
  }
}

// The scale of an unlimited dimension keeps the length it was created with,
// often 0, while the variables along it grow, each to its own number of
// records; the dimension is as long as the longest of them, in this group and
// below, as the netCDF library reports it.
void settle_unlimited_lengths(NcGroup& group, const DimensionAddressMap& own, const DimensionExtents& extents) {
  for (const auto& [address, dim] : own) {
    if (!dim.is_unlimited && dim.size != 0) continue;
    const auto found = extents.find(address);
    if (found != extents.end() && found->second > dim.size) set_dimension_length(group, dim.name, found->second);
  }
}

NcGroup build_group(const stratafile::group::Group& group, std::string name, const std::vector<NcDimension>& inherited,
                    const DimensionAddressMap& inherited_map, bool lossy, bool recursive, GroupWalk& walk) {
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
  out.own_dimensions = own.size();
  out.dimensions = visible_dimensions(own, inherited);
  const auto addresses = visible_dim_addr_map(own_map, inherited_map);
  out.variables =
      variables::extract_variables_from_datasets(datasets, group, out.dimensions, addresses, lossy, &walk.extents);
  out.attributes = attributes::extract_group_attributes(group, lossy);
  if (!recursive) {
    settle_unlimited_lengths(out, own_map, walk.extents);
    return out;
  }
  walk.built.insert(group.header_address);
  walk.enclosing.push_back(group.header_address);
  for (const auto& child : children) {
    const auto child_name = support::last_component(child.name);
    if (walk.built.count(child.header_address)) {
      const bool cycle = std::find(walk.enclosing.begin(), walk.enclosing.end(), child.header_address) !=
                         walk.enclosing.end();
      if (cycle && !lossy) {
        throw Error::invalid_data(
            fmt::format("group '{}' of group '{}' links back to an enclosing group", child_name, out.name));
      }
      continue;  // the group is in the tree already, under its first path
    }
    out.groups.push_back(build_group(child, child_name, out.dimensions, addresses, lossy, true, walk));
  }
  walk.enclosing.pop_back();
  settle_unlimited_lengths(out, own_map, walk.extents);
  return out;
}

}  // namespace

NcGroup build_group_recursive(const stratafile::group::Group& group, std::string name,
                              const std::vector<NcDimension>& inherited, const DimensionAddressMap& inherited_map,
                              bool lossy, bool recursive) {
  GroupWalk walk;
  return build_group(group, std::move(name), inherited, inherited_map, lossy, recursive, walk);
}

}  // namespace varfile::nc4::groups
