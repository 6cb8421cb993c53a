#pragma once

#include <string_view>

namespace ombrix_python {

// The module's name as reported by `ombrix.workspace_name()`.
std::string_view workspace_name();

}  // namespace ombrix_python
