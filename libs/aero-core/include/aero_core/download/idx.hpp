#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aero_core::download::idx {

// An inclusive byte range; an end of kOpenEnd reaches the end of the file.
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;
inline constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();

// One line of a GRIB index inventory (".idx").
struct IdxEntry {
  std::uint32_t message_number = 0;
  std::uint64_t byte_offset = 0;
  std::string date;
  std::string variable;
  std::string level;
  std::string forecast;
  std::optional<std::string> statistic;
  std::optional<std::uint32_t> ensemble_member;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> hour_range;
};

// Parses every well-formed line, in line order; malformed lines are skipped.
std::vector<IdxEntry> parse_idx(std::string_view text);

// The entries a pattern "VAR:level" (level is a substring test) or a bare "VAR" names, in entry order.
std::vector<const IdxEntry*> find_entries(std::span<const IdxEntry> entries, std::string_view pattern);

// One range per selected entry, in the selected order: from its offset to just before the first
// entry (scanning the whole inventory from its top) with a greater offset, or kOpenEnd.
std::vector<ByteRange> byte_ranges(std::span<const IdxEntry> entries, std::span<const IdxEntry* const> selected);

}  // namespace aero_core::download::idx
