// The typed whole-dataset read and the decoding of raw element bytes.
#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/datatype_api.hpp"
#include "stratafile/dataset.hpp"
#include "stratafile/file.hpp"

namespace stratafile::dataset {
namespace {

// Reads a whole dataset into a typed array, whichever layout stores it. read_array_with branches
// on the layout: compact and contiguous bytes go through a length check to the decoder, and
// storage that was never allocated becomes an array of fill values. Chunked data first tries
// read_chunked_typed, which writes straight into the result, and falls back to read_chunked_bytes
// followed by decoding. Both chunked paths share raw_data_cache, so each must leave the same
// stored bytes in it. Sizes are checked for overflow before they are used to allocate.
Error overflow(const char* what) {
  return Error::invalid_data(fmt::format(fmt::runtime(error::text::kUsizeOverflow), what));
}

std::uint64_t count_of(const messages::DataspaceMessage& space) {
  if (space.dims.empty()) return space.kind == messages::DataspaceKind::Scalar ? 1 : 0;
  std::uint64_t n = 1;
  for (auto d : space.dims) {
    // Compares with the maximum divided by d, so the product is tested before it can wrap; the d
    // != 0 test guards the division.
    if (d != 0 && n > ~std::uint64_t{0} / d) throw overflow("dataset element count");
    n *= d;
  }
  return n;
}

template <class T>
NdArray<T> shaped(std::vector<T> values, std::span<const std::uint64_t> shape) {
  // Starting at 1 means that an empty shape asks for exactly one value, as a scalar has.
  std::uint64_t product = 1;
  for (auto d : shape) {
    if (d != 0 && product > ~std::uint64_t{0} / d) {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kArrayShape), "shape size overflows"));
    }
    product *= d;
  }
  // Values and shape must agree exactly: 6 values fill {2, 3}, but not {2, 2} or {7}.
  if (product != values.size()) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kArrayShape),
                                          fmt::format("{} elements do not fill a shape of {}", values.size(), product)));
  }
  return NdArray<T>{std::vector<std::size_t>(shape.begin(), shape.end()), std::move(values)};
}

// The 8-bit rule: 1-byte integers are taken as they are, whatever their order.
template <class T>
std::optional<std::vector<T>> bulk_decode(std::span<const std::uint8_t> raw, const messages::Datatype& type,
                                          std::size_t count) {
  if constexpr (sizeof(T) == 1) {
    const auto* f = type.get_if<messages::datatype::FixedPoint>();
    // nullopt is not an error: it sends decode_buffer_with_shape to its loop over single elements.
    // Too few raw bytes also end up there, where the tail is padded.
    if (!f || f->size != 1 || raw.size() < count) return std::nullopt;
    std::vector<T> out(count);
    if (count) std::memcpy(out.data(), raw.data(), count);
    return out;
  } else {
    return datatype_api::decode_vec<T>(raw, type, count);
  }
}

// N zeroed elements for the typed road. A large result is backed by huge
// pages where the system offers them on request: the pages are faulted in
// (and zeroed) 2 MiB at a time instead of 4 KiB, which for a full-disk image
// is a sizeable share of the read.
template <class T>
std::vector<T> zeroed_values(std::size_t count) {
  std::vector<T> values;
  try {
    // Reserves without touching the elements, so that the advice below can come before the first
    // write. Both ways an oversized request can fail are reported as invalid data.
    values.reserve(count);
  } catch (const std::bad_alloc&) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kResultAllocation), count * sizeof(T)));
  } catch (const std::length_error&) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kResultAllocation), count * sizeof(T)));
  }
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto first = reinterpret_cast<std::uintptr_t>(values.data());
  // Rounds the start up and the end down, so only whole 2 MiB pages inside the buffer are advised.
  // A 10 MiB buffer starting at 3 MiB ends at 13 MiB, which gives the range 4 to 12 MiB. A buffer
  // holding no whole page leaves end <= begin and is skipped.
  const std::uintptr_t begin = (first + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (first + count * sizeof(T)) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
#endif
  // Writes the zeros and so touches the pages for the first time; done before the advice, it would
  // fault them in at the normal size. The capacity is already reserved, so the buffer does not
  // move.
  values.resize(count);
  return values;
}

}  // namespace

template <class T>
NdArray<T> Dataset::decode_buffer_with_shape(std::span<const std::uint8_t> raw, std::uint64_t element_count,
                                             std::span<const std::uint64_t> shape) const {
  const std::size_t e = datatype_api::dtype_element_size(datatype);
  // The bulk path handles all elements at once; the loop below serves types and lengths that it
  // declines.
  if (auto bulk = bulk_decode<T>(raw, datatype, static_cast<std::size_t>(element_count))) {
    return shaped(std::move(*bulk), shape);
  }
  std::vector<T> out;
  // One element is decoded from at least one byte of the raw data or from zeros:
  // reserve no more than the data could describe.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(element_count, raw.size() / std::max<std::size_t>(e, 1) + 1)));
  std::vector<std::uint8_t> scratch;
  for (std::uint64_t i = 0; i < element_count; ++i) {
    // Start and end are checked separately, as i * e may still fit where (i + 1) * e does not.
    if (e != 0 && i > ~std::uint64_t{0} / e) throw overflow("decoded element byte offset");
    const std::uint64_t start = i * e;
    if (e != 0 && i + 1 > ~std::uint64_t{0} / e) throw overflow("decoded element end offset");
    const std::uint64_t end = (i + 1) * e;
    if (end <= raw.size()) {
      out.push_back(datatype_api::from_bytes<T>(raw.subspan(start, e), datatype));
      continue;
    }
    // An element that is cut off keeps the bytes it has and gets zeros for the rest: with 10 raw
    // bytes and 4-byte elements, element 2 takes bytes 8 and 9 plus two zeros. Elements wholly
    // past the end are decoded from zeros.
    scratch.assign(e, 0);
    if (start < raw.size()) std::copy(raw.begin() + static_cast<std::ptrdiff_t>(start), raw.end(), scratch.begin());
    out.push_back(datatype_api::from_bytes<T>(scratch, datatype));
  }
  return shaped(std::move(out), shape);
}

template <class T>
NdArray<T> Dataset::decode_raw_data(std::span<const std::uint8_t> raw) const {
  return decode_buffer_with_shape<T>(raw, count_of(dataspace), dataspace.dims);
}

template <class T>
NdArray<T> Dataset::make_fill_array() const {
  const std::uint64_t count = count_of(dataspace);
  const std::size_t e = datatype_api::dtype_element_size(datatype);
  if (e != 0 && count > ~std::uint64_t{0} / e) throw overflow("fill result size in bytes");
  // The fill value is laid out as raw stored bytes and decoded like data, so it goes through the
  // same type conversion.
  const auto buffer = make_output_buffer(static_cast<std::size_t>(count * e));
  return decode_buffer_with_shape<T>(buffer, count, dataspace.dims);
}

// Stored data shorter than the dataspace would be padded with zeros that no
// writer put there: a damaged or hostile file. Refused before any allocation
// so that a huge claimed dimension costs nothing.
void Dataset::require_stored_bytes(std::uint64_t stored) const {
  const std::uint64_t count = count_of(dataspace);
  const std::size_t e = datatype_api::dtype_element_size(datatype);
  if (e != 0 && count > ~std::uint64_t{0} / e) throw overflow("dataset size in bytes");
  // 100 elements of 8 bytes need 800 stored bytes, so 799 are refused. Surplus bytes are accepted.
  if (stored < count * e) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kStorageShort), count * e, stored));
  }
}

std::vector<std::uint8_t> Dataset::read_chunked_bytes(const messages::layout::Chunked& chunked,
                                                      std::size_t element_size, bool* full) const {
  const std::vector<std::uint64_t> chunk_dims(chunked.chunk_dims.begin(), chunked.chunk_dims.end());
  const auto dataset_strides = chunk_index::row_major_strides(dataspace.dims, "dataset stride");
  const auto chunk_strides = chunk_index::row_major_strides(chunk_dims, "chunk stride");
  const std::uint64_t count = count_of(dataspace);
  if (element_size != 0 && count > ~std::uint64_t{0} / element_size) throw overflow("dataset size in bytes");
  const std::size_t bytes = static_cast<std::size_t>(count * element_size);
  ChunkQuery query{dataspace.dims, dataspace.dims.size(), element_size, std::nullopt,
                   dataspace.max_dims.value_or(std::vector<std::uint64_t>{})};
  // The list comes before the memo lookup because its length decides whether the memo may be used
  // at all.
  const auto entries = collect_chunk_entries(chunked.index_address, chunked.chunk_dims, chunked.indexing, query);
  const std::size_t grid = chunk_index::full_dataset_chunk_count(dataspace.dims, chunk_dims);
  *full = entries.size() == grid;
  // Only a full grid uses the memo, so bytes that came from the fill value are never kept in it.
  if (*full && bytes <= kRawDataLimit) {
    if (auto memo = raw_data_cache->get()) return *memo;
  }
  // Missing chunks read as the fill value; a full grid covers every byte.
  std::vector<std::uint8_t> out = *full ? std::vector<std::uint8_t>(bytes, 0) : make_output_buffer(bytes);
  // Each chunk is copied to the place its offsets give, so the order of the entries does not
  // matter as long as they do not overlap.
  for (const auto& entry : entries) {
    const auto chunk = load_chunk_data(entry, chunked.index_address, chunk_dims, element_size);
    chunk_index::copy_chunk_to_flat_with_strides(
        *chunk, out, {entry.offsets, chunk_dims, dataspace.dims, dataset_strides, chunk_strides, element_size});
  }
  // Stores a copy, since out itself goes to the caller. Results above the limit are not kept and
  // are assembled again on the next read.
  if (*full && bytes <= kRawDataLimit) raw_data_cache->set(std::make_shared<const std::vector<std::uint8_t>>(out));
  return out;
}

// Handles full grids whose elements are stored just as T lies in memory; the caller checks that
// with stored_as. nullopt means that nothing was produced and the caller should use
// read_chunked_bytes.
template <class T>
std::optional<NdArray<T>> Dataset::read_chunked_typed(const messages::layout::Chunked& chunked,
                                                      const ChunkRunner* run) const {
  const std::vector<std::uint64_t> chunk_dims(chunked.chunk_dims.begin(), chunked.chunk_dims.end());
  const std::uint64_t count = count_of(dataspace);
  if (count > ~std::uint64_t{0} / sizeof(T)) throw overflow("dataset size in bytes");
  const std::size_t bytes = static_cast<std::size_t>(count * sizeof(T));
  // Uses sizeof(T) as the element size, which is right only under the stored_as condition.
  const ChunkQuery query{dataspace.dims, dataspace.dims.size(), sizeof(T), std::nullopt,
                         dataspace.max_dims.value_or(std::vector<std::uint64_t>{})};
  const auto entries = collect_chunk_entries(chunked.index_address, chunked.chunk_dims, chunked.indexing, query);
  // Missing chunks need the fill value, a memoised read needs no chunk: both
  // take the byte road.
  if (entries.size() != chunk_index::full_dataset_chunk_count(dataspace.dims, chunk_dims)) return std::nullopt;
  if (bytes <= kRawDataLimit && raw_data_cache->get()) return std::nullopt;
  auto values = zeroed_values<T>(static_cast<std::size_t>(count));
  // The runner receives the number of chunks and a task that takes an index. It must not return
  // before every task has ended, because the tasks write into values, which is read and moved
  // right after. Tasks may run side by side as long as the chunks cover separate elements.
  if (run) {
    (*run)(entries.size(), [&](std::size_t i) { read_chunk_into<T>(entries[i], values); });
  } else {
    for (const auto& entry : entries) read_chunk_into<T>(entry, values);
  }
  // Keeps the values as raw bytes for read_chunked_bytes to return later, so they must be
  // identical to the stored form.
  if (bytes <= kRawDataLimit) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(values.data());
    raw_data_cache->set(std::make_shared<const std::vector<std::uint8_t>>(first, first + bytes));
  }
  return shaped(std::move(values), dataspace.dims);
}

template <class T>
NdArray<T> Dataset::read_array() const {
  return read_array_with<T>(nullptr);
}

template <class T>
NdArray<T> Dataset::read_array_on(const ChunkRunner& run) const {
  return read_array_with<T>(&run);
}

// run may be null, in which case chunks are loaded one after another. It matters only to the typed
// chunked path; the other layouts and the byte path ignore it.
template <class T>
NdArray<T> Dataset::read_array_with(const ChunkRunner* run) const {
  try {
    const std::uint64_t undefined = io::undefined_address(file_context->superblock.size_of_offsets);
    if (const auto* compact = layout.get_if<messages::layout::Compact>()) {
      require_stored_bytes(compact->data.size());
      return decode_raw_data<T>(compact->data);
    }
    if (const auto* contiguous = layout.get_if<messages::layout::Contiguous>()) {
      // No stored bytes means that nothing was written, so the fill value stands in for every
      // element. This has to precede the length check, which would refuse a size of 0 for a
      // dataset that has elements.
      if (contiguous->size == 0 || contiguous->address == undefined) return make_fill_array<T>();
      require_stored_bytes(contiguous->size);
      const auto bytes = file_context->storage->read_range(contiguous->address, contiguous->size);
      return decode_raw_data<T>(bytes);
    }
    const auto& chunked = *layout.get_if<messages::layout::Chunked>();
    if (chunked.index_address == undefined) return make_fill_array<T>();
    // A type that needs converting skips the typed path, and so does a read that
    // read_chunked_typed declines; both are assembled as bytes and then decoded.
    if (stored_as<T>()) {
      if (auto typed = read_chunked_typed<T>(chunked, run)) return std::move(*typed);
    }
    bool full = false;
    const auto bytes = read_chunked_bytes(chunked, datatype_api::dtype_element_size(datatype), &full);
    return decode_raw_data<T>(bytes);
  } catch (const Error& e) {
    // Adds the dataset's name to errors of the library's own type; other exceptions pass through
    // unchanged.
    throw e.with_context(name);
  }
}

// The member templates are defined in this source file, so other translation units can link only
// against the element types instantiated below. A new type needs its own line here.
#define STRATAFILE_READ_MEMBERS(T)                                                                      \
  template NdArray<T> Dataset::read_array<T>() const;                                                   \
  template NdArray<T> Dataset::decode_raw_data<T>(std::span<const std::uint8_t>) const;                 \
  template NdArray<T> Dataset::make_fill_array<T>() const;                                              \
  template NdArray<T> Dataset::read_array_on<T>(const ChunkRunner&) const;                                \
  template NdArray<T> Dataset::read_array_with<T>(const ChunkRunner*) const;                               \
  template std::optional<NdArray<T>> Dataset::read_chunked_typed<T>(const messages::layout::Chunked&,       \
                                                                    const ChunkRunner*) const;             \
  template NdArray<T> Dataset::decode_buffer_with_shape<T>(std::span<const std::uint8_t>, std::uint64_t, \
                                                           std::span<const std::uint64_t>) const;
STRATAFILE_READ_MEMBERS(std::int8_t)
STRATAFILE_READ_MEMBERS(std::uint8_t)
STRATAFILE_READ_MEMBERS(std::int16_t)
STRATAFILE_READ_MEMBERS(std::uint16_t)
STRATAFILE_READ_MEMBERS(std::int32_t)
STRATAFILE_READ_MEMBERS(std::uint32_t)
STRATAFILE_READ_MEMBERS(std::int64_t)
STRATAFILE_READ_MEMBERS(std::uint64_t)
STRATAFILE_READ_MEMBERS(float)
STRATAFILE_READ_MEMBERS(double)
#undef STRATAFILE_READ_MEMBERS

}  // namespace stratafile::dataset
