#pragma once

// The NetCDF-4 view of an HDF5 file: dimension scales become dimensions, the
// other datasets variables (their axes resolved through DIMENSION_LIST), and
// the visible attributes attributes. Metadata trees are built on first use.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stratafile/attribute_api.hpp"
#include "stratafile/dataset.hpp"
#include "stratafile/file.hpp"
#include "stratafile/group.hpp"
#include "varfile/ndarray.hpp"
#include "varfile/types.hpp"

namespace varfile::nc4 {

namespace types {
// Throws InvalidData when the HDF5 datatype has no NetCDF-4 equivalent.
varfile::types::NcType hdf5_to_nc_type(const stratafile::messages::Datatype& datatype);
}  // namespace types

namespace attributes {
bool is_internal_attribute(std::string_view name);
std::vector<varfile::types::NcAttribute> collect_visible_attributes(
    const std::vector<stratafile::attribute_api::Attribute>& attributes, bool lossy);
std::vector<varfile::types::NcAttribute> extract_group_attributes(const stratafile::group::Group& group, bool lossy);
std::vector<varfile::types::NcAttribute> extract_variable_attributes(const stratafile::dataset::Dataset& dataset,
                                                                     bool lossy);
}  // namespace attributes

using DimensionAddressMap = std::unordered_map<std::uint64_t, varfile::types::NcDimension>;
// The longest extent of the variables along each dimension scale, by the scale's header address.
using DimensionExtents = std::unordered_map<std::uint64_t, std::uint64_t>;

namespace dimensions {
// The group's own dimension scales in dimension-id order, with their header addresses.
std::pair<std::vector<varfile::types::NcDimension>, DimensionAddressMap> extract_dimensions_from_datasets(
    const std::vector<stratafile::dataset::Dataset>& datasets, bool lossy);
}  // namespace dimensions

namespace variables {
std::optional<varfile::types::NcVariable> extract_variable(const stratafile::dataset::Dataset& dataset,
                                                           const stratafile::group::Group& group,
                                                           const std::vector<varfile::types::NcDimension>& visible,
                                                           const DimensionAddressMap& addresses, bool lossy,
                                                           DimensionExtents* extents = nullptr);
// `extents`, when given, takes the extent of every axis resolved to a dimension scale.
std::vector<varfile::types::NcVariable> extract_variables_from_datasets(
    const std::vector<stratafile::dataset::Dataset>& datasets, const stratafile::group::Group& group,
    const std::vector<varfile::types::NcDimension>& visible, const DimensionAddressMap& addresses, bool lossy,
    DimensionExtents* extents = nullptr);
}  // namespace variables

namespace groups {
std::vector<varfile::types::NcDimension> visible_dimensions(const std::vector<varfile::types::NcDimension>& own,
                                                            const std::vector<varfile::types::NcDimension>& inherited);
DimensionAddressMap visible_dim_addr_map(const DimensionAddressMap& own, const DimensionAddressMap& inherited);
// A child group that links back to an enclosing group is refused (InvalidData)
// unless lossy, where it is left out; a group reached a second time by another
// path is left out, being in the tree already. An unlimited dimension (or one
// whose scale has length 0) is as long as the longest variable along it in the
// built tree below its group, wherever the tree holds a copy of it.
varfile::types::NcGroup build_group_recursive(const stratafile::group::Group& group, std::string name,
                                              const std::vector<varfile::types::NcDimension>& inherited,
                                              const DimensionAddressMap& inherited_map, bool lossy, bool recursive);
}  // namespace groups

class Nc4File {
 public:
  Nc4File(stratafile::Hdf5File file, bool lossy);

  // The root group alone (no child groups), built once. Throws Error.
  std::shared_ptr<const varfile::types::NcGroup> root_metadata() const;
  // The whole tree, built once. Throws Error.
  std::shared_ptr<const varfile::types::NcGroup> metadata() const;
  // True when the root group carries "_nc3_strict".
  bool is_classic_model() const;
  // Any dataset by '/'-separated path, as doubles. Throws Error.
  varfile::NdArray<double> read_variable_as_f64(std::string_view path) const;

  const stratafile::Hdf5File& hdf5() const { return file_; }
  bool lossy() const { return lossy_; }

 private:
  std::shared_ptr<const varfile::types::NcGroup> build_once(bool recursive) const;

  stratafile::Hdf5File file_;
  bool lossy_;
  mutable std::mutex slot_mutex_;  // held only to read or fill a slot, never while building
  mutable std::shared_ptr<const varfile::types::NcGroup> root_only_;
  mutable std::shared_ptr<const varfile::types::NcGroup> full_;
};

}  // namespace varfile::nc4
