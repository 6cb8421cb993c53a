// The typed road of the whole-dataset read: each chunk decoded straight into
// the result's elements. The filters writers use most (shuffle, deflate,
// Fletcher-32) run here without intermediate buffers: deflate inflates into a
// per-thread scratch of the chunk's size and shuffle's byte planes are
// gathered straight into the result, so the only pass over the output is the
// one that writes it.
#include <bit>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/datatype_api.hpp"
#include "stratafile/dataset.hpp"
#include "stratafile/file.hpp"
#include "support/vectorise.hpp"

namespace stratafile::dataset {
namespace {

constexpr std::uint16_t kDeflate = 1, kShuffle = 2, kFletcher32 = 3;

// The active filters of one chunk when the fused road can run them itself:
// shuffle, deflate and Fletcher-32, each at most once, in the order writers
// apply them, with their built-in decoders. Nothing for any other pipeline.
struct FusedFilters {
  bool shuffle = false;
  bool deflate = false;
  bool fletcher = false;
};

std::optional<FusedFilters> fused_filters(const Dataset& d, std::uint32_t mask) {
  FusedFilters f;
  if (!d.filter_pipeline) return f;
  int stage = 0;
  const auto& list = d.filter_pipeline->filters;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i < 32 && (mask >> i & 1u)) continue;
    const std::uint16_t id = list[i].id;
    if (d.filter_registry && !d.filter_registry->is_builtin(id)) return std::nullopt;
    if (id == kShuffle && stage < 1) {
      f.shuffle = true, stage = 1;
    } else if (id == kDeflate && stage < 2) {
      f.deflate = true, stage = 2;
    } else if (id == kFletcher32 && stage < 3) {
      f.fletcher = true, stage = 3;
    } else {
      return std::nullopt;
    }
  }
  return f;
}

// Where one chunk's elements go: its runs, for every rank (a scalar is one
// run of one element, a vector one run).
template <class Visit>
void for_each_run(const chunk_index::ChunkCopyLayout& l, std::uint64_t chunk_elements, std::uint64_t out_elements,
                  Visit&& visit) {
  const std::size_t r = l.dataset_dims.size();
  if (r >= 2) return chunk_index::for_each_chunk_run(l, chunk_elements, out_elements, visit);
  std::uint64_t n = 1, base = 0;
  if (r == 1) {
    if (l.chunk_offsets.empty() || l.chunk_dims.empty() || l.dataset_strides.empty()) return;
    n = l.chunk_offsets[0] >= l.dataset_dims[0]
            ? 0
            : std::min<std::uint64_t>(l.chunk_dims[0], l.dataset_dims[0] - l.chunk_offsets[0]);
    base = l.chunk_offsets[0] * l.dataset_strides[0];
  }
  if (n > 0 && n <= chunk_elements && base <= out_elements && n <= out_elements - base) visit(0, base, n);
}

// Elements [from, from + n) of a shuffled chunk of `count` elements: byte k
// of each element sits in plane k. The planes are gathered into whole
// elements, least significant byte first (the stored order of T's exact
// form); each plane is read in order, so the loop vectorises.
template <class Word, std::size_t... K>
STRATAFILE_VECTORISE void gather_words(const std::uint8_t* __restrict__ p, std::size_t count, Word* __restrict__ to,
                                       std::uint64_t n, std::index_sequence<K...>) {
  for (std::uint64_t j = 0; j < n; ++j) {
    to[j] = static_cast<Word>((... | (static_cast<Word>(p[K * count + j]) << (8 * K))));
  }
}

template <class T>
void gather_planes(const std::uint8_t* planes, std::size_t count, std::uint64_t from, T* to, std::uint64_t n) {
  if constexpr (sizeof(T) == 1) {
    std::memcpy(to, planes + from, n);
  } else {
    using Word = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    using AliasedWord [[gnu::may_alias]] = Word;  // T's own bytes, written as one unsigned word
    gather_words(planes + from, count, reinterpret_cast<AliasedWord*>(to), n, std::make_index_sequence<sizeof(T)>{});
  }
}

Error chunk_short(std::size_t got, std::size_t nominal) {
  return Error::text(ErrorKind::FilterError, fmt::format(fmt::runtime(error::text::kChunkShort), got, nominal));
}

}  // namespace

template <class T>
bool Dataset::stored_as() const {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    if (datatype_api::dtype_element_size(datatype) != sizeof(T)) return false;
    if constexpr (std::is_floating_point_v<T>) {
      const auto* f = datatype.get_if<messages::datatype::FloatingPoint>();
      return f && f->size == sizeof(T) && f->byte_order == messages::datatype::ByteOrder::LittleEndian;
    } else {
      const auto* f = datatype.get_if<messages::datatype::FixedPoint>();
      return f && f->size == sizeof(T) && f->byte_order == messages::datatype::ByteOrder::LittleEndian;
    }
  }
}

template <class T>
void Dataset::read_chunk_into(const ChunkEntry& entry, std::span<T> out) const {
  const auto* chunked = layout.get_if<messages::layout::Chunked>();
  if (!chunked) throw Error::invalid_data("typed chunk read of a dataset that is not chunked");
  if (!stored_as<T>()) {
    datatype_api::throw_type_mismatch(datatype_api::H5TypeTraits<T>::name, datatype, false);
  }
  const std::vector<std::uint64_t> chunk_dims(chunked->chunk_dims.begin(), chunked->chunk_dims.end());
  const auto dataset_strides = chunk_index::row_major_strides(dataspace.dims, "dataset stride");
  const auto chunk_strides = chunk_index::row_major_strides(chunk_dims, "chunk stride");
  const chunk_index::ChunkCopyLayout placement{entry.offsets, chunk_dims, dataspace.dims, dataset_strides,
                                               chunk_strides, sizeof(T)};
  std::size_t elements = 1;
  for (auto d : chunk_dims) {
    elements = chunk_index::checked_mul_usize(elements, static_cast<std::size_t>(d), "chunk element count");
  }
  const std::size_t nominal = chunk_index::checked_mul_usize(elements, sizeof(T), "chunk byte size");
  const auto copy_runs = [&](std::span<const std::uint8_t> chunk) {
    const auto copy = [&](std::uint64_t from, std::uint64_t to, std::uint64_t n) {
      std::memcpy(out.data() + to, chunk.data() + from * sizeof(T), n * sizeof(T));
    };
    for_each_run(placement, chunk.size() / sizeof(T), out.size(), copy);
  };

  // A chunk another read left in the cache costs one copy.
  cache::ChunkData cached;
  {
    const auto held = chunk_cache->lock();
    cached = chunk_cache->lookup(held, {chunked->index_address, cache::ChunkOffsets(entry.offsets)});
  }
  const auto filters = cached ? std::nullopt : fused_filters(*this, entry.filter_mask);
  if (!filters) {
    const auto chunk = cached ? cached : load_chunk_data(entry, chunked->index_address, chunk_dims, sizeof(T));
    if (chunk->size() < nominal) throw chunk_short(chunk->size(), nominal);
    copy_runs(*chunk);
    return;
  }

  const auto stored = file_context->storage->read_range(entry.address, entry.size != 0 ? entry.size : nominal);
  std::span<const std::uint8_t> bytes = stored.bytes();
  if (filters->fletcher) bytes = filters::fletcher32::verified_payload(bytes);
  thread_local std::vector<std::uint8_t> inflated;
  if (filters->deflate) {
    if (inflated.size() < nominal) inflated.resize(nominal);
    filters::deflate::decompress_exact(bytes, std::span(inflated).first(nominal));
    bytes = std::span<const std::uint8_t>(inflated).first(nominal);
  }
  if (bytes.size() < nominal) throw chunk_short(bytes.size(), nominal);
  if (!filters->shuffle || sizeof(T) == 1) {
    copy_runs(bytes);
    return;
  }
  for_each_run(placement, elements, out.size(), [&](std::uint64_t from, std::uint64_t to, std::uint64_t n) {
    gather_planes(bytes.data(), elements, from, out.data() + to, n);
  });
}

#define STRATAFILE_TYPED_MEMBERS(T)                                                                 \
  template bool Dataset::stored_as<T>() const;                                                      \
  template void Dataset::read_chunk_into<T>(const ChunkEntry&, std::span<T>) const;
STRATAFILE_TYPED_MEMBERS(std::int8_t)
STRATAFILE_TYPED_MEMBERS(std::uint8_t)
STRATAFILE_TYPED_MEMBERS(std::int16_t)
STRATAFILE_TYPED_MEMBERS(std::uint16_t)
STRATAFILE_TYPED_MEMBERS(std::int32_t)
STRATAFILE_TYPED_MEMBERS(std::uint32_t)
STRATAFILE_TYPED_MEMBERS(std::int64_t)
STRATAFILE_TYPED_MEMBERS(std::uint64_t)
STRATAFILE_TYPED_MEMBERS(float)
STRATAFILE_TYPED_MEMBERS(double)
#undef STRATAFILE_TYPED_MEMBERS

}  // namespace stratafile::dataset
