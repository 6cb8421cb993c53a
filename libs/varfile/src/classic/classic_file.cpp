/*
 * Turns the parsed header and raw bytes of a classic NetCDF file into typed arrays in host byte
 * order. The constructor parses the header once into a root group and a record count; variable
 * data stays in the byte source until a read asks for it. read_variable_as_f64 picks the element
 * type from the variable's dtype, read_typed_variable picks the contiguous or the record layout,
 * and the result is widened to double. Both layouts check a byte range against the file length,
 * then against the file's present size, before touching the bytes.
 */
#include "varfile/classic/classic_file.hpp"

#include <fmt/format.h>

#include "varfile/classic/header.hpp"
#include "varfile/error.hpp"

namespace varfile::classic {
namespace {

using error::Error;
using types::NcType;
using types::NcVariable;

// Record slots are padded to 4 bytes: 6 becomes 8, while 8 stays 8.
std::uint64_t round_up_4(std::uint64_t n) { return n % 4 == 0 ? n : n + (4 - n % 4); }

// The span must hold exactly `count` elements; callers cut it to that size after checking the
// range.
template <typename T>
std::vector<T> decode(std::span<const std::uint8_t> bytes, std::uint64_t count) {
  // Single bytes have no byte order, so they are copied straight; wider types go through the
  // big-endian decoder.
  if constexpr (sizeof(T) == 1) {
    const auto* p = reinterpret_cast<const T*>(bytes.data());
    return std::vector<T>(p, p + count);
  } else {
    return NcReadType<T>::decode_bulk_be(bytes, count);
  }
}

// The SIZE_MAX limit lets callers cast the product to std::size_t without losing bits. `what`
// becomes the error text.
std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, const std::string& what) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out) || out > SIZE_MAX) throw Error::invalid_data(what);
  return out;
}

// Has no SIZE_MAX limit of its own: callers compare the final end offset with the data length
// before narrowing it.
std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, const std::string& what) {
  std::uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) throw Error::invalid_data(what);
  return out;
}

// Bytes from one record's start to the next: unpadded for a lone record variable,
// else the padded record sizes of every record variable summed.
std::uint64_t record_stride(const types::NcGroup& root, std::uint64_t elem_size) {
  std::vector<const NcVariable*> record_vars;
  for (const auto& v : root.variables) {
    if (v.is_record_var) record_vars.push_back(&v);
  }
  // The lone record variable is the one being read, so elem_size is its own. With 3 shorts per
  // record the step is 2 * 3 = 6 bytes, not 8.
  if (record_vars.size() == 1) {
    std::uint64_t per_rec = elem_size;
    const auto& dims = record_vars.front()->dimensions;
    for (std::size_t i = 1; i < dims.size(); ++i) per_rec *= dims[i].size;
    return per_rec;
  }
  // Records of all record variables are interleaved, so one step passes a slot of each. Record
  // sizes 6 and 4 give 8 + 4 = 12.
  std::uint64_t stride = 0;
  for (const auto* v : record_vars) stride += round_up_4(v->record_size);
  return stride;
}

template <typename T>
NdArray<T> read_non_record(const ClassicData& data, const NcVariable& var) {
  // The size comes from the dimensions and sizeof(T), not from the header's data_size. With begin
  // 100 and 6 doubles the range is 100 to 148, so the file needs at least 148 bytes.
  const std::uint64_t begin = var.data_offset;
  const std::uint64_t n = var.checked_num_elements();
  const std::uint64_t bytes = checked_mul(
      n, sizeof(T), fmt::format("variable '{}' size in bytes overflows ({} elements of {} bytes)", var.name, n, sizeof(T)));
  const std::uint64_t end = checked_add(
      begin, bytes, fmt::format("variable '{}' byte range overflows (offset {} + size {})", var.name, begin, bytes));
  if (end > data.length()) {
    throw Error::invalid_data(fmt::format("variable '{}' data extends beyond file: offset={}, size={}, file_len={}",
                                          var.name, begin, bytes, data.length()));
  }
  // The length compared above was fixed when the file was mapped. Reading mapped pages beyond the
  // end of a file that has since shrunk would raise SIGBUS instead of an exception.
  data.check_still_covers(end);
  NdArray<T> out;
  for (const auto& d : var.dimensions) out.shape.push_back(static_cast<std::size_t>(d.size));
  out.values = decode<T>(data.bytes().subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(bytes)), n);
  return out;
}

// Gathers one variable's slices from the interleaved records into a single dense array, with the
// record axis first.
template <typename T>
NdArray<T> read_record(const ClassicData& data, const types::NcGroup& root, std::uint64_t numrecs,
                       const NcVariable& var) {
  if (var.dimensions.empty()) throw Error::invalid_data("record variable must have at least one dimension");
  const std::uint64_t stride = record_stride(root, sizeof(T));
  NdArray<T> out;
  // The first extent is the header's record count; the loop below starts at 1 because the record
  // axis is already in the shape.
  out.shape.push_back(static_cast<std::size_t>(numrecs));
  std::uint64_t per_rec = 1;
  for (std::size_t i = 1; i < var.dimensions.size(); ++i) {
    out.shape.push_back(static_cast<std::size_t>(var.dimensions[i].size));
    per_rec = checked_mul(per_rec, var.dimensions[i].size,
                          fmt::format("record variable '{}' elements per record overflow", var.name));
  }
  // A zero extent after the record axis still counts one element per record,
  // so the shape check below reports the inconsistency.
  if (per_rec == 0) per_rec = 1;
  const std::uint64_t rec_bytes = checked_mul(
      per_rec, sizeof(T), fmt::format("record variable '{}' bytes per record overflow ({} elements)", var.name, per_rec));
  const std::uint64_t total = checked_mul(
      numrecs, per_rec, fmt::format("record variable '{}' element count overflows ({} records)", var.name, numrecs));

  // Grown record by record: a damaged record count cannot reserve memory up front.
  for (std::uint64_t k = 0; k < numrecs; ++k) {
    const std::string offset_text = fmt::format("record variable '{}' byte offset of record {} overflows", var.name, k);
    // With data offset 200 and stride 12, record 2 starts at 200 + 2 * 12 = 224; a 6-byte slice
    // then ends at 230.
    std::uint64_t off = checked_add(checked_mul(k, stride, offset_text), var.data_offset, offset_text);
    const std::uint64_t end = checked_add(
        off, rec_bytes, fmt::format("record variable '{}' record range overflows at record {}", var.name, k));
    if (end > data.length()) {
      throw Error::invalid_data(fmt::format("record {} for variable '{}' extends beyond file", k, var.name));
    }
    // Repeated for each record because the file can shrink between two iterations.
    data.check_still_covers(end);
    auto values = decode<T>(data.bytes().subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(rec_bytes)), per_rec);
    // The slice holds rec_bytes only, so padding and other variables' data never reach the result.
    out.values.insert(out.values.end(), values.begin(), values.end());
  }

  // For shape [5, 0] the product is 0 while total is 5, so the read is refused. With no records
  // both are 0 and an empty array is returned.
  std::uint64_t expected = 1;
  for (const auto extent : out.shape) expected *= extent;
  if (expected != total || out.values.size() != expected) {
    throw Error::invalid_data(fmt::format("failed to create array: shape [{}] holds {} elements, got {}",
                                          fmt::join(out.shape, ", "), expected, out.values.size()));
  }
  return out;
}

// Keeps shape and order. 64-bit integers above 2^53 in magnitude may be rounded, since a double
// has 53 bits of precision.
template <typename T>
NdArray<double> widen(NdArray<T> in) {
  NdArray<double> out;
  out.shape = std::move(in.shape);
  out.values.reserve(in.values.size());
  for (const T v : in.values) out.values.push_back(static_cast<double>(v));
  return out;
}

}  // namespace

// The header is parsed from data_, not from the parameter, which has been moved from by then. A
// parse error leaves no object behind.
ClassicFile::ClassicFile(ClassicData data, NcFormat format) : data_(std::move(data)), format_(format) {
  auto header = header::parse_header(data_.bytes(), format_);
  root_.name = "/";
  root_.dimensions = std::move(header.dimensions);
  // Must follow the move that fills root_.dimensions. The root has no parent, so it defines every
  // dimension it lists.
  root_.own_dimensions = root_.dimensions.size();
  root_.attributes = std::move(header.attributes);
  root_.variables = std::move(header.variables);
  numrecs_ = header.numrecs;
}

ClassicFile ClassicFile::from_mmap(Mapping map, NcFormat format) { return ClassicFile(ClassicData(std::move(map)), format); }

ClassicFile ClassicFile::from_bytes(std::vector<std::uint8_t> bytes, NcFormat format) {
  return ClassicFile(ClassicData(std::move(bytes)), format);
}

// T is not compared with the variable's dtype here, so the caller must choose the matching type.
// The variable should belong to this file, as its offset is applied to data_ and the stride comes
// from root_.
template <typename T>
NdArray<T> ClassicFile::read_typed_variable(const NcVariable& variable) const {
  return variable.is_record_var ? read_record<T>(data_, root_, numrecs_, variable) : read_non_record<T>(data_, variable);
}

// Names are compared whole, with no path splitting, and the first match wins. The error carries
// the requested name.
NdArray<double> ClassicFile::read_variable_as_f64(std::string_view name) const {
  const NcVariable* var = nullptr;
  for (const auto& v : root_.variables) {
    if (v.name == name) {
      var = &v;
      break;
    }
  }
  if (var == nullptr) throw Error::variable_not_found(std::string(name));
  switch (var->dtype.kind) {
    case NcType::Kind::Byte: return widen(read_typed_variable<std::int8_t>(*var));
    case NcType::Kind::UByte: return widen(read_typed_variable<std::uint8_t>(*var));
    case NcType::Kind::Short: return widen(read_typed_variable<std::int16_t>(*var));
    case NcType::Kind::UShort: return widen(read_typed_variable<std::uint16_t>(*var));
    case NcType::Kind::Int: return widen(read_typed_variable<std::int32_t>(*var));
    case NcType::Kind::UInt: return widen(read_typed_variable<std::uint32_t>(*var));
    case NcType::Kind::Float: return widen(read_typed_variable<float>(*var));
    // Already doubles, so the second buffer that widen allocates is avoided.
    case NcType::Kind::Double: return read_typed_variable<double>(*var);
    case NcType::Kind::Int64: return widen(read_typed_variable<std::int64_t>(*var));
    case NcType::Kind::UInt64: return widen(read_typed_variable<std::uint64_t>(*var));
    // Text is refused rather than turned into character codes.
    case NcType::Kind::Char: throw Error::type_mismatch("numeric type", "Char");
    case NcType::Kind::String: throw Error::type_mismatch("numeric type", "String");
    default: throw Error::type_mismatch("numeric type", var->dtype.debug_text());
  }
}

// The template body lives in this source file, so other translation units can link only against
// the element types instantiated here. A new type needs its own line.
template NdArray<std::int8_t> ClassicFile::read_typed_variable(const NcVariable&) const;
template NdArray<std::uint8_t> ClassicFile::read_typed_variable(const NcVariable&) const;
template NdArray<std::int16_t> ClassicFile::read_typed_variable(const NcVariable&) const;
template NdArray<std::uint16_t> ClassicFile::read_typed_variable(const NcVariable&) const;
template NdArray<std::int32_t> ClassicFile::read_typed_variable(const NcVariable&) const;
template NdArray<std::uint32_t> ClassicFile::read_typed_variable(const NcVariable&) const;
template NdArray<float> ClassicFile::read_typed_variable(const NcVariable&) const;
template NdArray<double> ClassicFile::read_typed_variable(const NcVariable&) const;
template NdArray<std::int64_t> ClassicFile::read_typed_variable(const NcVariable&) const;
template NdArray<std::uint64_t> ClassicFile::read_typed_variable(const NcVariable&) const;

}  // namespace varfile::classic
