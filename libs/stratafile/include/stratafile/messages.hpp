// Object-header messages: one typed record per message body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "stratafile/io.hpp"
#include "stratafile/messages/attribute.hpp"
#include "stratafile/messages/dataspace.hpp"
#include "stratafile/messages/datatype.hpp"
#include "stratafile/messages/external_files.hpp"
#include "stratafile/messages/fill_value.hpp"
#include "stratafile/messages/filter_pipeline.hpp"
#include "stratafile/messages/info.hpp"
#include "stratafile/messages/layout.hpp"
#include "stratafile/messages/link.hpp"
#include "stratafile/messages/shared.hpp"

namespace stratafile::messages {

struct Nil {
  bool operator==(const Nil&) const = default;
};
struct DatatypeMessage {
  Datatype datatype;
  std::uint32_t element_size = 0;  // the size field of the description's header
  bool operator==(const DatatypeMessage&) const = default;
};
struct SymbolTable {
  std::uint64_t btree_address = 0;
  std::uint64_t local_heap_address = 0;
  bool operator==(const SymbolTable&) const = default;
};
struct ObjectHeaderContinuation {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ObjectHeaderContinuation&) const = default;
};
struct ModificationTime {
  std::uint32_t seconds = 0;  // since 1970-01-01 00:00 UTC
  bool operator==(const ModificationTime&) const = default;
};
struct BTreeK {
  std::uint16_t k = 0;
  bool operator==(const BTreeK&) const = default;
};
struct Shared {
  SharedMessage message;
  bool operator==(const Shared&) const = default;
};
// Where the object-header reader took a continuation message into its own list.
struct ContinuationHandled {
  bool operator==(const ContinuationHandled&) const = default;
};
struct ObjectComment {
  std::string text;
  bool operator==(const ObjectComment&) const = default;
};
struct ReferenceCount {
  std::uint32_t count = 0;
  bool operator==(const ReferenceCount&) const = default;
};
// Types 9, 15, 20 and every type above 22: the body kept as bytes.
struct Raw {
  std::uint16_t message_type = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const Raw&) const = default;
};

// Alternatives in the declared order, Nil (0) .. Raw (20).
using HdfMessage = std::variant<Nil, DataspaceMessage, DatatypeMessage, FillValueMessage, DataLayout,
                                FilterPipelineMessage, AttributeMessage, AttributeInfoMessage, LinkMessage,
                                LinkInfoMessage, GroupInfoMessage, SymbolTable, ObjectHeaderContinuation,
                                ModificationTime, BTreeK, ExternalFilesMessage, Shared, ContinuationHandled,
                                ObjectComment, ReferenceCount, Raw>;

namespace modification_time {
ModificationTime parse_new(io::Cursor& cursor, std::size_t size);
}
namespace btree_k {
BTreeK parse(io::Cursor& cursor, std::size_t size);
}

// Decodes one message body of `size` bytes at the cursor, leaving the cursor
// exactly `size` bytes on.
HdfMessage parse_message(std::uint16_t message_type, std::size_t size, io::Cursor& cursor,
                         std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

// Skips what a message parser left unread of its body, which began at `start`.
void skip_to_end(io::Cursor& cursor, std::size_t start, std::size_t size);

}  // namespace stratafile::messages
