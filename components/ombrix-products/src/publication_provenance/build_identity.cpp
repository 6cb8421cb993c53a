// The build-id note of the loaded object holding this code, read from the object's program
// headers in memory: no file is opened, so it costs nothing beside an hour's work.

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "ombrix_products/publication_provenance.hpp"

namespace ombrix_products::publication_provenance {
namespace {

// What the linker's own styles produce (8 to 32 bytes); anything else is not taken for one.
constexpr std::size_t kMinIdBytes = 8;
constexpr std::size_t kMaxIdBytes = 64;

struct Search {
  std::uintptr_t address = 0;
  std::optional<std::string> id;
};

bool holds_address(const dl_phdr_info& object, std::uintptr_t address) {
  for (std::size_t i = 0; i < object.dlpi_phnum; ++i) {
    const auto& segment = object.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = object.dlpi_addr + segment.p_vaddr;
    if (address >= start && address - start < segment.p_memsz) return true;
  }
  return false;
}

// The GNU build-id among the notes of one note segment. Names and descriptions are padded to the
// segment's alignment (4, or 8 for the 8-aligned note segments).
std::optional<std::string> build_id_in(const std::uint8_t* notes, std::size_t size, std::size_t align) {
  const auto padded = [align](std::size_t n) { return (n + align - 1) / align * align; };
  std::size_t pos = 0;
  while (size - pos >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + pos, sizeof header);
    pos += sizeof header;
    const std::size_t name_len = padded(header.n_namesz);
    if (name_len > size - pos) return std::nullopt;
    const auto* name = notes + pos;
    pos += name_len;
    const std::size_t desc_len = padded(header.n_descsz);
    if (desc_len > size - pos) return std::nullopt;
    const auto* desc = notes + pos;
    pos += desc_len;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
        header.n_descsz >= kMinIdBytes && header.n_descsz <= kMaxIdBytes) {
      std::string hex;
      for (std::size_t i = 0; i < header.n_descsz; ++i) hex += fmt::format("{:02x}", desc[i]);
      return hex;
    }
  }
  return std::nullopt;
}

int visit_object(dl_phdr_info* object, std::size_t, void* data) {
  auto& search = *static_cast<Search*>(data);
  if (!holds_address(*object, search.address)) return 0;
  for (std::size_t i = 0; i < object->dlpi_phnum && !search.id; ++i) {
    const auto& segment = object->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const auto* notes = reinterpret_cast<const std::uint8_t*>(object->dlpi_addr + segment.p_vaddr);
    search.id = build_id_in(notes, segment.p_memsz, segment.p_align == 8 ? 8 : 4);
  }
  return 1;  // the object holding this code was found: no other is looked at
}

}  // namespace

std::optional<std::string> build_identity_of_this_process() {
  Search search;
  search.address = reinterpret_cast<std::uintptr_t>(&build_identity_of_this_process);
  dl_iterate_phdr(visit_object, &search);
  return search.id;
}

}  // namespace ombrix_products::publication_provenance
