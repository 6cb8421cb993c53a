#pragma once

// The system reads and replaces regular files only. A caller's path may name a
// device node, a FIFO or a socket: reading a FIFO waits for a writer that may
// never come, and renaming over a device swaps the node itself for a file.

#include <filesystem>
#include <system_error>

namespace ombrix_core::files {

// The two refusals, as error codes whose messages the callers put after the path.
std::error_code not_regular_input_error();  // "not a regular file"
std::error_code not_replaceable_error();    // "not a regular file, so it is not replaced"

// Opens `path` read-only when it names a regular file (links are followed). The
// open itself never waits: a FIFO is refused like a device or a socket, a folder
// is "Is a directory". Returns the descriptor, or -1 with `error` set.
int open_regular_file(const std::filesystem::path& path, std::error_code& error);

// Whether a write may rename a new file over `path`: nothing there, or a regular
// file. A folder is "Is a directory"; anything else, a link included (the rename
// would replace the link itself, not what it names), is not_replaceable_error().
std::error_code check_replaceable(const std::filesystem::path& path);

}  // namespace ombrix_core::files
