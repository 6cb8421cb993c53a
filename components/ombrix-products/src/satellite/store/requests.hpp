#pragma once
// Helpers shared by the listing and download requests of the object store.

#include <string>
#include <string_view>

namespace ombrix_products::satellite::batch {

// RFC 3986 unreserved characters and '/' as they are, every other byte as %XX.
std::string percent_encode(std::string_view text);

// A key in double quotes with control characters, quotes and backslashes escaped, for messages.
std::string printable_key(std::string_view key);

}  // namespace ombrix_products::satellite::batch
