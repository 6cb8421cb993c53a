/*
 * Turns a group's datasets into NetCDF variables, leaving out dimension scales. DIMENSION_LIST
 * holds one heap reference per axis, the heap object holds scale addresses, and the address map
 * turns these into dimensions. A failure on that path is thrown as a DimensionListFault, which
 * extract_variable turns into an error or, when lossy, answers by matching axes by length. Axis
 * lengths with resolved scales also go into the caller's extents, from which the group builder
 * settles unlimited dimensions once the groups below are built.
 */
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "stratafile/error.hpp"
#include "stratafile/global_heap.hpp"
#include "stratafile/io.hpp"
#include "support.hpp"
#include "varfile/error.hpp"
#include "varfile/nc4/nc4_file.hpp"

namespace varfile::nc4::variables {
namespace {

using stratafile::dataset::Dataset;
using varfile::error::Error;
using varfile::types::NcDimension;
using varfile::types::NcVariable;

// A fault of the DIMENSION_LIST metadata: fatal without lossy, else a cue to
// match the axes by length.
struct DimensionListFault {
  std::string message;
};

// A type apart from Error lets extract_variable catch just these faults, while other errors pass
// through its handler.
[[noreturn]] void fault(const Dataset& d, std::string_view what) {
  throw DimensionListFault{fmt::format("dataset '{}' {}", d.name, what)};
}

// Runs one cursor read and turns a stratafile error into a fault that names the field. As fault
// does not return, the catch branch needs no value.
template <typename Read>
auto read_field(const Dataset& d, const char* what, Read read) {
  try {
    return read();
  } catch (const stratafile::error::Error& e) {
    fault(d, fmt::format("has invalid DIMENSION_LIST {}: {}", what, e.display()));
  }
}

// The header address of the dimension scale each axis is attached to.
std::vector<std::uint64_t> dimension_scale_addresses(const Dataset& d) {
  const auto* message = support::find_attribute_message(d, "DIMENSION_LIST");
  if (message == nullptr) fault(d, "is missing required DIMENSION_LIST metadata");
  const std::size_t rank = d.dataspace.dims.size();
  if (rank == 0) return {};
  const auto& raw = message->raw_data;
  if (raw.empty()) fault(d, "has empty DIMENSION_LIST metadata");
  const auto& sb = d.file_context->superblock;
  const std::uint8_t o = sb.size_of_offsets;
  // An entry is a 4-byte count, a heap address of size_of_offsets bytes and a 4-byte heap index:
  // 16 bytes with 8-byte offsets, 12 with 4-byte ones.
  const std::size_t element = static_cast<std::size_t>(o) + 8;
  // Dividing avoids the overflow that rank * element could run into. With 16-byte entries, 40
  // bytes hold two whole entries, so a rank of 3 faults here; this also keeps the subspan calls
  // below within the data.
  if (raw.size() / element < rank) fault(d, "has truncated DIMENSION_LIST metadata");

  // An undefined address has all bits set in its stored width, 0xffffffff for 4 bytes. Eight bytes
  // are handled apart because shifting a 64-bit value by 64 is undefined.
  const std::uint64_t undefined = o >= 8 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (8 * o)) - 1);
  std::vector<std::uint64_t> scale_addresses;
  for (std::size_t axis = 0; axis < rank; ++axis) {
    stratafile::io::Cursor cursor(std::span<const std::uint8_t>(raw).subspan(axis * element, element));
    const auto count = read_field(d, "entry count", [&] { return cursor.read_u32_le(); });
    const auto heap = read_field(d, "heap address", [&] { return cursor.read_offset(o); });
    const auto index = read_field(d, "heap index", [&] { return cursor.read_u32_le(); });
    if (count == 0 || heap == undefined) fault(d, "has an unresolved DIMENSION_LIST reference");
    stratafile::global_heap::GlobalHeapCollection collection;
    try {
      collection = stratafile::global_heap::GlobalHeapCollection::parse_at_storage(*d.file_context->storage, heap, o,
                                                                                   sb.size_of_lengths);
    } catch (const stratafile::error::Error& e) {
      fault(d, fmt::format("has unreadable DIMENSION_LIST heap object: {}", e.display()));
    }
    // Objects in a global heap collection are numbered with 16 bits, so only the low half of the
    // stored index is used.
    const auto object_index = static_cast<std::uint16_t>(index & 0xFFFF);
    const auto* object = collection.find(object_index);
    if (object == nullptr) fault(d, fmt::format("references missing DIMENSION_LIST heap object {}", object_index));
    std::vector<std::uint64_t> references;
    try {
      references = stratafile::reference::read_object_references(object->data, o);
    } catch (const stratafile::error::Error& e) {
      fault(d, fmt::format("has invalid DIMENSION_LIST references: {}", e.display()));
    }
    if (references.empty()) fault(d, "has empty DIMENSION_LIST references");
    // An axis can have several scales attached; the first one gives it its dimension.
    scale_addresses.push_back(references.front());
  }
  return scale_addresses;
}

// The result keeps axis order, entry i belonging to axis i. The map holds the scales of this group
// and its enclosing groups, so a scale defined elsewhere is a fault.
std::vector<NcDimension> dimensions_of_scales(const Dataset& d, const std::vector<std::uint64_t>& scale_addresses,
                                              const DimensionAddressMap& addresses) {
  std::vector<NcDimension> out;
  for (const auto address : scale_addresses) {
    const auto found = addresses.find(address);
    if (found == addresses.end()) fault(d, fmt::format("references unknown dimension scale address {:#x}", address));
    out.push_back(found->second);
  }
  return out;
}

// Axes matched to the visible dimensions by length, each dimension used once;
// an axis with no match gets a new "dim_{length}".
std::vector<NcDimension> dimensions_by_length(const Dataset& d, const std::vector<NcDimension>& visible) {
  // Marks dimensions already used, so that two axes of equal length get different ones. With
  // visible x=3, y=3, t=5 and axes 3, 3, 4 the result is x, y and a new dim_4.
  std::vector<bool> taken(visible.size(), false);
  std::vector<NcDimension> out;
  for (const auto length : d.dataspace.dims) {
    bool matched = false;
    for (std::size_t k = 0; k < visible.size(); ++k) {
      if (!taken[k] && visible[k].size == length) {
        taken[k] = true;
        out.push_back(visible[k]);
        matched = true;
        break;
      }
    }
    // The new dimension belongs to this variable alone and is not added to the group; two
    // unmatched axes of length 4 are both called dim_4.
    if (!matched) out.push_back(NcDimension{fmt::format("dim_{}", length), length, false});
  }
  return out;
}

// Throws where a plain product would wrap round to a small, plausible size; the text in what opens
// the message.
std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, const char* what) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) throw Error::invalid_data(fmt::format("{} exceeds u64 capacity", what));
  return out;
}

}  // namespace

std::optional<NcVariable> extract_variable(const Dataset& dataset, const stratafile::group::Group& group,
                                           const std::vector<NcDimension>& visible, const DimensionAddressMap& addresses,
                                           bool lossy, DimensionExtents* extents) {
  // The caller passes every dataset, scales included, so they are dropped here. With lossy set, an
  // unreadable CLASS leaves the dataset a variable, in step with is_dimension_scale, which then
  // does not count it as a scale.
  if (const auto klass = support::find_attribute(dataset, "CLASS")) {
    try {
      if (klass->read_string() == "DIMENSION_SCALE") return std::nullopt;
    } catch (const std::exception& e) {
      if (!lossy) {
        throw Error::invalid_data(
            fmt::format("dataset '{}' has unreadable CLASS attribute: {}", dataset.name, e.what()));
      }
    }
  }
  NcVariable var;
  try {
    var.dtype = types::hdf5_to_nc_type(dataset.datatype);
  } catch (const Error& e) {
    // With lossy set, a dataset whose type cannot be mapped is left out and the rest of the group
    // is still built.
    if (lossy) return std::nullopt;
    throw Error::invalid_data(fmt::format("dataset '{}' uses unsupported NetCDF-4 type: {}", dataset.name, e.display()));
  }
  try {
    const auto scales = dimension_scale_addresses(dataset);
    var.dimensions = dimensions_of_scales(dataset, scales, addresses);
    // Reached only once all axes are resolved, so a fault above leaves the extents untouched and
    // lengths matched by guesswork never enter them.
    if (extents != nullptr) {
      for (std::size_t axis = 0; axis < scales.size(); ++axis) {
        // A new entry starts at 0, so the first length is taken as it is; variables with 4 and 7
        // records along one scale leave 7.
        auto& longest = (*extents)[scales[axis]];
        longest = std::max(longest, dataset.dataspace.dims[axis]);
      }
    }
  } catch (const DimensionListFault& f) {
    if (!lossy) throw Error::invalid_data(f.message);
    var.dimensions = dimensions_by_length(dataset, visible);
  }
  // The flag is only ever switched on here, from the dataset's own maximum size. Dimensions made
  // up from a length start out fixed and rely on this step.
  for (std::size_t axis = 0; axis < var.dimensions.size(); ++axis) {
    if (support::axis_unlimited(dataset.dataspace, axis)) var.dimensions[axis].is_unlimited = true;
  }

  // Starting at 1 gives a scalar dataset one element. These sizes use the dataset's own lengths
  // and not those of its dimensions, which may be longer.
  std::uint64_t count = 1;
  for (const auto length : dataset.dataspace.dims) count = checked_mul(count, length, "NetCDF-4 variable element count");
  const std::uint64_t element_size = var.dtype.size();
  var.data_size = checked_mul(count, element_size, "NetCDF-4 variable size in bytes");
  var.is_record_var = false;
  for (const auto& dim : var.dimensions) var.is_record_var = var.is_record_var || dim.is_unlimited;
  // The record size leaves out the first axis. A Float variable of 10 x 4 x 5 with an unlimited
  // first axis has 200 elements and 800 bytes, with 20 elements and 80 bytes per record.
  // One-dimensional and fixed variables get the size of one element.
  if (var.is_record_var && dataset.dataspace.dims.size() >= 2) {
    std::uint64_t per_record = 1;
    for (std::size_t i = 1; i < dataset.dataspace.dims.size(); ++i) {
      per_record = checked_mul(per_record, dataset.dataspace.dims[i], "NetCDF-4 record element count");
    }
    var.record_size = checked_mul(per_record, element_size, "NetCDF-4 record size in bytes");
  } else {
    var.record_size = element_size;
  }
  var.name = support::last_component(dataset.name);
  // This is the address of the dataset's object header, not the place where its values start.
  var.data_offset = dataset.header_address;
  var.attributes = attributes::extract_variable_attributes(dataset, lossy);
  (void)group;  // the storage and offset sizes come with the dataset's file context
  return var;
}

std::vector<NcVariable> extract_variables_from_datasets(const std::vector<Dataset>& datasets,
                                                        const stratafile::group::Group& group,
                                                        const std::vector<NcDimension>& visible,
                                                        const DimensionAddressMap& addresses, bool lossy,
                                                        DimensionExtents* extents) {
  std::vector<NcVariable> out;
  for (const auto& dataset : datasets) {
    // An empty result means skipped, so the list can be shorter than the datasets; the order is
    // kept.
    if (auto var = extract_variable(dataset, group, visible, addresses, lossy, extents)) out.push_back(std::move(*var));
  }
  return out;
}

}  // namespace varfile::nc4::variables
