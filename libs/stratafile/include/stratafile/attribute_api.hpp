// Attributes ready to read, and the gathering of an object's attribute messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stratafile/datatype_api.hpp"
#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"
#include "stratafile/storage.hpp"

namespace stratafile {
class FileContext;
}

namespace stratafile::attribute_api {

using messages::Datatype;

[[noreturn]] void throw_attribute_short(std::size_t need, std::size_t have);

struct Attribute {
  std::string name;
  std::vector<std::uint64_t> shape;  // empty: scalar; [0]: null dataspace
  std::vector<std::uint8_t> raw_data;
  Datatype datatype;
  // Every element of a variable-length string attribute of other than one
  // element, taken from the global heap when the attribute was made readable;
  // empty when one of them could not be had.
  std::optional<std::vector<std::vector<std::uint8_t>>> vlen_elements;

  // The first element as a 64-bit float (floats of 4 or 8 bytes, integers of 1, 2, 4 or 8).
  double read_as_f64() const;
  std::string read_string() const;
  // Every element: fixed-length strings, or variable-length ones.
  std::vector<std::string> read_strings() const;
  template <class T>
  std::vector<T> read_1d() const;

 private:
  std::size_t element_count() const;
};

// The attribute messages of one object header: compact ones, then dense ones.
std::vector<messages::AttributeMessage> collect_attribute_messages_storage(
    const std::vector<messages::HdfMessage>& messages, const storage::Storage& storage, std::uint8_t size_of_offsets,
    std::uint8_t size_of_lengths);

// An attribute message made readable; a one-element variable-length byte
// string takes its bytes from the global heap. Never fails.
Attribute attribute_from_message_storage(const messages::AttributeMessage& message, const FileContext& file_context);

std::string decode_string(std::span<const std::uint8_t> bytes, messages::datatype::StringPadding padding);

// The bytes of one stored variable-length element, or nothing when unreadable.
std::optional<std::vector<std::uint8_t>> resolve_vlen_bytes_storage(std::span<const std::uint8_t> element,
                                                                    const storage::Storage& storage,
                                                                    std::uint8_t size_of_offsets,
                                                                    std::uint8_t size_of_lengths);

template <class T>
std::vector<T> Attribute::read_1d() const {
  const std::size_t count = element_count();
  std::vector<T> out;
  out.reserve(std::min(count, raw_data.size() / sizeof(T)));
  for (std::size_t i = 0; i < count; ++i) {
    if ((i + 1) * sizeof(T) > raw_data.size()) throw_attribute_short((i + 1) * sizeof(T), raw_data.size());
    out.push_back(datatype_api::from_bytes<T>(std::span(raw_data).subspan(i * sizeof(T), sizeof(T)), datatype));
  }
  return out;
}

}  // namespace stratafile::attribute_api

namespace stratafile::reference {
// Consecutive little-endian addresses of size-of-offsets bytes.
std::vector<std::uint64_t> read_object_references(std::span<const std::uint8_t> bytes, std::uint8_t size_of_offsets);
}
