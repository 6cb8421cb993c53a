// Data layout message (type 8): how a dataset's raw data is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "stratafile/io.hpp"
#include "stratafile/messages/fill_value.hpp"

namespace stratafile::messages::layout {

// How the chunks of a layout version 4 or 5 are indexed (file types 1 to 5).
struct SingleChunk {
  std::uint64_t filtered_size = 0;
  std::uint32_t filter_mask = 0;
  bool operator==(const SingleChunk&) const = default;
};
struct Implicit {
  bool operator==(const Implicit&) const = default;
};
struct FixedArray {
  bool operator==(const FixedArray&) const = default;
};
struct ExtensibleArray {
  bool operator==(const ExtensibleArray&) const = default;
};
struct BTreeV2 {
  bool operator==(const BTreeV2&) const = default;
};
using ChunkIndexing = std::variant<SingleChunk, Implicit, FixedArray, ExtensibleArray, BTreeV2>;

struct Compact {
  std::vector<std::uint8_t> data;
  bool operator==(const Compact&) const = default;
};
struct Contiguous {
  std::uint64_t address = 0;  // may be the undefined address (nothing written)
  std::uint64_t size = 0;
  bool operator==(const Contiguous&) const = default;
};
// Versions 1-3 move the stored trailing element-size dimension into
// element_size; versions 4 and 5 keep it in chunk_dims and leave element_size 0.
struct Chunked {
  std::vector<std::uint32_t> chunk_dims;
  std::optional<ChunkIndexing> indexing;  // absent: a version-1 B-tree
  std::uint64_t index_address = 0;
  std::uint32_t element_size = 0;
  bool operator==(const Chunked&) const = default;
};

struct DataLayout {
  std::variant<Compact, Contiguous, Chunked> value;
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  bool operator==(const DataLayout&) const = default;
};

DataLayout parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths, std::size_t size);

// The chunked body of versions 4 and 5, after version and class; every
// dimension width is widened by `width_adjust` bytes.
DataLayout parse_v4_v5_chunked(io::Cursor& cursor, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                               std::uint8_t version, std::uint8_t width_adjust);

using fill_value::FillTime;
using fill_value::FillValueMessage;

}  // namespace stratafile::messages::layout

namespace stratafile::messages {
using layout::DataLayout;
}
