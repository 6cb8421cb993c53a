#include "ombrix_core/atomic_file.hpp"
#include "ombrix_core/text.hpp"
#include "ombrix_products/publication.hpp"
#include "publication/files.hpp"

namespace ombrix_products::publication {

// One writer for the whole system, which renames over the target (never removing
// it first) and syncs the folder afterwards.
void atomic_write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (const auto ec = ombrix_core::files::write_file_atomically(path, bytes)) throw os_error(path, ec);
}

void atomic_write_bytes(const fs::path& path, std::string_view text) {
  atomic_write_bytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string pretty_json(const nlohmann::ordered_json& value) {
  try {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    throw ProductsError::json(e.what());
  }
}

std::string path_json_text(const fs::path& path) {
  auto text = path.string();
  if (!ombrix_core::is_valid_utf8(text)) throw ProductsError::json("path contains invalid UTF-8 characters");
  return text;
}

}  // namespace ombrix_products::publication
