#pragma once

// The paths a caller gives (output files, output and cache folders, data folders, request files)
// reach the system's file calls as C strings, which end at the first NUL: "out/evil\0.png" would
// write "out/evil". Such a path is refused whole while the request is read, before any folder is
// made or any download starts.

#include <optional>
#include <string>
#include <string_view>

namespace ombrix_python {

// ValueError "{member} must not contain a NUL character" (PythonError) when the path holds one.
void check_caller_path(std::string_view member, const std::string& path);
void check_caller_path(std::string_view member, const std::optional<std::string>& path);

}  // namespace ombrix_python
