// Opens arbitrary bytes as an HDF5 file and walks the root object header and
// every header its messages lead to (hard links, shared messages).
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "stratafile/stratafile.hpp"

namespace {

void walk(const stratafile::FileContext& context, std::uint64_t address, std::set<std::uint64_t>& seen) {
  if (seen.size() > 64 || !seen.insert(address).second) return;
  try {
    const auto header = context.get_or_parse_header(address);
    for (const auto& message : header->messages) {
      if (const auto* link = std::get_if<stratafile::messages::LinkMessage>(&message)) {
        if (const auto* hard = std::get_if<stratafile::messages::link::Hard>(&link->target)) {
          walk(context, hard->address, seen);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto storage = std::make_shared<stratafile::storage::MemoryStorage>(std::vector<std::uint8_t>(data, data + size));
    const auto file = stratafile::Hdf5File::from_storage_with_options(storage);
    std::set<std::uint64_t> seen;
    walk(*file.context(), file.superblock().root_address(), seen);
  } catch (const stratafile::Error& e) {
    (void)e.what();
  }
  return 0;
}
