// Object headers: the message lists that describe groups, datasets and
// committed datatypes, over one or more chunks of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stratafile/messages.hpp"
#include "stratafile/storage.hpp"

namespace stratafile::object_header {

// A further chunk of a header: (address, byte length), from a continuation message.
struct ContinuationTarget {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The most chunks one header may span; a chain that revisits a chunk fails too.
inline constexpr std::size_t kMaxHeaderChunks = 65536;

struct ObjectHeader {
  std::uint8_t version = 0;
  std::vector<messages::HdfMessage> messages;  // stored order; chunks in continuation-stack order
  std::uint32_t reference_count = 0;
  std::optional<std::uint32_t> modification_time;

  // Reads the header at `address` with all its continuations; shared messages
  // stay as Shared entries.
  static ObjectHeader parse_at_storage(const storage::Storage& storage, std::uint64_t address,
                                       std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

  // Replaces each shared message that points at another object header by that
  // header's first real message.
  void resolve_shared_messages_storage(const storage::Storage& storage, std::uint8_t size_of_offsets,
                                       std::uint8_t size_of_lengths);

  static void read_v1_messages_from_slice(std::span<const std::uint8_t> bytes, std::uint8_t size_of_offsets,
                                          std::uint8_t size_of_lengths, std::vector<messages::HdfMessage>& messages,
                                          std::vector<ContinuationTarget>& continuations);
  static void read_v2_messages_from_slice(std::span<const std::uint8_t> bytes, std::uint8_t size_of_offsets,
                                          std::uint8_t size_of_lengths, bool creation_order_present,
                                          std::vector<messages::HdfMessage>& messages,
                                          std::vector<ContinuationTarget>& continuations);
  static void read_v2_continuation_chunk_storage(const storage::Storage& storage, std::uint64_t offset,
                                                 std::uint64_t length, std::uint8_t size_of_offsets,
                                                 std::uint8_t size_of_lengths, bool creation_order_present,
                                                 std::vector<messages::HdfMessage>& messages,
                                                 std::vector<ContinuationTarget>& continuations);
};

}  // namespace stratafile::object_header
