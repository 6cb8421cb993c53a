/*
 * Collects the dimension scales among a group's datasets and turns each into an NcDimension. Every
 * scale is first held as a record of sort id, dimension and header address; the records are then
 * sorted by id and split into an ordered list and a map keyed by address, through which variables
 * resolve their axis references. An unreadable attribute throws invalid_data unless lossy is set,
 * in which case a fallback value takes its place.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "stratafile/datatype_api.hpp"
#include "support.hpp"
#include "varfile/error.hpp"
#include "varfile/nc4/nc4_file.hpp"

namespace varfile::nc4::dimensions {
namespace {

using varfile::error::Error;
using varfile::types::NcDimension;

constexpr std::string_view kNotAVariable = "This is a netCDF dimension but not a netCDF variable";

struct ScaleRecord {
  std::int64_t id;
  NcDimension dimension;
  std::uint64_t address;
};

// Whether the dataset is a dimension scale; an unreadable CLASS fails the build
// unless lossy, where the dataset is no scale.
bool is_dimension_scale(const stratafile::dataset::Dataset& dataset, bool lossy) {
  const auto klass = support::find_attribute(dataset, "CLASS");
  if (!klass) return false;
  try {
    return klass->read_string() == "DIMENSION_SCALE";
  } catch (const std::exception& e) {
    if (lossy) return false;
    throw Error::invalid_data(fmt::format("dataset '{}' has unreadable CLASS attribute: {}", dataset.name, e.what()));
  }
}

std::string scale_name(const stratafile::dataset::Dataset& dataset, bool lossy) {
  const auto fallback = support::last_component(dataset.name);
  const auto name = support::find_attribute(dataset, "NAME");
  if (!name) return fallback;
  try {
    auto text = name->read_string();
    // Only the start of NAME is compared with the marker, so text after the marker does not
    // matter; such a scale goes by its dataset's name.
    return text.rfind(kNotAVariable, 0) == 0 ? fallback : text;
  } catch (const std::exception& e) {
    if (lossy) return fallback;
    throw Error::invalid_data(
        fmt::format("dimension scale '{}' has unreadable NAME attribute: {}", dataset.name, e.what()));
  }
}

std::int64_t scale_id(const stratafile::dataset::Dataset& dataset, bool lossy) {
  // The largest int64 lies above any 32-bit id, so scales without an id sort behind all those that
  // have one.
  constexpr auto kAbsent = std::numeric_limits<std::int64_t>::max();
  const auto dimid = support::find_attribute(dataset, "_Netcdf4Dimid");
  if (!dimid) return kAbsent;
  try {
    return stratafile::datatype_api::from_bytes<std::int32_t>(dimid->raw_data, dimid->datatype);
  } catch (const std::exception& e) {
    if (lossy) return kAbsent;
    throw Error::invalid_data(
        fmt::format("dimension scale '{}' has unreadable _Netcdf4Dimid attribute: {}", dataset.name, e.what()));
  }
}

}  // namespace

std::pair<std::vector<NcDimension>, DimensionAddressMap> extract_dimensions_from_datasets(
    const std::vector<stratafile::dataset::Dataset>& datasets, bool lossy) {
  std::vector<ScaleRecord> records;
  for (const auto& dataset : datasets) {
    if (!is_dimension_scale(dataset, lossy)) continue;
    NcDimension dim;
    dim.name = scale_name(dataset, lossy);
    // A scalar dataset has no first axis to read, so its length is given as 0.
    dim.size = dataset.dataspace.dims.empty() ? 0 : dataset.dataspace.dims[0];
    dim.is_unlimited = support::axis_unlimited(dataset.dataspace, 0);
    records.push_back({scale_id(dataset, lossy), std::move(dim), dataset.header_address});
  }
  // The sort has to be stable: scales with equal ids, such as all those without one, stay in
  // dataset order.
  std::stable_sort(records.begin(), records.end(), [](const ScaleRecord& a, const ScaleRecord& b) { return a.id < b.id; });
  std::vector<NcDimension> own;
  DimensionAddressMap map;
  for (const auto& r : records) {
    own.push_back(r.dimension);
    map[r.address] = r.dimension;
  }
  return {std::move(own), std::move(map)};
}

}  // namespace varfile::nc4::dimensions
