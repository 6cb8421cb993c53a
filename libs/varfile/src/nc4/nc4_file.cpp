/*
 * Presents an HDF5 file as a NetCDF-4 group tree and reads numeric variables as doubles. Two trees
 * are cached, one with the root group alone and one with the groups below it as well; each is
 * built on first request and then shared between callers. Variable reads do not use the trees but
 * open the dataset by path. Stratafile errors from opening the root group for a tree or from
 * reading a variable are rethrown as varfile errors.
 */
#include <fmt/format.h>

#include "stratafile/error.hpp"
#include "varfile/error.hpp"
#include "varfile/nc4/nc4_file.hpp"

namespace varfile::nc4 {
namespace {

using varfile::error::Error;
using varfile::types::NcType;

template <typename T>
varfile::NdArray<double> read_as_doubles(const stratafile::dataset::Dataset& dataset) {
  auto array = dataset.read_array<T>();
  varfile::NdArray<double> out;
  out.shape = std::move(array.shape);
  out.values.reserve(array.data.size());
  // A double holds integers exactly up to 2^53, so larger 64-bit values may be rounded:
  // 9007199254740993 comes out as 9007199254740992.
  for (const T v : array.data) out.values.push_back(static_cast<double>(v));
  return out;
}

}  // namespace

Nc4File::Nc4File(stratafile::Hdf5File file, bool lossy) : file_(std::move(file)), lossy_(lossy) {}

// Built outside the lock; when two threads build at once the first stored tree wins.
std::shared_ptr<const varfile::types::NcGroup> Nc4File::build_once(bool recursive) const {
  auto& slot = recursive ? full_ : root_only_;
  {
    // The inner block frees the mutex before the build; both slots share it, so holding it longer
    // would also stall callers who want the other tree.
    std::lock_guard held(slot_mutex_);
    if (slot) return slot;
  }
  stratafile::group::Group root;
  try {
    root = file_.root_group();
  } catch (const stratafile::error::Error& e) {
    throw Error::hdf5(e.display());
  }
  auto built = std::make_shared<const varfile::types::NcGroup>(
      groups::build_group_recursive(root, "/", {}, {}, lossy_, recursive));
  std::lock_guard held(slot_mutex_);
  // Another thread may have filled the slot during the build. Keeping its tree means that
  // references already handed out stay valid.
  if (!slot) slot = std::move(built);
  return slot;
}

std::shared_ptr<const varfile::types::NcGroup> Nc4File::root_metadata() const { return build_once(false); }

std::shared_ptr<const varfile::types::NcGroup> Nc4File::metadata() const { return build_once(true); }

bool Nc4File::is_classic_model() const {
  try {
    // Presence alone decides and the value is not examined; any exception, even one from opening
    // the root group, gives false.
    file_.root_group().attribute("_nc3_strict");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

varfile::NdArray<double> Nc4File::read_variable_as_f64(std::string_view path) const {
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) throw Error::variable_not_found(std::string(path));
  try {
    auto dataset = file_.dataset(std::string(trimmed));
    // An enumeration is mapped to its integer base, so it is read as that base too.
    while (const auto* e = dataset.datatype.get_if<stratafile::messages::datatype::Enum>()) {
      // The base is copied out first because it belongs to the datatype that the next line
      // overwrites.
      auto base = *e->base;
      dataset.datatype = std::move(base);
    }
    NcType type;
    try {
      type = types::hdf5_to_nc_type(dataset.datatype);
    } catch (const Error& e) {
      throw Error::invalid_data(
          fmt::format("dataset '{}' cannot be mapped to a NetCDF-4 type: {}", dataset.name, e.display()));
    }
    switch (type.kind) {
      case NcType::Kind::Byte: return read_as_doubles<std::int8_t>(dataset);
      case NcType::Kind::UByte: return read_as_doubles<std::uint8_t>(dataset);
      case NcType::Kind::Short: return read_as_doubles<std::int16_t>(dataset);
      case NcType::Kind::UShort: return read_as_doubles<std::uint16_t>(dataset);
      case NcType::Kind::Int: return read_as_doubles<std::int32_t>(dataset);
      case NcType::Kind::UInt: return read_as_doubles<std::uint32_t>(dataset);
      case NcType::Kind::Int64: return read_as_doubles<std::int64_t>(dataset);
      case NcType::Kind::UInt64: return read_as_doubles<std::uint64_t>(dataset);
      case NcType::Kind::Float: return read_as_doubles<float>(dataset);
      case NcType::Kind::Double: return read_as_doubles<double>(dataset);
      case NcType::Kind::Char: throw Error::type_mismatch("numeric type", "Char");
      case NcType::Kind::String: throw Error::type_mismatch("numeric type", "String");
      default: throw Error::type_mismatch("numeric type", type.debug_text());
    }
  } catch (const stratafile::error::Error& e) {
    throw Error::hdf5(e.display());
  }
}

}  // namespace varfile::nc4
