// Opens arbitrary bytes as an HDF5 file and walks it: the root object header
// and the headers its messages lead to, then groups, attributes and datasets
// (read whole when small).
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "stratafile/stratafile.hpp"

namespace {

// Opens the input as an in-memory file and visits it twice: walk_headers follows hard links by
// address from the root header, then walk_group goes down through the group API and reads
// attributes and datasets. The set of seen addresses bounds the first walk; depth and a shared
// budget bound the second. Both recursive functions catch stratafile::Error themselves, so a
// failing child does not stop its parent's walk.
void walk_headers(const stratafile::FileContext& context, std::uint64_t address, std::set<std::uint64_t>& seen) {
  // The address is inserted before its header is parsed, so a link back to a header still being
  // walked returns at once.
  if (seen.size() > 64 || !seen.insert(address).second) return;
  try {
    const auto header = context.get_or_parse_header(address);
    for (const auto& message : header->messages) {
      if (const auto* link = std::get_if<stratafile::messages::LinkMessage>(&message)) {
        if (const auto* hard = std::get_if<stratafile::messages::link::Hard>(&link->target)) {
          walk_headers(context, hard->address, seen);
        }
      }
      if (const auto* type = std::get_if<stratafile::messages::DatatypeMessage>(&message)) {
        (void)stratafile::messages::datatype::to_debug_string(type->datatype);
      }
    }
  } catch (const stratafile::Error& e) {
    (void)e.what();
  }
}

// Each read has its own try, so an attribute that fails as a number is still tried as a string.
void read_attributes(const std::vector<stratafile::attribute_api::Attribute>& attributes) {
  for (const auto& a : attributes) {
    try {
      (void)a.read_as_f64();
    } catch (const stratafile::Error&) {
    }
    try {
      (void)a.read_string();
    } catch (const stratafile::Error&) {
    }
  }
}

void walk_group(const stratafile::group::Group& group, int depth, int& budget) {
  // The budget is one counter passed by reference: starting at 32, it admits 32 groups in total,
  // however they branch. Depths 0 to 4 are walked, which also ends link cycles.
  if (depth > 4 || --budget < 0) return;
  try {
    read_attributes(group.attributes());
    auto [groups, datasets] = group.resolve_member_objects();
    for (const auto& d : datasets) {
      read_attributes(d.attributes());
      // A dataset of 131072 eight-byte elements is exactly 1 MiB and is still read; its attributes
      // were read before this test.
      if (d.element_count() * stratafile::datatype_api::dtype_element_size(d.datatype) > (1u << 20)) continue;
      try {
        (void)d.read_array<std::uint8_t>();
      } catch (const stratafile::Error&) {
      }
      try {
        (void)d.read_array<double>();
      } catch (const stratafile::Error&) {
      }
    }
    for (const auto& g : groups) walk_group(g, depth + 1, budget);
  } catch (const stratafile::Error& e) {
    (void)e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto storage = std::make_shared<stratafile::storage::MemoryStorage>(std::vector<std::uint8_t>(data, data + size));
    stratafile::OpenOptions options;
    options.chunk_cache_bytes = 1 << 20;
    const auto file = stratafile::Hdf5File::from_storage_with_options(storage, options);
    std::set<std::uint64_t> seen;
    walk_headers(*file.context(), file.superblock().root_address(), seen);
    int budget = 32;
    walk_group(file.root_group(), 0, budget);
  } catch (const stratafile::Error& e) {
    (void)e.what();
  }
  return 0;
}
