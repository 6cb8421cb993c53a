// Arbitrary inventory text and a pattern through parsing, selection and range building: every
// input must end in entries and ranges, never in a bad read; every range starts at its entry's
// offset and never ends before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "aero_core/download/idx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace aero_core::download::idx;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the pattern, the rest the inventory.
  const auto newline = input.find('\n');
  const std::string_view pattern = input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  const auto entries = parse_idx(text);
  const auto selected = find_entries(entries, pattern);
  const auto ranges = byte_ranges(entries, selected);
  if (ranges.size() != selected.size()) std::abort();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first != selected[i]->byte_offset || ranges[i].second < ranges[i].first) std::abort();
  }
  return 0;
}
