/*
 * Picks index entries by a "variable:level" pattern and turns them into the inclusive byte ranges
 * that hold their messages. The pointers from find_entries refer to the caller's entries, which
 * must outlive them.
 */
#include "aero_core/download/idx.hpp"

namespace aero_core::download::idx {

std::vector<const IdxEntry*> find_entries(std::span<const IdxEntry> entries, std::string_view pattern) {
  std::vector<const IdxEntry*> found;
  const auto colon = pattern.find(':');
  const std::string_view variable = pattern.substr(0, colon);
  const bool with_level = colon != std::string_view::npos;
  const std::string_view level = with_level ? pattern.substr(colon + 1) : std::string_view{};
  for (const IdxEntry& entry : entries) {
    if (entry.variable != variable) continue;
    // The variable must match exactly, the level only in part; an empty level, as in "TMP:",
    // matches every level.
    if (with_level && entry.level.find(level) == std::string::npos) continue;
    found.push_back(&entry);
  }
  return found;
}

std::vector<ByteRange> byte_ranges(std::span<const IdxEntry> entries, std::span<const IdxEntry* const> selected) {
  std::vector<ByteRange> ranges;
  ranges.reserve(selected.size());
  for (const IdxEntry* entry : selected) {
    const std::uint64_t start = entry->byte_offset;
    std::uint64_t end = kOpenEnd;
    // Needs the entries in ascending offset order. With offsets 0, 100, 100 and 250, the entry at
    // 100 gets 100-249.
    for (const IdxEntry& other : entries) {
      if (other.byte_offset > start) {
        end = other.byte_offset - 1;
        break;
      }
    }
    ranges.emplace_back(start, end);
  }
  return ranges;
}

}  // namespace aero_core::download::idx
