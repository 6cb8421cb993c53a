// Packed GOES variables read through the NetCDF convenience layer, and
// straight from the HDF5 file when the NetCDF view lacks them (the lossy
// NetCDF-4 mapping leaves out datasets it cannot map, and coordinate
// variables are dimension scales there).
#include <fmt/format.h>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/netcdf.hpp"
#include "satellite/netcdf/dataset_values.hpp"
#include "satellite/texts.hpp"
#include "stratafile/datatype_api.hpp"
#include "stratafile/file.hpp"
#include "varfile/error.hpp"

namespace ombrix_products::satellite::netcdf {
namespace {

using stratafile::dataset::Dataset;
namespace dt = stratafile::messages::datatype;
using varfile::types::NcType;

// Both ways of opening a file use these limits, so the cache is 64 MiB whether a variable comes
// through the NetCDF view or straight from HDF5.
constexpr std::size_t kChunkCacheBytes = 64u << 20;
constexpr std::size_t kChunkCacheSlots = 521;

// The pointer refers into the dataset's own list, so it must not outlive `d`. When a name occurs
// twice, the first one wins.
const stratafile::messages::AttributeMessage* first_message(const Dataset& d, std::string_view name) {
  for (const auto& m : d.attribute_messages) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// The first attribute of that name made readable and read by `read`; nothing
// when there is none or reading fails.
template <class Read>
auto read_first_attribute(const Dataset& d, std::string_view name, Read read)
    -> std::optional<decltype(read(std::declval<const stratafile::attribute_api::Attribute&>()))> {
  const auto* message = first_message(d, name);
  if (!message) return std::nullopt;
  // A failure while decoding or reading is treated like a missing attribute, so one unreadable
  // attribute doesn't stop the variable from being read; packing_rule then works without it.
  try {
    return read(stratafile::attribute_api::attribute_from_message_storage(*message, *d.file_context));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> hdf5_attr_text(const Dataset& d, std::string_view name) {
  return read_first_attribute(d, name, [](const auto& a) { return a.read_string(); });
}

template <class T>
std::vector<double> widened(const std::vector<T>& values) {
  return {values.begin(), values.end()};
}

// Every element of "valid_range" by its own datatype; nothing for other datatypes.
std::optional<std::vector<double>> range_values(const stratafile::attribute_api::Attribute& a) {
  // Integers are read with their own width and sign, so a bound stored as a negative arrives
  // negative and packing_rule can reinterpret it the same way as the data.
  if (const auto* fx = a.datatype.get_if<dt::FixedPoint>()) {
    switch (fx->size) {
      case 1: return fx->is_signed ? widened(a.read_1d<std::int8_t>()) : widened(a.read_1d<std::uint8_t>());
      case 2: return fx->is_signed ? widened(a.read_1d<std::int16_t>()) : widened(a.read_1d<std::uint16_t>());
      case 4: return fx->is_signed ? widened(a.read_1d<std::int32_t>()) : widened(a.read_1d<std::uint32_t>());
      case 8: return fx->is_signed ? widened(a.read_1d<std::int64_t>()) : widened(a.read_1d<std::uint64_t>());
      default: return std::nullopt;
    }
  }
  if (const auto* fp = a.datatype.get_if<dt::FloatingPoint>()) {
    if (fp->size != 4 && fp->size != 8) return std::nullopt;
    // An attribute without dimensions keeps the count at 1 and gives one number, which
    // packing_rule then ignores because a range needs two.
    std::size_t count = 1;
    for (const auto n : a.shape) count *= static_cast<std::size_t>(n);
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i) {
      // The start is capped at the size of the data, because a subspan that begins past the end is
      // undefined. Each element gets all bytes from its start onward, not just its own 4 or 8.
      const auto bytes = std::span(a.raw_data).subspan(std::min(a.raw_data.size(), i * fp->size));
      out.push_back(fp->size == 4 ? stratafile::datatype_api::from_bytes<float>(bytes, a.datatype)
                                  : stratafile::datatype_api::from_bytes<double>(bytes, a.datatype));
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::vector<double>> hdf5_valid_range(const Dataset& d) {
  auto range = read_first_attribute(d, "valid_range", range_values);
  // Two levels of optional are flattened here: the outer one is empty when the attribute is
  // missing or fails to read, the inner one when its datatype is not handled.
  return range ? *range : std::nullopt;
}

std::vector<std::size_t> sizes(std::span<const std::uint64_t> dims) { return {dims.begin(), dims.end()}; }

// Reads through the NetCDF variable. For a NetCDF-4 file the underlying HDF5 dataset is read in
// its stored type; if that type isn't supported, or the file is a classic one, control falls
// through to the reader's doubles. Both routes take the packing attributes from the NetCDF view.
ScaledVariable read_from_view(const varcask::Variable& v, std::string_view name,
                              const std::optional<GridWindow>& window) {
  std::vector<std::uint64_t> dims;
  for (const auto& d : v.dimensions) dims.push_back(d.length);
  // Done here as well as in unpack_dataset, because the route through doubles never calls that
  // function and uses dims[1] for the window.
  declared_count(name, dims);
  if (window) check_window(name, dims, *window);

  ScaledVariable out;
  out.name = std::string(name);
  if (const auto* units = v.attribute("units")) out.units = units->as_string();
  const auto attributes = packing_attributes(v);

  if (const auto* nc4 = v.file->nc4()) {
    try {
      auto dataset = nc4->hdf5().dataset(v.path.empty() ? v.name : v.path);
      // An enumeration is read as its integer base, as the NetCDF view maps it.
      while (const auto* e = dataset.datatype.get_if<dt::Enum>()) {
        // The base is copied out before the assignment, since `e` points into the datatype that is
        // about to be replaced. The loop repeats until the type is no longer an enumeration.
        auto base = *e->base;
        dataset.datatype = std::move(base);
      }
      // The signed width is taken after the enumeration has been replaced by its base; before that
      // it would be 0 and the `_Unsigned` flag would be ignored.
      auto values = unpack_dataset(dataset, packing_rule(attributes, signed_bits_of(dataset.datatype)), window);
      if (values) {
        out.shape = window ? std::vector<std::size_t>{window->kept_rows(), window->kept_cols()} : sizes(dataset.dataspace.dims);
        out.values = std::move(*values);
        return out;
      }
    } catch (const stratafile::error::Error& e) {
      // Errors of the HDF5 reader are rewrapped as NetCDF errors, so callers of this route see the
      // same kind of error as from the NetCDF layer itself.
      throw varcask::Error::netcdf(varfile::error::Error::hdf5(e.display()));
    }
  }

  // Classic files (and types the typed roads do not read): the reader's doubles.
  auto whole = v.values_f64();
  // The values are already widened to double here, so the signed width comes from the variable's
  // NetCDF kind. A short flagged as unsigned still has its -1 turned into 65535, by the per-value
  // path of unpack_into.
  const auto rule = packing_rule(attributes, signed_bits_of_kind(v.kind));
  // The whole variable has been read by now; the window only selects from it. Without a window the
  // vector is moved, not copied.
  const auto raw = window ? kept_values<double>(whole, static_cast<std::size_t>(dims[1]), *window) : std::move(whole);
  out.shape = window ? std::vector<std::size_t>{window->kept_rows(), window->kept_cols()} : sizes(dims);
  out.values.resize(raw.size());
  rule.unpack_into<double>(raw, out.values);
  return out;
}

// Opens the file again by path for this one read and takes data, attributes and units directly
// from the HDF5 dataset of that name.
ScaledVariable read_from_hdf5(const std::string& path, std::string_view name,
                              const std::optional<GridWindow>& window) {
  stratafile::OpenOptions options;
  options.chunk_cache_bytes = kChunkCacheBytes;
  options.chunk_cache_slots = kChunkCacheSlots;
  const auto file = stratafile::Hdf5File::open_with_options(path, options);
  const auto dataset = file.dataset(std::string(name));

  PackingAttributes attributes;
  attributes.scale_factor = hdf5_attr_f64(dataset, "scale_factor");
  attributes.add_offset = hdf5_attr_f64(dataset, "add_offset");
  attributes.fill_value = hdf5_attr_f64(dataset, "_FillValue");
  attributes.valid_range = hdf5_valid_range(dataset);
  attributes.unsigned_flag = hdf5_attr_text(dataset, "_Unsigned");

  ScaledVariable out;
  out.name = std::string(name);
  out.units = hdf5_attr_text(dataset, "units");
  auto values = unpack_dataset(dataset, packing_rule(attributes, signed_bits_of(dataset.datatype)), window);
  // There is no further way to read the values on this route, so an unsupported type is an error
  // here, where read_from_view would fall back to doubles.
  if (!values) throw ProductsError::other(unsupported_type_text(dataset));
  // With a window the shape counts kept points, not covered ones: 10 rows at a step of 4 keep
  // offsets 0, 4 and 8, so the first length is 3.
  out.shape = window ? std::vector<std::size_t>{window->kept_rows(), window->kept_cols()} : sizes(dataset.dataspace.dims);
  out.values = std::move(*values);
  return out;
}

ScaledVariable read_scaled(const varcask::File& file, std::string_view name, const std::optional<GridWindow>& window) {
  // The NetCDF view has priority, and HDF5 is tried only when the view has no such variable. A
  // file object without a path can't be opened again, so there the name is reported as not found.
  if (auto variable = file.variable(name)) return read_from_view(*variable, name, window);
  if (!file.path()) throw ProductsError::other(fmt::format(fmt::runtime(text::kVariableNotFound), name));
  return read_from_hdf5(*file.path(), name, window);
}

}  // namespace

// The NetCDF counterpart of signed_bits_of. Unsigned, character and floating kinds give 0, which
// switches the `_Unsigned` flag off in packing_rule.
unsigned signed_bits_of_kind(NcType::Kind kind) {
  switch (kind) {
    case NcType::Kind::Byte: return 8;
    case NcType::Kind::Short: return 16;
    case NcType::Kind::Int: return 32;
    case NcType::Kind::Int64: return 64;
    default: return 0;
  }
}

varcask::File open_goes_netcdf_lossy(const std::string& path) {
  varcask::OpenOptions options;
  options.chunk_cache_bytes = kChunkCacheBytes;
  options.chunk_cache_slots = kChunkCacheSlots;
  options.filter_registry = std::nullopt;
  // Lossy opening lets a file load although some datasets can't be mapped. Those are then absent
  // from the view, and read_scaled finds them through the file's path.
  options.lossy = true;
  return varcask::File::open_with_options(path, std::move(options));
}

ScaledVariable read_scaled_f32(const varcask::File& file, std::string_view name) {
  return read_scaled(file, name, std::nullopt);
}

ScaledVariable read_scaled_f32_window(const varcask::File& file, std::string_view name, const GridWindow& window) {
  return read_scaled(file, name, window);
}

// Used for the packing attributes above and offered to other sources. An empty result means either
// that the attribute is absent or that it couldn't be read as a number.
std::optional<double> hdf5_attr_f64(const Dataset& d, std::string_view name) {
  return read_first_attribute(d, name, [](const auto& a) { return a.read_as_f64(); });
}

}  // namespace ombrix_products::satellite::netcdf
