#pragma once

#include <string>
#include <string_view>

namespace ombrix_python {

// The text with its first character in upper case (full case mapping: one
// character may become several, e.g. "ß" gives "SS"); the rest unchanged.
// Text that does not start with a valid UTF-8 character is returned as it is.
std::string capitalize_first(std::string_view text);

}  // namespace ombrix_python
