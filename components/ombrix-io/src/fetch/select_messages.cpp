#include <algorithm>
#include <unordered_set>

#include "ombrix_io/fetch.hpp"

namespace ombrix_io {

using aero_core::download::idx::ByteRange;
using aero_core::download::idx::IdxEntry;
using aero_core::download::idx::kOpenEnd;

namespace {

// Each message once, at the place of the first pattern that names it.
std::vector<const IdxEntry*> select_entries(const std::vector<IdxEntry>& entries,
                                            const std::vector<std::string>& patterns) {
  std::vector<const IdxEntry*> selected;
  std::unordered_set<std::uint64_t> offsets;
  for (const std::string& pattern : patterns) {
    for (const IdxEntry* entry : aero_core::download::idx::find_entries(entries, pattern)) {
      if (offsets.insert(entry->byte_offset).second) selected.push_back(entry);
    }
  }
  return selected;
}

// Consecutive messages become one request: a range starting at most one byte past the previous
// range's end joins it.
std::vector<ByteRange> merge_ranges(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  std::vector<ByteRange> merged;
  for (const ByteRange& range : ranges) {
    if (!merged.empty() && merged.back().second != kOpenEnd && range.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace

std::vector<ByteRange> selected_message_ranges(const std::vector<IdxEntry>& entries,
                                               const std::vector<std::string>& patterns) {
  const auto selected = select_entries(entries, patterns);
  if (selected.empty()) return {};
  return merge_ranges(aero_core::download::idx::byte_ranges(entries, selected));
}

}  // namespace ombrix_io
